// Titles: a group divides into maximal runs of consecutive tracks of one
// format. Shared by the title set and audio manager files, and the limits of
// the navigation files, checked before any audio object is written.
#pragma once

#include <cstdint>

#include "cli/track_table.h"

struct AudioFormat {
    int32_t bitspersample;
    int32_t channels;
    int32_t samplerate;
};

struct Title {
    int first;        // index of the title's first track in the group
    int count;        // tracks in the title
    int format;       // index into the group's format list
    uint64_t length;  // sum of the tracks' ptslength, 90 kHz ticks
};

struct GroupTitles {
    Title titles[MAX_TRACKS];
    int ntitles;
    AudioFormat formats[MAX_TRACKS];
    int format_count;
};

// Index of the track's format in the list; appends it when it is new.
int find_or_add_format(const TrackInfo* track, AudioFormat* formats, int* format_count);

void divide_titles(const TrackInfo* tracks, int ntracks, GroupTitles* out);

// Ends the run with an "ERR: " line when the disc exceeds a limit of the
// navigation files (formats per group, a group's title table, titles and
// tracks of the disc).
void check_disc_limits(const TrackTable* table);
