#include "audio/track_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "audio/av_input.h"
#include "audio/convert.h"
#include "common/bytes.h"
#include "common/messages.h"

int flac_error_messages = 0;

AudioDigest::AudioDigest()
{
    md5_init(&context);
}

void digest_bytes(AudioDigest* digest, const uint8_t* bytes, size_t n)
{
    md5_update(&digest->context, n, bytes);
}

namespace {

// Takes `frames` sample frames starting at `first`, as `bytes` little-endian
// interleaved bytes. A range out of order is a fault of the caller.
void digest_frames(AudioDigest* digest, int64_t first, int64_t frames, const uint8_t* bytes, size_t n)
{
    if (first != digest->nextframe)
        fatal("Internal error - audio digest fed out of order\n");
    digest_bytes(digest, bytes, n);
    digest->nextframe += frames;
}

}  // namespace

bool signature_given(const uint8_t signature[MD5_DIGEST_SIZE])
{
    static const uint8_t none[MD5_DIGEST_SIZE] = {};
    return std::memcmp(signature, none, sizeof none) != 0;
}

bool digest_matches_signature(AudioDigest* digest, const uint8_t signature[MD5_DIGEST_SIZE])
{
    if (!signature_given(signature))
        return true;
    uint8_t sum[MD5_DIGEST_SIZE];
    md5_digest(&digest->context, sizeof sum, sum);
    return std::memcmp(sum, signature, sizeof sum) == 0;
}

// The state of one open track, reached through its TrackInfo's `reader`.
// WAV and raw tracks read their file straight into the caller's destination;
// FLAC tracks decode frame by frame into `buffer` and hand out from there.
struct TrackReader {
    int fd = -1;                             // WAV and raw
    std::unique_ptr<uint8_t[]> buffer;       // FLAC: FLAC_BUFFER_BYTES, little-endian interleaved
    FlacDecoder decoder;                     // FLAC (released before the buffer it writes into)
    int32_t start = 0;                       // first undelivered byte in buffer
    int32_t fill = 0;                        // undelivered bytes from start
    int64_t bytesread = 0;                   // WAV and raw: bytes taken from the data so far
    int64_t delivered = 0;                   // FLAC: bytes handed out so far
    bool endofstream = false;                // FLAC: decoder at its end; WAV/raw: last delivery made
    int64_t decodedframes = 0;               // FLAC: sample frames decoded so far
    int64_t expectedframes = 0;              // FLAC: sample frames the stream holds
    int64_t statedframes = 0;                // FLAC: sample frames STREAMINFO announces (0: unknown)
    bool overflow = false;                   // FLAC: a frame did not fit into buffer
    bool damaged = false;                    // FLAC: badframe names missing audio
    int stepframes = 0;                      // FLAC: frames handed over by the current decoding step
    uint64_t stepfirst = 0;                  // FLAC: the first sample frame of that step
    bool trailingwarned = false;             // FLAC: damage after the audio reported once
    bool endswithid3v1 = false;              // FLAC: the file's last 128 bytes are an ID3v1 tag
    std::string badframe;                    // FLAC: why a frame was refused
    AudioDigest digest;                      // FLAC: MD5 of every decoded sample frame
    uint8_t md5[MD5_DIGEST_SIZE] = {};       // FLAC: STREAMINFO's MD5 (all zero: none)
    std::vector<uint8_t> scratch;            // FLAC: audio decoded beyond the probed length
    bool part = false;                       // FLAC: the track is a range of its stream (a cue sheet's)
    AvInputPtr av;                           // libav: the demuxer and decoder
    std::vector<uint8_t> pending;            // libav: decoded bytes not yet delivered, from `start`
    int64_t avdecoded = 0;                   // libav: sample frames decoded, counted from the file's start
    ConverterPtr converter;                  // libav, --convert: resampling and requantising
    std::vector<double> samples;             // libav, --convert: a decoded frame, full scale 1.0

    TrackReader() = default;
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;
    ~TrackReader()
    {
        if (fd >= 0)
            close(fd);
    }
};

namespace {

int32_t frame_bytes(const TrackInfo* track)
{
    return track->channels * (track->bitspersample / 8);
}

// Ends the run from inside a read: the reader is released first, since the
// caller will not close the track.
[[noreturn]] void abort_read(TrackInfo* track, const char* message)
{
    track_close(track);
    fatal("%s", message);
}

// An ID3v1 tag: the last 128 bytes of the file, starting "TAG".
bool ends_with_id3v1(const char* path)
{
    constexpr int TAG_SIZE = 128;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char tag[3] = {};
    const bool found = fstat(fd, &st) == 0 && st.st_size >= TAG_SIZE &&
                       pread(fd, tag, sizeof tag, st.st_size - TAG_SIZE) == static_cast<ssize_t>(sizeof tag) &&
                       std::memcmp(tag, "TAG", 3) == 0;
    close(fd);
    return found;
}

int open_flac(TrackInfo* track, std::unique_ptr<TrackReader> reader)
{
    const int32_t probedframebytes = frame_bytes(track);
    reader->buffer.reset(new uint8_t[FLAC_BUFFER_BYTES]);
    reader->decoder =
        flac_decoder_open(track->filename, flac_write_callback, flac_metadata_callback, flac_error_callback, track);
    if (!reader->decoder)
        return 1;
    // The callbacks find the reader through the track.
    track->reader = reader.get();
    if (!FLAC__stream_decoder_process_until_end_of_metadata(reader->decoder.get())) {
        track->reader = nullptr;
        msg_error("Failed to read metadata from FLAC file\n");
        return 1;
    }
    reader->statedframes = track->numsamples;
    reader->endswithid3v1 = ends_with_id3v1(track->filename);
    // databytes holds the decoded audio measured at probing, without padding.
    if (probedframebytes > 0)
        reader->expectedframes = track->databytes / probedframebytes;
    // The stream's own length as measured at probing (STREAMINFO may state
    // 0 or more than the stream holds), without a padding frame.
    track->numsamples = reader->expectedframes;
    // A range of the stream: its first sample is sought, and its MD5 is
    // the whole stream's, not the range's.
    reader->part = track->part;
    if (reader->part && track->firstframe > 0 &&
        !FLAC__stream_decoder_seek_absolute(reader->decoder.get(), static_cast<FLAC__uint64>(track->firstframe))) {
        track->reader = nullptr;
        msg_error("%s: cannot seek to sample frame %lld\n", track->filename,
                  static_cast<long long>(track->firstframe));
        return 1;
    }
    reader.release();
    return 0;
}

int open_av(TrackInfo* track, std::unique_ptr<TrackReader> reader)
{
    std::string error;
    reader->av = av_input_open(track->filename, &error);
    if (!reader->av) {
        msg_error("%s: %s\n", track->filename, error.empty() ? "no longer recognised as audio" : error.c_str());
        return 1;
    }
    reader->expectedframes = track->databytes / frame_bytes(track);
    if (track->sourcerate != 0) {
        // One fixed seed per track: the dither is the same on every run.
        reader->converter = converter_open(track->channels, track->sourcerate, track->samplerate,
                                           track->bitspersample, track->dither, 0x2545F491u,
                                           reader->expectedframes, &error);
        if (!reader->converter) {
            msg_error("%s: %s\n", track->filename, error.c_str());
            return 1;
        }
    }
    track->reader = reader.release();
    return 0;
}

// WAV and raw: the file's data, at most databytes of it, straight into the
// destination.
int32_t take_file(TrackInfo* track, TrackReader* r, uint8_t* destination, int32_t request, bool* atend)
{
    int32_t n = 0;
    while (n < request && r->bytesread < track->databytes) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(request - n, track->databytes - r->bytesread));
        const ssize_t got = read(r->fd, destination + n, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            track_close(track);
            fatal("Reading %s failed: %s\n", track->filename, std::strerror(err));
        }
        if (got == 0) {
            // The sizes on the disc were made from the file as it was probed.
            const long long done = r->bytesread;
            track_close(track);
            fatal("%s ended after %lld of its %lld audio bytes: the file changed after it was read\n",
                  track->filename, done, static_cast<long long>(track->databytes));
        }
        n += static_cast<int32_t>(got);
        r->bytesread += got;
    }
    if (r->bytesread >= track->databytes)
        *atend = true;
    return n;
}

// FLAC, at the end of the stream: every probed sample frame was decoded,
// the decoder finishes cleanly, and the audio matches STREAMINFO's MD5.
void finish_flac(TrackInfo* track, TrackReader* r)
{
    if (r->decodedframes < r->expectedframes) {
        const long long done = r->decodedframes;
        const long long all = r->expectedframes;
        track_close(track);
        fatal("%s ended after %lld of its %lld sample frames: the file changed after it was read, or it is "
              "damaged\n",
              track->filename, done, all);
    }
    if (!FLAC__stream_decoder_finish(r->decoder.get())) {
        track_close(track);
        fatal("%s is damaged: the FLAC decoder cannot finish its stream\n", track->filename);
    }
    if (!digest_matches_signature(&r->digest, r->md5)) {
        track_close(track);
        fatal("%s is damaged: its audio does not match the MD5 signature in its header\n", track->filename);
    }
}

// FLAC: decode until the request can be met or the stream ends, then hand
// out from the front of the buffer.
int32_t take_flac(TrackInfo* track, TrackReader* r, uint8_t* destination, int32_t request, bool* atend)
{
    while (r->fill < request && !r->endofstream) {
        if (r->part && r->decodedframes >= r->expectedframes) {
            r->endofstream = true;
            break;
        }
        r->stepframes = 0;
        if (!FLAC__stream_decoder_process_single(r->decoder.get())) {
            if (!r->badframe.empty()) {
                const std::string message =
                    std::string(track->filename) + (r->damaged ? " " : ": ") + r->badframe + "\n";
                abort_read(track, message.c_str());
            }
            abort_read(track, r->overflow ? "Internal error - FLAC buffer overflow.\n"
                                          : "Fatal error decoding FLAC file\n");
        }
        switch (FLAC__stream_decoder_get_state(r->decoder.get())) {
        case FLAC__STREAM_DECODER_END_OF_STREAM:
            r->endofstream = true;
            finish_flac(track, r);
            break;
        case FLAC__STREAM_DECODER_OGG_ERROR:
        case FLAC__STREAM_DECODER_SEEK_ERROR:
        case FLAC__STREAM_DECODER_ABORTED:
        case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
        case FLAC__STREAM_DECODER_UNINITIALIZED:
            abort_read(track, "Fatal error decoding FLAC file\n");
        default:
            break;
        }
    }
    const int32_t n = std::min(r->fill, request);
    std::memcpy(destination, r->buffer.get() + r->start, static_cast<size_t>(n));
    r->delivered += n;
    r->start += n;
    r->fill -= n;
    if (r->fill == 0)
        r->start = 0;
    *atend = r->endofstream && r->fill == 0;
    return n;
}

// libav: decode until the request can be met or the track's frames are all
// decoded; frames before the track's first (a cue sheet's track) are skipped.
int32_t take_av(TrackInfo* track, TrackReader* r, uint8_t* destination, int32_t request, bool* atend)
{
    const int32_t width = track->bitspersample / 8;
    // The file's sample frames the track is made from.
    const int64_t end = track->firstframe + (r->converter ? track->sourceframes : r->expectedframes);
    while (static_cast<int64_t>(r->pending.size()) - r->start < request && !r->endofstream) {
        std::string error;
        const int rc = av_input_next(r->av.get(), &error);
        if (rc < 0) {
            const std::string message = std::string(track->filename) + " " + error + "\n";
            abort_read(track, message.c_str());
        }
        if (rc == 0 || r->avdecoded >= end) {
            r->endofstream = true;
            if (r->avdecoded < end) {
                const long long done = r->avdecoded - track->firstframe;
                const long long all = end - track->firstframe;
                track_close(track);
                fatal("%s ended after %lld of its %lld sample frames: the file changed after it was read, or it "
                      "is damaged\n", track->filename, done, all);
            }
            if (r->converter)
                converter_end(r->converter.get(), &r->pending);
            break;
        }
        const int32_t rate = r->converter ? track->sourcerate : track->samplerate;
        if (av_frame_channels(r->av.get()) != track->channels || av_frame_rate(r->av.get()) != rate)
            abort_read(track, (std::string(track->filename) + " changed after it was read\n").c_str());
        const int64_t length = av_frame_length(r->av.get());
        const int64_t at = r->avdecoded;
        r->avdecoded += length;
        const int64_t first = std::max<int64_t>(track->firstframe - at, 0);
        const int64_t last = std::min<int64_t>(end - at, length);
        if (last <= first)
            continue;
        if (r->start > 0 && r->start * 2 >= static_cast<int32_t>(r->pending.size())) {
            r->pending.erase(r->pending.begin(), r->pending.begin() + r->start);
            r->start = 0;
        }
        if (r->converter) {
            r->samples.clear();
            av_frame_to_double(r->av.get(), first, last - first, &r->samples);
            converter_put(r->converter.get(), r->samples.data(), last - first, &r->pending);
        } else {
            av_frame_interleave(r->av.get(), first, last - first, width, &r->pending);
        }
    }
    const int64_t waiting = static_cast<int64_t>(r->pending.size()) - r->start;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(waiting, request));
    std::memcpy(destination, r->pending.data() + r->start, static_cast<size_t>(n));
    r->start += n;
    r->delivered += n;
    *atend = r->endofstream && r->start == static_cast<int32_t>(r->pending.size());
    return n;
}

}  // namespace

// The last delivery of a track: bytes short of a whole sample frame are
// dropped, and a delivery that ends one frame into a two-frame unit (24 bits)
// is completed by repeating its last frame. n + one frame stays within the
// request, which is a whole number of units larger than n.
int32_t complete_last_unit(const TrackInfo* track, uint8_t* destination, int32_t n)
{
    const int32_t fb = frame_bytes(track);
    const int32_t whole = n - n % fb;
    bool changed = whole != n;
    n = whole;
    if (n % track->sampleunitsize != 0 && n >= fb) {
        std::memcpy(destination + n, destination + n - fb, static_cast<size_t>(fb));
        n += fb;
        changed = true;
    }
    if (changed)
        msg_warn("Padding track with 1 sample: %s\n", track->filename);
    return n;
}

namespace {

template <int WIDTH>
void append_samples(uint8_t* out, uint32_t block, uint32_t channels, const FLAC__int32* const buffer[])
{
    if (channels == 2) {
        const FLAC__int32* left = buffer[0];
        const FLAC__int32* right = buffer[1];
        for (uint32_t i = 0; i < block; ++i) {
            const uint32_t l = static_cast<uint32_t>(left[i]);
            const uint32_t r = static_cast<uint32_t>(right[i]);
            for (int b = 0; b < WIDTH; ++b)
                out[b] = static_cast<uint8_t>(l >> (8 * b));
            for (int b = 0; b < WIDTH; ++b)
                out[WIDTH + b] = static_cast<uint8_t>(r >> (8 * b));
            out += 2 * WIDTH;
        }
        return;
    }
    for (uint32_t i = 0; i < block; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t v = static_cast<uint32_t>(buffer[c][i]);
            for (int b = 0; b < WIDTH; ++b)
                out[b] = static_cast<uint8_t>(v >> (8 * b));
            out += WIDTH;
        }
    }
}

}  // namespace

void flac_interleave(uint8_t* out, int32_t width, uint32_t block, uint32_t channels, const FLAC__int32* const buffer[])
{
    if (width == 2)
        append_samples<2>(out, block, channels, buffer);
    else
        append_samples<3>(out, block, channels, buffer);
}

int track_open(TrackInfo* track)
{
    auto reader = std::make_unique<TrackReader>();
    track->reader = nullptr;
    if (track->type == TRACK_FLAC)
        return open_flac(track, std::move(reader));
    if (track->type == TRACK_AV)
        return open_av(track, std::move(reader));

    reader->fd = open(track->filename, O_RDONLY | O_CLOEXEC);
    if (reader->fd < 0)
        return 1;
    if (lseek(reader->fd, static_cast<off_t>(track->dataoffset), SEEK_SET) < 0)
        return 1;
    posix_fadvise(reader->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    track->reader = reader.release();
    return 0;
}

int track_read(TrackInfo* track, uint8_t* destination, int32_t request)
{
    TrackReader* r = track->reader;
    if (track->bitspersample != 16 && track->bitspersample != 24) {
        const int bits = track->bitspersample;
        track_close(track);
        fatal("%d bit audio is not supported\n", bits);
    }
    request -= request % track->sampleunitsize;
    const bool file = track->type == TRACK_WAV || track->type == TRACK_RAW;
    if (request <= 0 || (file && r->endofstream) || (track->type == TRACK_AV && r->endofstream &&
                                                     r->start == static_cast<int32_t>(r->pending.size())))
        return 0;

    bool atend = false;
    int32_t n = track->type == TRACK_FLAC ? take_flac(track, r, destination, request, &atend)
                : track->type == TRACK_AV ? take_av(track, r, destination, request, &atend)
                                          : take_file(track, r, destination, request, &atend);
    if (atend) {
        if (file)
            r->endofstream = true;
        n = complete_last_unit(track, destination, n);
    }
    return n;
}

int64_t track_position(const TrackInfo* track)
{
    const TrackReader* r = track->reader;
    if (!r)
        return 0;
    if (track->type == TRACK_FLAC)
        return r->delivered + r->fill;
    if (track->type == TRACK_AV)
        return r->delivered + static_cast<int64_t>(r->pending.size()) - r->start;
    // The last read of the data is the one that reaches its end.
    return r->bytesread < track->databytes ? r->bytesread : track->databytes - 1;
}

int track_close(TrackInfo* track)
{
    delete track->reader;
    track->reader = nullptr;
    return 0;
}

void flac_metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client_data)
{
    TrackInfo* track = static_cast<TrackInfo*>(client_data);
    if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        track->channelmask = flac_channel_mask(metadata->data.vorbis_comment);
        return;
    }
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    track->bitspersample = static_cast<int32_t>(info.bits_per_sample);
    track->samplerate = static_cast<int32_t>(info.sample_rate);
    track->channels = static_cast<int32_t>(info.channels);
    track->numsamples = static_cast<int64_t>(info.total_samples);
    if (track->reader)
        std::memcpy(track->reader->md5, info.md5sum, sizeof track->reader->md5);
}

void flac_error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client_data)
{
    TrackInfo* track = static_cast<TrackInfo*>(client_data);
    TrackReader* r = track->reader;
    // Rippers append ID3v1 tags ("TAG" + 125 bytes) to FLAC files; libFLAC
    // then loses sync behind the last frame. Nothing of the audio is missing
    // once every sample STREAMINFO announces is decoded; a stream that ends
    // short of that (a file cut inside a frame) is damaged. When STREAMINFO
    // states no length or a wrong one, only the measured length is known,
    // and a cut frame would look the same as a tag: the error is taken as
    // harmless only when the file really ends with an ID3v1 tag.
    const bool trusted = r && flac_length_trusted(r->statedframes, r->expectedframes);
    const bool harmless = r && (trusted ? r->decodedframes >= r->statedframes
                                        : r->endswithid3v1 && r->expectedframes > 0 &&
                                              r->decodedframes >= r->expectedframes);
    if (harmless) {
        if (!r->trailingwarned)
            msg_warn("%s: ignoring data after the last sample (%s)\n", track->filename,
                     FLAC__StreamDecoderErrorStatusString[status]);
        r->trailingwarned = true;
        return;
    }
    if (flac_error_messages > 0)
        msg_error("FLAC error callback called.\n");
}

FlacDecoder flac_decoder_open(const char* path, FLAC__StreamDecoderWriteCallback write,
                              FLAC__StreamDecoderMetadataCallback metadata, FLAC__StreamDecoderErrorCallback error,
                              void* client_data)
{
    FlacDecoder decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        msg_error("Fatal error - could not create FLAC decoder\n");
        return nullptr;
    }
    // The speakers of a multichannel stream may be named in a Vorbis comment.
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (FLAC__stream_decoder_init_file(decoder.get(), path, write, metadata, error, client_data) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        msg_error("Failed to initialise FLAC decoder\n");
        return nullptr;
    }
    return decoder;
}

uint32_t flac_channel_mask(const FLAC__StreamMetadata_VorbisComment& comments)
{
    static const char FIELD[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    constexpr size_t FIELD_LENGTH = sizeof FIELD - 1;
    for (uint32_t i = 0; i < comments.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& e = comments.comments[i];
        if (e.length <= FIELD_LENGTH || strncasecmp(reinterpret_cast<const char*>(e.entry), FIELD, FIELD_LENGTH) != 0)
            continue;
        const std::string value(reinterpret_cast<const char*>(e.entry) + FIELD_LENGTH, e.length - FIELD_LENGTH);
        char* end = nullptr;
        const unsigned long mask = std::strtoul(value.c_str(), &end, 0);  // "0x3F" as flac writes it, or decimal
        if (end != value.c_str() && *end == '\0' && mask <= 0xFFFFFFFFul)
            return static_cast<uint32_t>(mask);
    }
    return 0;
}

std::string flac_frame_mismatch(const TrackInfo* track, const FLAC__FrameHeader& header)
{
    if (header.channels == static_cast<uint32_t>(track->channels) &&
        header.bits_per_sample == static_cast<uint32_t>(track->bitspersample) &&
        header.sample_rate == static_cast<uint32_t>(track->samplerate))
        return {};
    // libFLAC hands every frame over with its first sample's number.
    char text[256];
    std::snprintf(text, sizeof text,
                  "FLAC file whose frame at sample %llu is %u-channel %u-bit %u Hz audio, unlike its "
                  "STREAMINFO (%d-channel %d-bit %d Hz)",
                  static_cast<unsigned long long>(header.number.sample_number), header.channels,
                  header.bits_per_sample, header.sample_rate, track->channels, track->bitspersample,
                  track->samplerate);
    return text;
}

FLAC__StreamDecoderWriteStatus flac_write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client_data)
{
    TrackInfo* track = static_cast<TrackInfo*>(client_data);
    TrackReader* r = track->reader;
    r->badframe = flac_frame_mismatch(track, frame->header);
    if (!r->badframe.empty())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const int32_t width = track->bitspersample / 8;
    const uint32_t block = frame->header.blocksize;
    const uint32_t channels = frame->header.channels;
    if (width != 2 && width != 3)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // One decoding step decodes one frame; libFLAC hands over more only when
    // it stands in silence for frames missing from the file.
    if (++r->stepframes > 1) {
        char text[160];
        std::snprintf(text, sizeof text, "is damaged: audio is missing from sample frame %llu on",
                      static_cast<unsigned long long>(r->stepfirst));
        r->badframe = text;
        r->damaged = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    r->stepfirst = frame->header.number.sample_number;
    // Audio beyond the length the track was probed with is not delivered:
    // the track's sizes and timestamps are already fixed.
    uint32_t keep = block;
    if (r->decodedframes + keep > r->expectedframes) {
        keep = r->decodedframes < r->expectedframes ? static_cast<uint32_t>(r->expectedframes - r->decodedframes) : 0;
        if (!r->trailingwarned && !r->part)
            msg_warn("%s: ignoring audio after the %lld samples of the FLAC header\n", track->filename,
                     static_cast<long long>(r->expectedframes));
        r->trailingwarned = true;
    }
    const int64_t bytes = int64_t{keep} * channels * width;
    if (r->fill + bytes > FLAC_BUFFER_BYTES) {
        r->overflow = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (r->start + r->fill + bytes > FLAC_BUFFER_BYTES) {
        std::memmove(r->buffer.get(), r->buffer.get() + r->start, static_cast<size_t>(r->fill));
        r->start = 0;
    }
    uint8_t* out = r->buffer.get() + r->start + r->fill;
    flac_interleave(out, width, keep, channels, buffer);
    digest_frames(&r->digest, r->decodedframes, keep, out, static_cast<size_t>(bytes));
    if (keep < block) {
        // Still part of the stream the MD5 was made of.
        const FLAC__int32* rest[FLAC__MAX_CHANNELS];
        for (uint32_t c = 0; c < channels; ++c)
            rest[c] = buffer[c] + keep;
        r->scratch.resize(size_t{block - keep} * channels * static_cast<uint32_t>(width));
        flac_interleave(r->scratch.data(), width, block - keep, channels, rest);
        digest_frames(&r->digest, r->decodedframes + keep, block - keep, r->scratch.data(), r->scratch.size());
    }
    r->fill += static_cast<int32_t>(bytes);
    r->decodedframes += block;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

bool flac_length_trusted(int64_t statedframes, int64_t measuredframes)
{
    return statedframes > 0 && statedframes == measuredframes;
}

bool file_ends_with_id3v1(const char* path)
{
    return ends_with_id3v1(path);
}
