// Titles: a group divides into maximal runs of consecutive tracks of one
// format. Shared by the title set and audio manager files, and the limits of
// the navigation files, checked before any audio object is written.
#pragma once

#include <cstdint>

#include "common/track_table.h"
#include "common/audio_format.h"

struct Title {
    int first;        // index of the title's first track in the group
    int count;        // tracks in the title
    int format;       // index into the group's format list
    uint64_t length;  // sum of the tracks' ptslength, 90 kHz ticks
};

struct GroupTitles {
    Title titles[MAX_TRACKS];
    int ntitles;
    AudioFormat formats[MAX_TRACKS];  // in order of first appearance; only 8 fit a title set
    int format_count;
};

// Index of the format in the list; appends it when it is new.
int find_or_add_format(const AudioFormat& format, AudioFormat* formats, int* format_count);

// Titles of one group of `ntracks` (1 to 99) tracks, and its format list.
void divide_titles(const TrackInfo* tracks, int ntracks, GroupTitles* out);

// Bytes the title table of ATS_nn_0.IFO needs: 8 bytes of table head, 8 of
// title pointer and 16 of record head per title, 20 of track entry and 12 of
// sector entry per track.
int ats_title_table_bytes(const GroupTitles* titles, int ntracks);

// Ends the run with an "ERR: " line when group `group` (1 to 9) does not fit
// its title set file: more than 8 formats, or a title table beyond 4096 bytes.
void check_group_limits(int group, const GroupTitles* titles, int ntracks);

// Every limit of the navigation files for the whole disc: each group's
// formats and title table, the titles of AUDIO_TS.IFO and the track records
// of AUDIO_PP.IFO. Ends the run with an "ERR: " line naming the limit, the
// group and the numbers.
void check_navigation_limits(const TrackInfo* tracks, const int32_t* ntracks, int ngroups);
// The same before a run writes anything, and every title's length within
// the 32 bits of 90 kHz ticks it is stored in.
void check_disc_limits(const TrackTable* table);
