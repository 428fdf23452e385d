// Reading a probed track as bytes in DVD-Audio sample order: 16-bit samples
// big-endian; 24-bit samples in units of two sample frames, the upper two
// bytes of every sample first and the low bytes after them.
#pragma once

#include <cstdint>

#include "cli/track_table.h"

// 0 when the track is ready to be read; 1 when it cannot be opened.
int track_open(TrackInfo* track);
// Fills `destination` with the next bytes of the track and returns their
// number: at most `request` rounded down to whole sample units; 0 once the
// track is used up.
int track_read(TrackInfo* track, uint8_t* destination, int32_t request);
// Releases the file or decoder and the reader; returns 0.
int track_close(TrackInfo* track);

// Rearranges `n` little-endian interleaved bytes in place into DVD-Audio
// sample order (n a whole number of sample units).
void reorder_samples(uint8_t* bytes, int32_t n, int32_t bitspersample, int32_t channels);
