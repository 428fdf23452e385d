// Track formats for the pack tests.
#pragma once

#include "common/audio_format.h"

// Mono or stereo.
inline AudioFormat test_format(int bits, int channels, int rate)
{
    return make_audio_format(bits, channels, rate, channels == 2 ? 1 : 0);
}
