// Where the files of AUDIO_TS lie on the finished disc. The mastering tool
// is expected to place them one after another, with no gaps, in this order:
//
//   AUDIO_PP.IFO                                64 sectors
//   AUDIO_TS.IFO, AUDIO_TS.BUP                   3 sectors each
//   per group g: ATS_gg_0.IFO                   S(g) sectors
//                ATS_gg_1.AOB, ATS_gg_2.AOB...  L(g) + 1 sectors together
//                ATS_gg_0.BUP                   S(g) sectors
//
// S(g) is the group's ats_ifo_sectors, L(g) the lastsector of its last track.
// AUDIO_TS.IFO counts sectors from its own first sector; AUDIO_PP.IFO holds
// absolute sectors of the image, from the sector at which it lies itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"

constexpr int32_t SAPP_IFO_SECTORS = 64;
constexpr int32_t AMG_IFO_SECTORS = 3;

struct DiscLayout {
    int ngroups;
    int32_t ats_ifo_sectors[MAX_GROUPS];  // S(g): ATS_gg_0.IFO, and its backup
    int64_t aob_sectors[MAX_GROUPS];      // L(g) + 1: the group's audio objects
};

// The layout of a written disc, from the track table: the audio objects of a
// group hold the lastsector of its last track + 1 sectors.
DiscLayout disc_layout(const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                       const int32_t* ats_ifo_sectors);

// First sector of group g's title set (0-based g), counted from the first
// sector of AUDIO_TS.IFO: 6 for the first group.
int64_t title_set_start(const DiscLayout* layout, int g);

// Image sector of the first sector of group g's audio objects, with
// AUDIO_PP.IFO at image sector pp_start_sector. A track's absolute sectors
// are this plus its group-relative firstsector and lastsector.
int64_t aob_start_sector(const DiscLayout* layout, int g, int32_t pp_start_sector);

// The name of a file of group g's title set (0-based g): ATS_gg_0.IFO for
// m = 0, ATS_gg_0.BUP for m < 0, the audio object ATS_gg_m.AOB for m > 0.
std::string group_file(int g, int m);

// One file of AUDIO_TS, in disc order.
struct DiscFile {
    std::string name;  // "ATS_01_1.AOB"
    uint64_t bytes;    // the size the navigation files give it
    int64_t offset;    // sectors from the first sector of AUDIO_PP.IFO
};

// Every file of AUDIO_TS in the order the navigation files assume, each
// where it lies when they follow one another from AUDIO_PP.IFO on.
std::vector<DiscFile> disc_files(const DiscLayout* layout);
