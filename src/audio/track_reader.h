// Reading a probed track: its samples as the input holds them, little-endian
// and interleaved in the input's channel order, in whole sample units (the
// writer puts them into DVD-Audio sample order as it copies them into packs).
#pragma once

#include <FLAC/stream_decoder.h>
#include <nettle/md5.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/track_table.h"

// FLAC messages tied to this switch (the decoder's error report, the failure
// to read the stream information) are printed only while it is above 0.
extern int flac_error_messages;

// Decoded FLAC audio waiting to be delivered: one request's worth of
// undelivered bytes (a request is at most 65536 bytes) plus the largest
// frame that can be authored, 65535 sample frames of 24-bit audio in six
// channels.
constexpr int32_t MAX_TRACK_REQUEST = 65536;
constexpr int32_t FLAC_BUFFER_BYTES = MAX_TRACK_REQUEST + 65535 * 6 * 3;

// The MD5 of a track's decoded audio as FLAC defines it: every sample frame
// in track order, little-endian interleaved samples of whole bytes. Audio
// decoded in ranges is fed range by range, in order: `nextframe` is the
// first frame the digest still waits for.
struct AudioDigest {
    md5_ctx context;
    int64_t nextframe = 0;
    AudioDigest();
};
// Takes the next bytes of the audio, in track order.
void digest_bytes(AudioDigest* digest, const uint8_t* bytes, size_t n);
// A STREAMINFO's MD5 signature that is there (not all zero bytes).
bool signature_given(const uint8_t signature[MD5_DIGEST_SIZE]);
// True when the audio taken matches STREAMINFO's MD5 signature, or the
// stream has none (all zero bytes). Ends the digest.
bool digest_matches_signature(AudioDigest* digest, const uint8_t signature[MD5_DIGEST_SIZE]);

// 0 when the track is ready to be read; 1 when it cannot be opened.
int track_open(TrackInfo* track);
// Fills `destination` with the next bytes of the track and returns their
// number: at most `request` rounded down to whole sample units; 0 once the
// track is used up. The last delivery of a track that ends inside a sample
// unit is completed by repeating its last sample frame.
int track_read(TrackInfo* track, uint8_t* destination, int32_t request);
// Where the track's reading stands, in bytes of the delivered stream: an
// event of the reader at position X (a message, a failure) happens in the
// first delivery of a sequential reader whose requested bytes, counted from
// the track's start, go beyond X. FLAC: bytes delivered plus those decoded
// and waiting; WAV and raw: bytes read, one less once the data is all read.
int64_t track_position(const TrackInfo* track);
// The completion of a track's last delivery of n bytes (track_read does
// it): a partial sample frame is dropped, a 24-bit delivery that ends one
// frame into a unit gets that frame again, either with "WARN: Padding track
// with 1 sample: FILE". Returns the new count; the destination has room for one
// more frame.
int32_t complete_last_unit(const TrackInfo* track, uint8_t* destination, int32_t n);
// Releases the file or decoder and the reader; returns 0. A track without an
// open reader is left alone, so a second close does no harm.
int track_close(TrackInfo* track);

struct FlacDecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};
using FlacDecoder = std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter>;

// A decoder set up to read the file `path` through these callbacks (nothing
// decoded yet); null after an "ERR: " line when it cannot be made.
FlacDecoder flac_decoder_open(const char* path, FLAC__StreamDecoderWriteCallback write,
                              FLAC__StreamDecoderMetadataCallback metadata, FLAC__StreamDecoderErrorCallback error,
                              void* client_data);

// `block` sample frames of `channels` decoded channels as little-endian
// interleaved samples of `width` (2 or 3) bytes at `out`.
void flac_interleave(uint8_t* out, int32_t width, uint32_t block, uint32_t channels,
                     const FLAC__int32* const buffer[]);
// A stream's stated length can be relied on: STREAMINFO states one, and it is
// the length that measuring the stream found.
bool flac_length_trusted(int64_t statedframes, int64_t measuredframes);
// The file's last 128 bytes are an ID3v1 tag.
bool file_ends_with_id3v1(const char* path);
// The WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (as flac writes it for a
// multichannel WAV in another order than FLAC's own); 0 when there is none or
// it cannot be read.
uint32_t flac_channel_mask(const FLAC__StreamMetadata_VorbisComment& comments);

// Empty when a decoded frame has the channel count, bit depth and sample rate
// that STREAMINFO gave the track; otherwise the reason for refusing the file.
std::string flac_frame_mismatch(const TrackInfo* track, const FLAC__FrameHeader& header);

// libFLAC callbacks; the client data is always the track's TrackInfo.
// STREAMINFO rewrites bitspersample, samplerate, channels and numsamples.
void flac_metadata_callback(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* metadata,
                            void* client_data);
// A decoding error: "ERR: FLAC error callback called." while
// flac_error_messages is above 0; once every announced sample of an open
// track has been decoded, a "WARN: " line naming the file instead.
void flac_error_callback(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                         void* client_data);
// Reading: appends the frame to the open track's buffer as little-endian
// interleaved samples; a frame unlike the stream ends the run.
FLAC__StreamDecoderWriteStatus flac_write_callback(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client_data);
