// Track formats for the pack tests, with the derived sizes the probes fill.
#pragma once

#include "cli/track_table.h"

inline TrackInfo test_format(int bits, int channels, int rate)
{
    TrackInfo t{};
    t.filename = "test";
    t.bitspersample = bits;
    t.channels = channels;
    t.samplerate = rate;
    t.sampleunitsize = bits == 16 ? 2 * channels : 6 * channels;
    const int multiple = rate % 44100 == 0 ? rate / 44100 : rate / 48000;  // 1, 2 or 4
    t.bytesperframe = static_cast<uint64_t>(channels * bits * 5 * multiple);
    t.bytespersecond = static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels * bits / 8);
    return t;
}
