// The audio objects of a group coded as MLP: each title (a run of tracks of
// one format) is encoded as one continuous MLP stream and carried in packs
// of private stream 1, sub-stream 0xA1.
//
// Pack layouts (offsets within the 2048-byte pack):
//
//   first pack, p = 0         ordinary pack             last pack, n < 2010
//   0   pack header (SCR 0)   0   pack header           0   pack header
//   14  system header         14  PES header            14  PES header
//   32  PES header + P-STD    28  MLP sub-header        28  MLP sub-header
//   49  MLP sub-header        38  2010 bytes of MLP     38  n bytes of MLP
//   59  1989 bytes of MLP                               38 + n padding packet
//
// The sub-header: A1, continuity counter, H = 6 (16 bits), the pointer to
// the first access unit that starts in the pack (16 bits, counted from its
// own last byte, as LPCM's: 5 + the unit's offset in the pack's MLP bytes;
// 0 when none starts there), four zero bytes. Access units run on across
// packs. A pack's PTS is that of the first access unit starting in it (of
// the next one when none does): 585 + its first sample frame x 90000 /
// rate. The continuity counter starts at 0 with each stream.
//
// SCR (27 MHz): packs 0 to 3 follow each other at the 10.08 Mbit/s
// multiplex rate, as LPCM's; from pack 4 on, SCR(k) is the later of
// SCR(k - 1) + one pack time (43886 ticks) and the PTS (x 300) of the
// access unit that holds pack k - 3's first byte. A pack thus arrives when
// the audio three packs before it starts to play: the decoder's buffer
// holds at most the rest of one access unit and four packs (under the
// 10240 bytes the system header announces), and each access unit, at most
// 2010 bytes, has arrived two packs of audio before its PTS.
#pragma once

#include <cstdint>
#include <string>

#include "common/track_table.h"

struct DecodeAhead;

constexpr uint8_t MLP_SUBSTREAM_ID = 0xA1;
constexpr int MLP_SUBHEADER_H = 6;
constexpr int32_t MLP_FIRST_PAYLOAD = 1989;
constexpr int32_t MLP_ORDINARY_PAYLOAD = 2010;
constexpr int64_t MLP_PACK_TICKS = 43886;  // one 2048-byte pack at 10.08 Mbit/s, rounded up (27 MHz)
// The disc's audio ceiling, held over every window of this many access units.
constexpr int64_t MLP_MAX_BITRATE = 9600000;
constexpr int MLP_RATE_WINDOW = 16;


// Writes the group's audio objects (the tracks' reading through `ahead`
// when it is given, the encoding on up to `jobs` threads) and fills every track's firstsector (the pack that holds
// the major sync at or before its first sample), lastsector (the pack that
// holds the end of its last access unit) and firstpts (its first sample's
// PTS). A window of access units above the disc's rate ends the run with an
// "ERR: " line naming the track and the time.
void write_mlp_group(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks, DecodeAhead* ahead,
                     int jobs);

// The most packs the group can take under the rate rule.
int64_t mlp_group_pack_bound(const TrackInfo* tracks, int ntracks);

// The stream pack that holds MLP byte `b` of a stream.
int64_t mlp_pack_of(uint64_t b);
// The PTS of the access unit that starts at sample frame `frame`.
int64_t mlp_frame_pts(int64_t frame, int32_t samplerate);
