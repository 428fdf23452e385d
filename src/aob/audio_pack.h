// One 2048-byte pack of DVD-Audio LPCM: program stream headers, the LPCM
// sub-header, the audio and, in a stream's last pack, a padding packet. Also
// the timestamps of a pack from its number within its stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/audio_format.h"

// The order of the pending audio bytes: already in DVD-Audio sample order,
// or still as the input had them (track_read), to be rearranged while they
// are copied into the pack. The writer passes the input's bytes; pre-ordered
// bytes let a test place exact bytes in a pack.
enum class AudioOrder { dvd_audio, little_endian };

// Builds pack p of a stream of `format`'s format from the n pending bytes
// into `pack` (2048 bytes); `reset` restarts the continuity counter first.
// Returns the audio bytes consumed from the front of `pending`: the first
// pack's payload (or all n when fewer are pending), the ordinary payload, or
// n for a last pack.
int32_t build_audio_pack(uint8_t* pack, const AudioFormat* format, const uint8_t* pending, int32_t n, uint64_t p,
                         bool reset, AudioOrder order = AudioOrder::dvd_audio);

// The LPCM sub-header that follows the PES header: sub-stream id, continuity
// counter, H (the bytes after its own field), the pointer to the first audio
// frame that starts in the pack, then gg qq ff 00 cc 80 and H - 8 zero bytes
// (gg: 0x10 for one channel group, 0x00 for two).
constexpr uint8_t LPCM_SUBSTREAM_ID = 0xA0;
constexpr size_t LPCM_SUBSTREAM = 0;
constexpr size_t LPCM_COUNTER = 1;           // 0 to MAX_CONTINUITY_COUNTER
constexpr size_t LPCM_HEADER_LENGTH = 2;     // 16 bits: H
constexpr size_t LPCM_LENGTH_END = 4;        // the sub-header is this plus H bytes
constexpr size_t LPCM_FIRST_ACCESS_UNIT = 4;  // 16 bits, counted from the pointer's last byte
constexpr size_t LPCM_GROUPS = 6;             // lpcm_group_byte
constexpr size_t LPCM_QUANTISATION = 7;
constexpr size_t LPCM_SAMPLING_FREQUENCY = 8;
constexpr size_t LPCM_CHANNELS = 10;  // channel assignment
constexpr size_t LPCM_FILLER = 12;    // zero bytes from here to the end
constexpr int LPCM_FIXED_BYTES = 8;   // the bytes of H that are not zero filler
static_assert(LPCM_LENGTH_END + LPCM_FIXED_BYTES == LPCM_FILLER);
struct LpcmFixedByte {
    size_t at;
    uint8_t value;
};
constexpr LpcmFixedByte LPCM_FIXED[] = {{9, 0x00}, {11, 0x80}};
constexpr uint8_t MAX_CONTINUITY_COUNTER = 31;  // 5 bits, then back to 0

// LPCM sub-header (4 + H bytes) at `dst`; returns 4 + H.
size_t write_lpcm_header(uint8_t* dst, int H, const AudioFormat* format, uint64_t p, uint8_t counter);

// H of a stream's first pack and of a full pack (a last pack has 10): the
// sub-header and the payload fill the PES packet.
int first_pack_lpcm_h(const AudioFormat* format);
int ordinary_pack_lpcm_h(const AudioFormat* format);

int64_t pack_pts(const AudioFormat* format, uint64_t p);      // PTS of pack p, 90 kHz
int64_t position_pts(const AudioFormat* format, uint64_t p);  // PTS of stream position B(p)
int64_t pack_scr(const AudioFormat* format, uint64_t p);      // SCR of pack p, 27 MHz

// The run-wide continuity counter (0 to 31).
uint8_t continuity_counter();
void reset_continuity_counter();
