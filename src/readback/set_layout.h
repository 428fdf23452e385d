// What the navigation files of a finished set say about its layout, read
// back: the files in disc order with their sizes, every track's
// group-relative sectors, and the sector AUDIO_PP.IFO's records were
// written for (the "-pp" value). Also the comparison of the navigation files
// with their backups.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/track_table.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_reader.h"
#include "readback/set_source.h"

struct SetLayout {
    DiscLayout layout{};
    std::vector<DiscFile> files;        // disc order
    std::unique_ptr<TrackTable> table;  // group-relative sectors of every track
    int32_t pp_assumed = 0;             // the sector AUDIO_PP.IFO's records assume
    ByteVector sapp;                    // the whole AUDIO_PP.IFO
    std::vector<uint64_t> group_ticks;  // playing time per group, 90 kHz ticks
};

// Reads the navigation files of a set that must be whole and consistent:
// the files they name, with their sizes and places, and the sector
// AUDIO_PP.IFO was written for. Ends the run at the first fault; `where`
// names the source in messages.
void load_set_layout(const SetSource& src, const std::string& where, SetLayout* set);

// The sector AUDIO_PP.IFO's records assume it lies at: its first record's
// first sector is that sector + the first group's audio objects' start +
// the first track's firstsector. Without tracks, the default.
int64_t implied_pp_start(const SappInfo& sapp, const DiscLayout& layout, const TrackTable& table);

// First offset at which two files differ, or -1 when they are equal (a
// shorter file differs at its end).
int64_t first_difference(const ByteVector& a, const ByteVector& b);

// One navigation file and its backup that do not match.
struct BackupFault {
    std::string original, backup;
    int64_t offset = -1;  // first difference; -1: the backup is missing
};

// The navigation file of `name` as read, or nullptr when it is missing.
using NavigationLookup = std::function<const ByteVector*(const std::string& name)>;

// AUDIO_TS.BUP and the ATS_nn_0.BUP of `ngroups` title sets against their
// originals, in disc order; a pair whose original is missing is skipped.
std::vector<BackupFault> compare_backups(int ngroups, const NavigationLookup& file);
