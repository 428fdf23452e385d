// Hand-filled track records for the navigation file tests.
#pragma once

#include <memory>

#include "common/track_table.h"

inline TrackInfo nav_track(int bits, int channels, int rate, int32_t firstsector, int32_t lastsector,
                           int64_t firstpts, int64_t ptslength)
{
    // Value-initialised, so fields not set below are zero rather than leftovers.
    TrackInfo t{};
    t.bitspersample = bits;
    t.channels = channels;
    t.samplerate = rate;
    t.firstsector = firstsector;
    t.lastsector = lastsector;
    t.firstpts = firstpts;
    t.ptslength = ptslength;
    return t;
}

inline std::unique_ptr<TrackTable> empty_table()
{
    return std::make_unique<TrackTable>();
}

// Appends a group holding `tracks`.
template <typename Tracks>
void add_group(TrackTable* table, const Tracks& tracks)
{
    // Groups are indexed from 0 here, so the first one added is what messages and files call group
    // 1. The track count is stored last, once the loop has counted the copies.
    const int g = table->ngroups++;
    int n = 0;
    for (const TrackInfo& t : tracks)
        group_tracks(table, g)[n++] = t;
    table->ntracks[g] = n;
}
