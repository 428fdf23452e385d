// The audio format of a stream of DVD-Audio LPCM, as the pack builder and
// the navigation files see it, and the channel layouts the format can carry.
//
// Up to two channels travel in one group. Three to six channels travel in
// two groups: group 1 holds the front pair (and sometimes more), group 2 the
// rest; the channel assignment code (0 to 20) names both groups. quorvel
// gives both groups the same sampling frequency and bit depth.
#pragma once

#include <cstdint>
#include <string>

// Speakers of DVD-Audio LPCM. S is the back centre, Ls/Rs the surround pair.
enum Speaker : uint8_t { SPK_L, SPK_R, SPK_C, SPK_LFE, SPK_LS, SPK_RS, SPK_S, SPEAKER_COUNT };

constexpr int MAX_LPCM_CHANNELS = 6;
constexpr int MAX_CHANNEL_ASSIGNMENT = 20;

// How a stream codes its audio: the first byte of a title set's format entry.
enum AudioCoding : uint8_t { CODING_LPCM = 0x00, CODING_MLP = 0x01 };

struct AudioFormat {
    int32_t bitspersample;        // group 1: 16 or 24
    int32_t channels;             // both groups together: 1 to 6
    int32_t samplerate;           // group 1, Hz
    uint8_t channelassignment;    // 0 mono, 1 stereo, 2 to 20 two groups
    int32_t group2bitspersample;  // 0 when there is no group 2
    int32_t group2samplerate;     // 0 when there is no group 2
    uint8_t coding = CODING_LPCM;
};

// Formats equal in every field share a stream and a title.
inline bool operator==(const AudioFormat& a, const AudioFormat& b)
{
    return a.bitspersample == b.bitspersample && a.channels == b.channels && a.samplerate == b.samplerate &&
           a.channelassignment == b.channelassignment && a.group2bitspersample == b.group2bitspersample &&
           a.group2samplerate == b.group2samplerate && a.coding == b.coding;
}

// The format of `channels` channels under assignment code `code`; the
// second group, when there is one, gets group 1's rate and depth.
AudioFormat make_audio_format(int32_t bitspersample, int32_t channels, int32_t samplerate, uint8_t code);

// MLP as the encoder writes it: 24-bit words, both groups at one rate, the
// second group's depth and rate not given (0xF in the codes), and the
// encoder's own assignment codes (5.1 is 12, not 20).
AudioFormat make_mlp_format(int32_t channels, int32_t samplerate, uint8_t mlpcode);
// The MLP assignment code of a layout given by its LPCM code (the input's
// speakers); false for the layouts the encoder cannot write (L R LFE S and
// L R LFE Ls Rs, codes 5 and 6).
bool mlp_assignment(uint8_t lpcmcode, uint8_t* mlpcode);
// Back: the LPCM code of the same speakers in the same input order.
uint8_t lpcm_assignment_of_mlp(uint8_t mlpcode);
// An MLP format from the codes of a format entry (or a major sync): a
// valid depth and rate in the high nibbles, 0xF in the low ones, and an
// assignment code the encoder writes (0 to 4 or 7 to 12).
// The MLP encoder's stream of this many access units or fewer does not
// decode (measured: up to 15 units, 40, 80 or 160 frames each, at every
// rate): a title, and each piece a title is encoded in, must be longer.
constexpr int64_t MLP_MIN_UNITS = 15;
bool mlp_format_from_codes(uint8_t quantisation, uint8_t sampling_frequency, uint8_t assignment, AudioFormat* out);

// The speakers of each group under one assignment code, in stored order.
struct ChannelGroups {
    int group1;  // channels in group 1
    int group2;  // channels in group 2 (0 for codes 0 and 1)
    Speaker speakers[MAX_LPCM_CHANNELS];  // group 1's, then group 2's
};
// False for a code above 20.
bool channel_groups(uint8_t code, ChannelGroups* out);

// The code for a set of speakers (bit s set for speaker s), among several the
// one both common readers decode; false when no code names the set.
bool assignment_for_speakers(unsigned speakerset, uint8_t* code);

// Input channels follow this order, with the speakers they have: the order
// of the WAVE_FORMAT_EXTENSIBLE channel mask bits (L R C LFE, back pair, back
// centre, side pair) and FLAC's. No layout holds both S and Ls/Rs.
// Input channel i of a track under `code` is speaker input_speaker(code, i).
Speaker input_speaker(uint8_t code, int channel);

// Short name of a layout: "mono", "stereo", "2.1", "3.0", "5.1", or the
// speakers ("L R C S") where there is no common name.
std::string layout_name(uint8_t code);

// WAVE_FORMAT_EXTENSIBLE channel masks.
constexpr uint32_t MASK_FRONT_LEFT = 0x1, MASK_FRONT_RIGHT = 0x2, MASK_FRONT_CENTER = 0x4, MASK_LFE = 0x8,
                   MASK_BACK_LEFT = 0x10, MASK_BACK_RIGHT = 0x20, MASK_BACK_CENTER = 0x100,
                   MASK_SIDE_LEFT = 0x200, MASK_SIDE_RIGHT = 0x400;
// The speakers of a mask; false (with the names of the speakers in
// `unknown`) when it has a speaker DVD-Audio has no place for, or names a
// surround pair twice (back and side).
bool speakers_from_mask(uint32_t mask, unsigned* speakerset, std::string* unknown);
// The mask an extracted file gets for a layout (surround pair as back pair).
uint32_t mask_for_assignment(uint8_t code);
// The speakers of the standard order for a channel count, used when an input
// names none: 3 = L R C, 4 = L R Ls Rs, 5 = L R C Ls Rs, 6 = L R C LFE Ls Rs.
unsigned default_speakers(int channels);
// The names of a mask's speakers ("FL FR FC LFE BL BR SL SR").
std::string mask_speaker_names(uint32_t mask);

// Audio attribute codes of the LPCM sub-header (bytes 6, 7, 8 and 10) and of
// the format entries of the navigation files (the bytes 7, 8, 10).
// Quantisation and sampling frequency: group 1 in the high nibble, group 2 in
// the low nibble (0xF without group 2); 0x00 for a depth or rate outside the
// format's tables.
uint8_t format_quantisation_code(const AudioFormat& f);
uint8_t format_sampling_frequency_code(const AudioFormat& f);
// The unnamed sub-header byte after the first access unit pointer: 0x10 for
// one group, 0x00 for two.
uint8_t lpcm_group_byte(const AudioFormat& f);
// Back from the three codes; false when they name no format.
bool format_from_codes(uint8_t quantisation, uint8_t sampling_frequency, uint8_t assignment, AudioFormat* out);

// Quantities of a format. A sample unit: one sample frame at 16 bits in one
// group, otherwise two sample frames. An access unit (LPCM audio frame): 40,
// 80 or 160 sample frames (44.1/48, 88.2/96, 176.4/192 kHz); 0 for another
// rate.
int32_t frame_bytes(const AudioFormat& f);  // one sample frame of all channels
int32_t sample_unit_bytes(const AudioFormat& f);
uint64_t bytes_per_second(const AudioFormat& f);
uint64_t access_unit_bytes(const AudioFormat& f);

// Audio bytes of a stream's first pack and of a full pack. One group: 1984
// and 2000 at 16 bits, 1980 and 2004 at 24. Two groups: the largest whole
// number of two-frame units that fits 1984 and 2004 bytes.
int32_t first_pack_payload(const AudioFormat& f);
int32_t ordinary_pack_payload(const AudioFormat& f);

// Whether DVD-Audio allows the format: at most 9 600 000 bit/s, and more than
// two channels only at 44.1 to 96 kHz. When not, `why` says what would fit.
bool format_allowed(const AudioFormat& f, std::string* why);
