/*
 * Translates between channel assignment codes, speaker sets and channel masks, and between audio
 * formats and their code bytes and pack sizes. The CODES table is the one source of the layouts:
 * channel_groups unpacks a row, speaker_set turns it into bits, and the naming, ordering and mask
 * functions work from those bits. MLP codes are mapped to LPCM codes first, so the same table
 * serves both. A group 2 depth or rate of 0 selects the one-group branch in the code and size
 * functions. No state is kept between calls.
 */
#include "common/audio_format.h"

#include <cstdio>

#include "common/audio_codes.h"

namespace {

// Channel assignment codes 0 to 20: group 1, then group 2, each in stored
// order; SPEAKER_COUNT ends a group early.
constexpr Speaker NONE = SPEAKER_COUNT;
struct CodeGroups {
    Speaker group1[4];
    Speaker group2[4];
};
// The code is the index, so rows must stay in code order. Both groups of a row together may name
// at most MAX_LPCM_CHANNELS speakers, because channel_groups packs them into an array of that
// size.
constexpr CodeGroups CODES[MAX_CHANNEL_ASSIGNMENT + 1] = {
    {{SPK_C, NONE, NONE, NONE}, {NONE, NONE, NONE, NONE}},                       // 0
    {{SPK_L, SPK_R, NONE, NONE}, {NONE, NONE, NONE, NONE}},                      // 1
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_S, NONE, NONE, NONE}},                     // 2
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_LS, SPK_RS, NONE, NONE}},                  // 3
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_LFE, NONE, NONE, NONE}},                   // 4
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_LFE, SPK_S, NONE, NONE}},                  // 5
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_LFE, SPK_LS, SPK_RS, NONE}},               // 6
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, NONE, NONE, NONE}},                     // 7
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, SPK_S, NONE, NONE}},                    // 8
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, SPK_LS, SPK_RS, NONE}},                 // 9
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, SPK_LFE, NONE, NONE}},                  // 10
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, SPK_LFE, SPK_S, NONE}},                 // 11
    {{SPK_L, SPK_R, NONE, NONE}, {SPK_C, SPK_LFE, SPK_LS, SPK_RS}},              // 12
    {{SPK_L, SPK_R, SPK_C, NONE}, {SPK_S, NONE, NONE, NONE}},                    // 13
    {{SPK_L, SPK_R, SPK_C, NONE}, {SPK_LS, SPK_RS, NONE, NONE}},                 // 14
    {{SPK_L, SPK_R, SPK_C, NONE}, {SPK_LFE, NONE, NONE, NONE}},                  // 15
    {{SPK_L, SPK_R, SPK_C, NONE}, {SPK_LFE, SPK_S, NONE, NONE}},                 // 16
    {{SPK_L, SPK_R, SPK_C, NONE}, {SPK_LFE, SPK_LS, SPK_RS, NONE}},              // 17
    {{SPK_L, SPK_R, SPK_LS, SPK_RS}, {SPK_LFE, NONE, NONE, NONE}},               // 18
    {{SPK_L, SPK_R, SPK_LS, SPK_RS}, {SPK_C, NONE, NONE, NONE}},                 // 19
    {{SPK_L, SPK_R, SPK_LS, SPK_RS}, {SPK_C, SPK_LFE, NONE, NONE}},              // 20
};

// Where several codes name one set of speakers, the one both common readers
// decode: 2.1, 3.0, L R S, 4.0, L R C S, 3.1, L R LFE S, 4.1, 5.0,
// L R C LFE S, 5.1, and stereo.
constexpr uint8_t PREFERRED[] = {4, 7, 2, 3, 8, 10, 5, 6, 9, 11, 20, 1};

// Input order of the speakers (see input_speaker).
constexpr Speaker INPUT_ORDER[] = {SPK_L, SPK_R, SPK_C, SPK_LFE, SPK_LS, SPK_RS, SPK_S};

// Indexed by Speaker, so the order must follow the enum.
const char* const SPEAKER_NAMES[SPEAKER_COUNT] = {"L", "R", "C", "LFE", "Ls", "Rs", "S"};

constexpr unsigned bit(Speaker s) { return 1u << s; }

// Bit s stands for speaker s: code 3 (L R Ls Rs) gives 1 + 2 + 16 + 32 = 51. An invalid code gives
// 0, which no valid code does, so callers can use 0 as the error mark.
unsigned speaker_set(uint8_t code)
{
    ChannelGroups g;
    if (!channel_groups(code, &g))
        return 0;
    unsigned set = 0;
    for (int i = 0; i < g.group1 + g.group2; ++i)
        set |= bit(g.speakers[i]);
    return set;
}

struct MaskSpeaker {
    uint32_t mask;
    const char* name;
    int speaker;  // -1: no place in DVD-Audio
};
// The back and the side pair both lead to Ls and Rs, which is how speakers_from_mask notices a
// pair given twice. Rows run from the lowest mask bit up, and lists of names come out in that
// order.
constexpr MaskSpeaker MASK_SPEAKERS[] = {
    {MASK_FRONT_LEFT, "FL", SPK_L},   {MASK_FRONT_RIGHT, "FR", SPK_R}, {MASK_FRONT_CENTER, "FC", SPK_C},
    {MASK_LFE, "LFE", SPK_LFE},       {MASK_BACK_LEFT, "BL", SPK_LS},  {MASK_BACK_RIGHT, "BR", SPK_RS},
    {0x40, "FLC", -1},                {0x80, "FRC", -1},               {MASK_BACK_CENTER, "BC", SPK_S},
    {MASK_SIDE_LEFT, "SL", SPK_LS},   {MASK_SIDE_RIGHT, "SR", SPK_RS}, {0x800, "TC", -1},
    {0x1000, "TFL", -1},              {0x2000, "TFC", -1},             {0x4000, "TFR", -1},
    {0x8000, "TBL", -1},              {0x10000, "TBC", -1},            {0x20000, "TBR", -1},
};

// Appends a word to a list of words separated by spaces.
void append_word(std::string* list, const char* word)
{
    if (!list->empty())
        list->push_back(' ');
    list->append(word);
}

// The %g format drops trailing zeros: 48000 gives "48 kHz", 44100 gives "44.1 kHz".
std::string khz(int32_t rate)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g kHz", rate / 1000.0);
    return buf;
}

}  // namespace

// The code is taken as given, so the caller must pass one that fits the channel count.
AudioFormat make_audio_format(int32_t bitspersample, int32_t channels, int32_t samplerate, uint8_t code)
{
    const bool two_groups = channels > 2;
    return AudioFormat{bitspersample, channels, samplerate, code, two_groups ? bitspersample : 0,
                       two_groups ? samplerate : 0};
}

// Both group 2 fields stay 0 even for six channels, so the code functions take their one-group
// branch and 24 bits are written as 0x2F.
AudioFormat make_mlp_format(int32_t channels, int32_t samplerate, uint8_t mlpcode)
{
    AudioFormat f{24, channels, samplerate, mlpcode, 0, 0};
    f.coding = CODING_MLP;
    return f;
}

// Codes 0 to 4 and 7 to 11 pass unchanged and 20 becomes 12. LPCM codes 12 to 19 are refused even
// where they name the speakers of an accepted code, so the caller should come with a code from
// PREFERRED. On false, mlpcode is not written.
bool mlp_assignment(uint8_t lpcmcode, uint8_t* mlpcode)
{
    switch (lpcmcode) {
    case 5:  // L R LFE S
    case 6:  // L R LFE Ls Rs
        return false;
    case 20: *mlpcode = 12; return true;  // 5.1: group 2 is C LFE Ls Rs
    default:
        if (lpcmcode > 11)
            return false;
        *mlpcode = lpcmcode;  // the other layouts have the same groups either way
        return true;
    }
}

// Other values pass through unjudged, even those that are no MLP code; mlp_format_from_codes sorts
// them out.
uint8_t lpcm_assignment_of_mlp(uint8_t mlpcode)
{
    return mlpcode == 12 ? 20 : mlpcode;
}

bool mlp_format_from_codes(uint8_t quantisation, uint8_t sampling_frequency, uint8_t assignment, AudioFormat* out)
{
    ChannelGroups g;
    uint8_t back = 0;
    // The code must survive the way to LPCM and back. 12 becomes 20 and then 12 again, so it is
    // accepted; 20 stays 20 but comes back as 12, so it is refused.
    if (!channel_groups(lpcm_assignment_of_mlp(assignment), &g) ||
        !mlp_assignment(lpcm_assignment_of_mlp(assignment), &back) || back != assignment)
        return false;
    // Setting the low nibble to 0xF lets the table decode the high nibble alone. Whether the low
    // nibble really was 0xF is tested in the return statement.
    const int32_t rate = samplerate_from_code(static_cast<uint8_t>(sampling_frequency | 0x0F));
    *out = make_mlp_format(g.group1 + g.group2, rate, assignment);
    // Replaces the 24 bits that make_mlp_format filled in with the depth the code names, or 0 for
    // an unknown one.
    out->bitspersample = bits_from_quantisation_code(static_cast<uint8_t>(quantisation | 0x0F));
    // By now out has been filled, so after a false from here its contents must not be used.
    return (quantisation & 0x0F) == 0x0F && (sampling_frequency & 0x0F) == 0x0F && rate != 0 &&
           out->bitspersample != 0;
}

bool channel_groups(uint8_t code, ChannelGroups* out)
{
    if (code > MAX_CHANNEL_ASSIGNMENT)
        return false;
    *out = ChannelGroups{};
    const CodeGroups& c = CODES[code];
    for (Speaker s : c.group1)
        if (s != NONE)
            out->speakers[out->group1++] = s;
    // Group 2 is placed behind group 1, whose count must be final by now, so the two loops cannot
    // change places. Code 14 puts L R C at 0 to 2 and Ls Rs at 3 and 4.
    for (Speaker s : c.group2)
        if (s != NONE)
            out->speakers[out->group1 + out->group2++] = s;
    return true;
}

// Each set occurs once in PREFERRED, so the first match is the only one. Codes 12, 17 and 20 all
// name the 5.1 speakers, and the answer is 20. On false, code is not written.
bool assignment_for_speakers(unsigned speakerset, uint8_t* code)
{
    for (uint8_t c : PREFERRED) {
        if (speaker_set(c) == speakerset) {
            *code = c;
            return true;
        }
    }
    return false;
}

// Counts only the speakers the layout has, since i goes up only when the set test passes. Code 20
// stores L R Ls Rs C LFE, yet its input channel 2 is C and channel 4 is Ls. An invalid code or a
// channel beyond the layout gives NONE.
Speaker input_speaker(uint8_t code, int channel)
{
    const unsigned set = speaker_set(code);
    int i = 0;
    for (Speaker s : INPUT_ORDER)
        if ((set & bit(s)) && i++ == channel)
            return s;
    return NONE;
}

// Compares speaker sets, not codes, so 12, 17 and 20 are all "5.1". A set without a common name is
// spelled out in input order: code 11 gives "L R C LFE S".
std::string layout_name(uint8_t code)
{
    struct Named {
        unsigned set;
        const char* name;
    };
    const Named NAMED[] = {
        {bit(SPK_C), "mono"},
        {bit(SPK_L) | bit(SPK_R), "stereo"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_LFE), "2.1"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_C), "3.0"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_LS) | bit(SPK_RS), "4.0"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_C) | bit(SPK_LFE), "3.1"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_LFE) | bit(SPK_LS) | bit(SPK_RS), "4.1"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_C) | bit(SPK_LS) | bit(SPK_RS), "5.0"},
        {bit(SPK_L) | bit(SPK_R) | bit(SPK_C) | bit(SPK_LFE) | bit(SPK_LS) | bit(SPK_RS), "5.1"},
    };
    const unsigned set = speaker_set(code);
    if (set == 0)
        return "unknown";
    for (const Named& n : NAMED)
        if (n.set == set)
            return n.name;
    std::string name;
    for (Speaker s : INPUT_ORDER)
        if (set & bit(s))
            append_word(&name, SPEAKER_NAMES[s]);
    return name;
}

// The scan goes on after a misfit, so unknown names all of them. The speakers that could be placed
// are stored in speakerset even when the result is false. A mask of 0 gives true with an empty
// set.
bool speakers_from_mask(uint32_t mask, unsigned* speakerset, std::string* unknown)
{
    unsigned set = 0;
    bool ok = true;
    unknown->clear();
    uint32_t known = 0;
    for (const MaskSpeaker& m : MASK_SPEAKERS) {
        known |= m.mask;
        if (!(mask & m.mask))
            continue;
        // The second test catches a surround speaker already taken. Mask 0x630 places BL and BR,
        // then lists SL and SR as unknown.
        if (m.speaker < 0 || (set & (1u << m.speaker))) {
            ok = false;
            append_word(unknown, m.name);
            continue;
        }
        set |= 1u << m.speaker;
    }
    // Bits that no row names are reported together as one hex number: 0x40003 places L and R and
    // reports 0x40000.
    if (mask & ~known) {
        ok = false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%X", mask & ~known);
        append_word(unknown, buf);
    }
    *speakerset = set;
    return ok;
}

// Judges nothing: both surround pairs are listed when the mask has both, and a mask of 0 gives an
// empty text.
std::string mask_speaker_names(uint32_t mask)
{
    std::string names;
    for (const MaskSpeaker& m : MASK_SPEAKERS)
        if (mask & m.mask)
            append_word(&names, m.name);
    uint32_t known = 0;
    for (const MaskSpeaker& m : MASK_SPEAKERS)
        known |= m.mask;
    if (mask & ~known) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%X", mask & ~known);
        append_word(&names, buf);
    }
    return names;
}

uint32_t mask_for_assignment(uint8_t code)
{
    // Indexed by Speaker, in enum order. Code 20 gives 0x3F; an invalid code gives 0.
    static constexpr uint32_t MASK_OF[SPEAKER_COUNT] = {MASK_FRONT_LEFT, MASK_FRONT_RIGHT, MASK_FRONT_CENTER,
                                                         MASK_LFE,        MASK_BACK_LEFT,   MASK_BACK_RIGHT,
                                                         MASK_BACK_CENTER};
    const unsigned set = speaker_set(code);
    uint32_t mask = 0;
    for (int s = 0; s < SPEAKER_COUNT; ++s)
        if (set & (1u << s))
            mask |= MASK_OF[s];
    return mask;
}

unsigned default_speakers(int channels)
{
    const unsigned front = bit(SPK_L) | bit(SPK_R);
    switch (channels) {
    case 1: return bit(SPK_C);
    case 2: return front;
    case 3: return front | bit(SPK_C);
    case 4: return front | bit(SPK_LS) | bit(SPK_RS);
    case 5: return front | bit(SPK_C) | bit(SPK_LS) | bit(SPK_RS);
    case 6: return front | bit(SPK_C) | bit(SPK_LFE) | bit(SPK_LS) | bit(SPK_RS);
    // An empty set, for which assignment_for_speakers finds no code.
    default: return 0;
    }
}

uint8_t format_quantisation_code(const AudioFormat& f)
{
    if (f.group2bitspersample == 0)
        return quantisation_code(f.bitspersample);
    // Both codes carry their value in the high nibble, so group 2's is shifted down: 24 bits in
    // both groups give 0x20 | 0x02 = 0x22.
    return static_cast<uint8_t>((quantisation_code(f.bitspersample) & 0xF0) |
                                (quantisation_code(f.group2bitspersample) >> 4));
}

uint8_t format_sampling_frequency_code(const AudioFormat& f)
{
    if (f.group2samplerate == 0)
        return sampling_frequency_code(f.samplerate);
    // Packed the same way: 44100 Hz in both groups gives 0x80 | 0x08 = 0x88.
    return static_cast<uint8_t>((sampling_frequency_code(f.samplerate) & 0xF0) |
                                (sampling_frequency_code(f.group2samplerate) >> 4));
}

uint8_t lpcm_group_byte(const AudioFormat& f)
{
    return f.group2bitspersample == 0 ? 0x10 : 0x00;
}

bool format_from_codes(uint8_t quantisation, uint8_t sampling_frequency, uint8_t assignment, AudioFormat* out)
{
    ChannelGroups g;
    if (!channel_groups(assignment, &g))
        return false;
    // Each turns one nibble into the one-group form the tables know, value high and 0xF low. From
    // 0x12, high makes 0x1F and low makes 0x2F; the cast drops what the shift pushes out of the
    // byte.
    const auto high = [](uint8_t code) { return static_cast<uint8_t>(code | 0x0F); };
    const auto low = [](uint8_t code) { return static_cast<uint8_t>((code << 4) | 0x0F); };
    *out = AudioFormat{};
    out->channelassignment = assignment;
    out->channels = g.group1 + g.group2;
    out->bitspersample = bits_from_quantisation_code(high(quantisation));
    out->samplerate = samplerate_from_code(high(sampling_frequency));
    if (g.group2 == 0) {
        // One group: the low nibbles are 0xF.
        return (quantisation & 0x0F) == 0x0F && (sampling_frequency & 0x0F) == 0x0F && out->bitspersample != 0 &&
               out->samplerate != 0;
    }
    // One-group codes under a two-group assignment fail here: a low nibble of 0xF becomes 0xFF,
    // which decodes to 0. The two groups may differ in depth and rate.
    out->group2bitspersample = bits_from_quantisation_code(low(quantisation));
    out->group2samplerate = samplerate_from_code(low(sampling_frequency));
    return out->bitspersample != 0 && out->samplerate != 0 && out->group2bitspersample != 0 &&
           out->group2samplerate != 0;
}

// Needs a depth of whole bytes, 16 or 24: six channels at 24 bits make 18 bytes.
int32_t frame_bytes(const AudioFormat& f)
{
    return f.channels * (f.bitspersample / 8);
}

int32_t sample_unit_bytes(const AudioFormat& f)
{
    if (f.group2bitspersample != 0)
        return f.channels * f.bitspersample / 4;  // two frames
    // Per channel, one 16-bit frame takes 2 bytes, two 20-bit frames take 5 and two 24-bit frames
    // take 6.
    switch (f.bitspersample) {
    case 16: return 2 * f.channels;
    case 20: return 5 * f.channels;
    default: return 6 * f.channels;
    }
}

// The product fits 32 bits with room to spare: even 192000 Hz, 24 bits and 6 channels make only
// 27648000 bits.
uint64_t bytes_per_second(const AudioFormat& f)
{
    return static_cast<uint32_t>(f.samplerate) * static_cast<uint32_t>(f.bitspersample) *
           static_cast<uint32_t>(f.channels) / 8;
}

// 40 frames of this many bits fill 40 / 8 = 5 times as many bytes, hence 5, 10 and 20 for 40, 80
// and 160 frames. Stereo at 24 bits and 48 kHz gives 5 * 48 = 240.
uint64_t access_unit_bytes(const AudioFormat& f)
{
    const uint64_t bits = static_cast<uint32_t>(f.channels) * static_cast<uint32_t>(f.bitspersample);
    switch (f.samplerate) {
    case 44100:
    case 48000: return 5 * bits;
    case 88200:
    case 96000: return 10 * bits;
    case 176400:
    case 192000: return 20 * bits;
    default: return 0;
    }
}

int32_t first_pack_payload(const AudioFormat& f)
{
    if (f.group2bitspersample == 0)
        return f.bitspersample == 16 ? 1984 : 1980;
    // The integer division rounds down to whole units, so no unit is split between packs. Six
    // channels at 16 bits have units of 24 bytes: 1984 / 24 = 82 units, or 1968 bytes.
    const int32_t unit = sample_unit_bytes(f);
    return 1984 / unit * unit;
}

int32_t ordinary_pack_payload(const AudioFormat& f)
{
    if (f.group2bitspersample == 0)
        return f.bitspersample == 16 ? 2000 : 2004;
    // For the same six channels at 16 bits, 2004 / 24 = 83 units, or 1992 bytes.
    const int32_t unit = sample_unit_bytes(f);
    return 2004 / unit * unit;
}

bool format_allowed(const AudioFormat& f, std::string* why)
{
    constexpr uint64_t MAX_BITRATE = 9600000;
    // Two channels stay below the limit even at 192 kHz and 24 bits, with 9216000 bit/s. On true,
    // why is not written.
    if (f.channels <= 2)
        return true;
    const std::string name = layout_name(f.channelassignment);
    char buf[320];
    if (f.samplerate != 44100 && f.samplerate != 48000 && f.samplerate != 88200 && f.samplerate != 96000) {
        std::snprintf(buf, sizeof buf,
                      "%s audio at %s is not allowed: more than 2 channels only at 44.1, 48, 88.2 and 96 kHz",
                      name.c_str(), khz(f.samplerate).c_str());
        *why = buf;
        return false;
    }
    const uint64_t bitrate = uint64_t{static_cast<uint32_t>(f.samplerate)} * static_cast<uint32_t>(f.bitspersample) *
                             static_cast<uint32_t>(f.channels);
    if (bitrate <= MAX_BITRATE)
        return true;
    // The highest of the four rates that fits at this depth.
    int32_t fits = 0;
    // The rates rise, so the last one that fits is the highest. Six channels at 24 bits need
    // 6912000 bit/s at 48000 Hz and 12700800 at 88200 Hz, so fits ends as 48000.
    for (int32_t rate : {44100, 48000, 88200, 96000})
        if (uint64_t{static_cast<uint32_t>(rate)} * static_cast<uint32_t>(f.bitspersample) *
                static_cast<uint32_t>(f.channels) <= MAX_BITRATE)
            fits = rate;
    // The closing advice of 16 bits holds even for six channels at 96 kHz, which need 9216000
    // bit/s.
    std::snprintf(buf, sizeof buf,
                  "%s audio at %d bits and %s is %.3f Mbit/s, above the 9.6 Mbit/s DVD-Audio allows; %s at %d "
                  "bits is allowed up to %s; at %s only at 16 bits",
                  name.c_str(), f.bitspersample, khz(f.samplerate).c_str(), static_cast<double>(bitrate) / 1e6,
                  name.c_str(), f.bitspersample, khz(fits).c_str(), khz(f.samplerate).c_str());
    *why = buf;
    return false;
}
