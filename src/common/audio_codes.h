// Audio attribute codes of DVD-Audio LPCM for one channel group, as written in
// the LPCM sub-header of every pack and in the format entries of the
// navigation files. In the quantisation and sampling frequency codes the high
// nibble carries the value and the low nibble is 0xF; a value outside the
// tables gives 0x00. common/audio_format.h puts two groups together.
#pragma once

#include <cstdint>

inline uint8_t quantisation_code(int32_t bitspersample)
{
    switch (bitspersample) {
    case 16: return 0x0F;
    case 20: return 0x1F;
    case 24: return 0x2F;
    default: return 0x00;
    }
}

inline uint8_t sampling_frequency_code(int32_t samplerate)
{
    switch (samplerate) {
    case 48000: return 0x0F;
    case 96000: return 0x1F;
    case 192000: return 0x2F;
    case 44100: return 0x8F;
    case 88200: return 0x9F;
    case 176400: return 0xAF;
    default: return 0x00;
    }
}

// The six sampling frequencies the format knows.
inline bool is_supported_samplerate(int32_t samplerate)
{
    return sampling_frequency_code(samplerate) != 0x00;
}

// Inverses of the codes above, for reading the files back: 0 for a code
// outside the tables.
inline int32_t bits_from_quantisation_code(uint8_t code)
{
    switch (code) {
    case 0x0F: return 16;
    case 0x1F: return 20;
    case 0x2F: return 24;
    default: return 0;
    }
}

inline int32_t samplerate_from_code(uint8_t code)
{
    switch (code) {
    case 0x0F: return 48000;
    case 0x1F: return 96000;
    case 0x2F: return 192000;
    case 0x8F: return 44100;
    case 0x9F: return 88200;
    case 0xAF: return 176400;
    default: return 0;
    }
}
