// Reading an MLP stream (Meridian Lossless Packing, as DVD-Audio carries it)
// at the level of its access units: the 4-byte access unit header (check
// nibble, length, input timing), the major sync that opens a restart point
// (stream type 0xBB, the word lengths, rates and channel assignment, its
// CRC) and the parity over the header and the substream directory. The
// audio inside the substreams is not decoded here.
//
//   access unit:  cccc llll llll llll | tttt tttt tttt tttt | [major sync, 28 bytes] | substream directory | data
//   c: check nibble, l: length in 16-bit words, t: input timing
//   major sync:   F8 72 6F BB | qq | ff | 11 bits, assignment (5 bits) | 6 bytes | vbr, peak rate (15 bits)
//                 | substreams (4 bits) ... | CRC-16 (little-endian) at 26 over the 26 bytes before it
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MLP_UNIT_HEADER = 4;
constexpr size_t MLP_MAJOR_SYNC_SIZE = 28;
constexpr uint32_t MLP_MAJOR_SYNC_WORD = 0xF8726FBB;

struct MlpMajorSync {
    uint8_t quantisation = 0;        // group 1 in the high nibble, group 2 in the low (0 = 16, 2 = 24 bits, F none)
    uint8_t sampling_frequency = 0;  // the same nibbles as LPCM's codes (0 = 48, 1 = 96, 8 = 44.1 kHz ...)
    uint8_t channel_assignment = 0;  // 0 to 20
    bool variable_rate = false;
    uint16_t peak_rate = 0;          // 15 bits: the peak data rate in units of rate / 16 bits
    int substreams = 0;
};

// What the header of the access unit at `p` (with `size` bytes from there) says.
struct MlpUnit {
    size_t length = 0;     // bytes, from the length field
    uint16_t input_timing = 0;
    bool major_sync = false;
    MlpMajorSync sync;     // when major_sync
    // A major sync unit whose substream opens with its restart header (as
    // every encoder's does): the header's output timestamp, which runs one
    // unit ahead of the input timing.
    bool restart_header = false;
    uint16_t restart_timestamp = 0;
};

// The length of the access unit at `p` from its header alone; 0 when fewer
// than 4 bytes are there or the length is below 4 bytes.
size_t mlp_unit_length(const uint8_t* p, size_t size);

// Parses the header (and the major sync, when there is one) of the access
// unit at `p`. `substreams` is the count the last major sync gave (a unit
// without one needs it for its parity); a major sync replaces it. False
// with a reason in `why` when the unit is cut short, its major sync's CRC
// is wrong, or its check nibble does not match.
bool parse_mlp_unit(const uint8_t* p, size_t size, int* substreams, MlpUnit* out, const char** why);

// Sample frames in one access unit at a sampling frequency: 40 at 44.1 and
// 48 kHz, 80 at 88.2 and 96 kHz, 160 at 176.4 and 192 kHz; 0 for another.
int32_t mlp_unit_frames(int32_t samplerate);

// Placing an access unit encoded on its own (one piece of a stream cut at
// unit boundaries) at unit `index` of the whole stream, so that every field
// a decoder checks runs on across the joins as in one continuous encode:
// the input timing (index x frames - frames, 16 bits) and the check
// nibble; in a unit with a major sync also the restart header's output
// timestamp (index x frames), with `lossless` >= 0 its lossless check byte
// (a piece's first unit: the check over the restart period before it,
// which the piece's encoder did not see), then the restart header's CRC
// and the substream's parity and CRC over its data. False when the unit
// is not laid out as the encoder lays it out (one substream, the restart
// header at its start).
bool mlp_place_unit(uint8_t* unit, size_t size, int64_t index, int32_t unitframes, int lossless);

// The lossless check of a restart period: each decoded sample (24 bits)
// shifted left by its channel number, all XORed, folded to 8 bits.
// `samples` are interleaved 32-bit samples with the value in the upper 24
// bits; the accumulator runs on over calls.
uint32_t mlp_lossless_accumulate(uint32_t acc, const int32_t* samples, size_t frames, int channels);
uint8_t mlp_lossless_byte(uint32_t acc);

// MLP's CRC-16 of a major sync (over its first 26 bytes, stored at 26).
uint16_t mlp_major_sync_crc(const uint8_t* sync);
