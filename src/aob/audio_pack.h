// One 2048-byte pack of DVD-Audio LPCM: program stream headers, the LPCM
// sub-header, the audio and, in a stream's last pack, a padding packet. Also
// the timestamps of a pack from its number within its stream.
#pragma once

#include <cstdint>

#include "cli/track_table.h"
#include "common/output_file.h"

// Audio bytes of a stream's first pack and of an ordinary pack.
inline int32_t first_pack_payload(int32_t bitspersample) { return bitspersample == 16 ? 1984 : 1980; }
inline int32_t ordinary_pack_payload(int32_t bitspersample) { return bitspersample == 16 ? 2000 : 2004; }

// Builds pack p of a stream of `format`'s format from the n pending bytes
// into `pack` (2048 bytes); `reset` restarts the continuity counter first.
// Returns the audio bytes consumed from the front of `pending`: the first
// pack's payload (or all n when fewer are pending), the ordinary payload, or
// n for a last pack.
int32_t build_audio_pack(uint8_t* pack, const TrackInfo* format, const uint8_t* pending, int32_t n, uint64_t p,
                         bool reset);
// build_audio_pack, then one checked write of the pack.
int32_t write_audio_pack(OutputFile* file, const TrackInfo* format, const uint8_t* pending, int32_t n, uint64_t p,
                         bool reset);

// LPCM sub-header (4 + H bytes) at `dst`; returns 4 + H.
size_t write_lpcm_header(uint8_t* dst, int H, const TrackInfo* format, uint64_t p, uint8_t counter);

int64_t pack_pts(const TrackInfo* format, uint64_t p);      // PTS of pack p, 90 kHz
int64_t position_pts(const TrackInfo* format, uint64_t p);  // PTS of stream position B(p)
int64_t pack_scr(const TrackInfo* format, uint64_t p);      // SCR of pack p, 27 MHz

// The run-wide continuity counter (0 to 31).
uint8_t continuity_counter();
void reset_continuity_counter();
