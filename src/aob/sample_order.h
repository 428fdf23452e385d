// DVD-Audio sample order, the order of the audio bytes in a pack, and its
// inverse. Input samples come little-endian, channels interleaved in the
// input's order (the WAVE_FORMAT_EXTENSIBLE mask order: L R C LFE, then the
// surround pair or the back centre).
//
// One group (mono, stereo): 16-bit samples big-endian, channels interleaved;
// 24-bit samples in units of two sample frames, the upper two bytes of every
// sample (most significant first), then the low bytes, in sample order.
//
// Two groups (3 to 6 channels): units of two sample frames, the group-2 block
// first, then the group-1 block, channels in the order of the assignment
// code. In a block of c channels, 16 bits: frame 0's c samples, then frame
// 1's, each big-endian; 24 bits: the upper two bytes of frame 0's c samples,
// of frame 1's c samples, then the low bytes in the same order. Code 20 at 24
// bits (36 bytes): C0h LFE0h C1h LFE1h C0l LFE0l C1l LFE1l, then
// L0h R0h Ls0h Rs0h L1h R1h Ls1h Rs1h L0l R0l Ls0l Rs0l L1l R1l Ls1l Rs1l.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/audio_format.h"

// `n` bytes of whole sample units from input order into DVD-Audio order;
// `destination` is `source` or does not overlap it. Bit depths other than
// 16 and 24 are left alone.
void dvd_order_copy(uint8_t* destination, const uint8_t* source, size_t n, const AudioFormat& format);
void dvd_order(uint8_t* bytes, size_t n, const AudioFormat& format);

// Back from DVD-Audio order to input order, in place; whole units only.
void restore_sample_order(uint8_t* bytes, size_t n, const AudioFormat& format);
