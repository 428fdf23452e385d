// DVD-Audio sample order and its inverse: the worked examples of one channel
// group, and a table of every split of channels between two groups, at 16
// and 24 bits, against unit layouts written out by hand.
#include "aob/sample_order.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "test_support.h"

namespace {

AudioFormat one_group(int bits, int channels)
{
    return make_audio_format(bits, channels, 48000, channels == 2 ? 1 : 0);
}

TEST(SampleOrder, OneGroupWorkedExamples)
{
    const struct {
        const char* what;
        int bits, channels;
        Bytes in, out;
    } cases[] = {
        {"16-bit stereo: each sample big-endian", 16, 2, {0x34, 0x12, 0xCD, 0xAB}, {0x12, 0x34, 0xAB, 0xCD}},
        {"16-bit mono", 16, 1, {0x02, 0x01, 0x04, 0x03}, {0x01, 0x02, 0x03, 0x04}},
        {"24-bit stereo: upper pairs of L0 R0 L1 R1, then their low bytes",
         24,
         2,
         {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA},
         {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0x33, 0x66, 0x99, 0xCC}},
        {"24-bit mono: two samples", 24, 1, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}, {0x11, 0x22, 0x44, 0x55, 0x33, 0x66}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.in;
        dvd_order(b.data(), b.size(), one_group(c.bits, c.channels));
        EXPECT_EQ(b, c.out);
        restore_sample_order(b.data(), b.size(), one_group(c.bits, c.channels));
        EXPECT_EQ(b, c.in);
    }
}

// The stream of one group built from the sample values: 16-bit samples most
// significant byte first; 24-bit in units of two sample frames, bits 23..8
// of every sample first, then bits 7..0 of each.
Bytes one_group_stream(const std::vector<int32_t>& samples, int bits, int channels)
{
    Bytes out;
    if (bits == 16) {
        for (int32_t s : samples) {
            out.push_back(static_cast<uint8_t>(s >> 8));
            out.push_back(static_cast<uint8_t>(s));
        }
        return out;
    }
    const size_t unit = 2 * static_cast<size_t>(channels);
    for (size_t u = 0; u + unit <= samples.size(); u += unit) {
        for (size_t k = 0; k < unit; ++k) {
            out.push_back(static_cast<uint8_t>(samples[u + k] >> 16));
            out.push_back(static_cast<uint8_t>(samples[u + k] >> 8));
        }
        for (size_t k = 0; k < unit; ++k)
            out.push_back(static_cast<uint8_t>(samples[u + k]));
    }
    return out;
}

// Every length from 0 to 40 units, in place and into another buffer: the
// vector loops take 16 or 32 bytes at a time and hand the rest on, so each
// way of ending is met. Bytes after the n rearranged ones stay untouched.
TEST(SampleOrder, OneGroupEveryLengthInPlaceAndCopied)
{
    const int formats[][2] = {{16, 1}, {16, 2}, {24, 1}, {24, 2}};
    for (const auto& f : formats) {
        const int bits = f[0], channels = f[1];
        const size_t unit = (bits == 16 ? 2 : 6) * static_cast<size_t>(channels);  // one sample unit
        for (size_t units = 0; units <= 40; ++units) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " ch, " << units << " units");
            const std::vector<int32_t> samples =
                test_signal(static_cast<int64_t>(units * unit / (bits / 8) / channels), channels, bits, 7);
            const Bytes in = pcm_le(samples, bits);
            ASSERT_EQ(in.size(), units * unit);
            Bytes want = one_group_stream(samples, bits, channels);
            want.push_back(0x5A);
            Bytes inplace = in;
            inplace.push_back(0x5A);
            dvd_order(inplace.data(), in.size(), one_group(bits, channels));
            Bytes copied(in.size() + 1, 0x5A);
            dvd_order_copy(copied.data(), in.data(), in.size(), one_group(bits, channels));
            EXPECT_EQ(inplace, want);
            EXPECT_EQ(copied, want);
        }
    }
}

// Two groups. Every input sample names its frame f and input channel c in
// each of its bytes: bits 23..16 are 0x10 * (f + 1) + c, bits 15..8 are
// 0x80 + 8f + c, bits 7..0 are 0xC0 + 8f + c (16-bit samples have the
// upper two of these). A unit written out by hand is a list of tokens
// SPEAKER FRAME [h|l]: at 24 bits "h" is the upper two bytes of a sample
// and "l" its low byte; at 16 bits a token without a suffix is the whole
// sample, most significant byte first.
uint8_t upper(int f, int c) { return static_cast<uint8_t>(0x10 * (f + 1) + c); }
uint8_t middle(int f, int c) { return static_cast<uint8_t>(0x80 + 8 * f + c); }
uint8_t lower(int f, int c) { return static_cast<uint8_t>(0xC0 + 8 * f + c); }

// Input channels in the input's order (the channel mask order).
int input_channel(const std::vector<std::string>& input, const std::string& speaker)
{
    for (size_t i = 0; i < input.size(); ++i)
        if (input[i] == speaker)
            return static_cast<int>(i);
    ADD_FAILURE() << "no speaker " << speaker;
    return 0;
}

Bytes named_input(int bits, int channels, int frames)
{
    Bytes in;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            if (bits == 24)
                in.push_back(lower(f, c));
            in.push_back(bits == 24 ? middle(f, c) : lower(f, c));
            in.push_back(upper(f, c));
        }
    return in;
}

// The hand-written unit for frames `base` and `base + 1`.
Bytes unit_from_tokens(const std::string& tokens, const std::vector<std::string>& input, int bits, int base)
{
    Bytes out;
    std::istringstream words(tokens);
    std::string w;
    while (words >> w) {
        char part = w.back();
        if (part == 'h' || part == 'l')
            w.pop_back();
        else
            part = 'w';
        const int f = base + (w.back() - '0');
        w.pop_back();
        const int c = input_channel(input, w);
        if (bits == 16) {
            out.push_back(upper(f, c));
            out.push_back(lower(f, c));
        } else if (part == 'h') {
            out.push_back(upper(f, c));
            out.push_back(middle(f, c));
        } else {
            out.push_back(lower(f, c));
        }
    }
    return out;
}

struct SplitCase {
    const char* split;
    uint8_t code;
    const char* input;  // the channels in input order
    const char* unit16;
    const char* unit24;
};

const SplitCase SPLITS[] = {
    {"2+1", 4, "L R LFE", "LFE0 LFE1 L0 R0 L1 R1", "LFE0h LFE1h LFE0l LFE1l L0h R0h L1h R1h L0l R0l L1l R1l"},
    {"2+2", 3, "L R Ls Rs", "Ls0 Rs0 Ls1 Rs1 L0 R0 L1 R1",
     "Ls0h Rs0h Ls1h Rs1h Ls0l Rs0l Ls1l Rs1l L0h R0h L1h R1h L0l R0l L1l R1l"},
    {"2+3", 9, "L R C Ls Rs", "C0 Ls0 Rs0 C1 Ls1 Rs1 L0 R0 L1 R1",
     "C0h Ls0h Rs0h C1h Ls1h Rs1h C0l Ls0l Rs0l C1l Ls1l Rs1l L0h R0h L1h R1h L0l R0l L1l R1l"},
    {"3+1", 13, "L R C S", "S0 S1 L0 R0 C0 L1 R1 C1", "S0h S1h S0l S1l L0h R0h C0h L1h R1h C1h L0l R0l C0l L1l R1l C1l"},
    {"4+1", 18, "L R LFE Ls Rs", "LFE0 LFE1 L0 R0 Ls0 Rs0 L1 R1 Ls1 Rs1",
     "LFE0h LFE1h LFE0l LFE1l L0h R0h Ls0h Rs0h L1h R1h Ls1h Rs1h L0l R0l Ls0l Rs0l L1l R1l Ls1l Rs1l"},
    {"4+2", 20, "L R C LFE Ls Rs", "C0 LFE0 C1 LFE1 L0 R0 Ls0 Rs0 L1 R1 Ls1 Rs1",
     "C0h LFE0h C1h LFE1h C0l LFE0l C1l LFE1l L0h R0h Ls0h Rs0h L1h R1h Ls1h Rs1h L0l R0l Ls0l Rs0l L1l R1l Ls1l "
     "Rs1l"},
    {"2+4", 12, "L R C LFE Ls Rs", "C0 LFE0 Ls0 Rs0 C1 LFE1 Ls1 Rs1 L0 R0 L1 R1",
     "C0h LFE0h Ls0h Rs0h C1h LFE1h Ls1h Rs1h C0l LFE0l Ls0l Rs0l C1l LFE1l Ls1l Rs1l L0h R0h L1h R1h L0l R0l L1l "
     "R1l"},
    {"3+3", 17, "L R C LFE Ls Rs", "LFE0 Ls0 Rs0 LFE1 Ls1 Rs1 L0 R0 C0 L1 R1 C1",
     "LFE0h Ls0h Rs0h LFE1h Ls1h Rs1h LFE0l Ls0l Rs0l LFE1l Ls1l Rs1l L0h R0h C0h L1h R1h C1h L0l R0l C0l L1l R1l "
     "C1l"},
};

std::vector<std::string> words_of(const char* text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        v.push_back(w);
    return v;
}

// Two units (four frames) of each split, into DVD-Audio order and back.
TEST(SampleOrder, TwoGroupsEverySplit)
{
    for (const SplitCase& c : SPLITS) {
        for (int bits : {16, 24}) {
            SCOPED_TRACE(testing::Message() << c.split << " (code " << int{c.code} << "), " << bits << " bits");
            const std::vector<std::string> input = words_of(c.input);
            const int channels = static_cast<int>(input.size());
            const AudioFormat f = make_audio_format(bits, channels, 48000, c.code);
            const Bytes in = named_input(bits, channels, 4);
            const char* tokens = bits == 16 ? c.unit16 : c.unit24;
            Bytes want = unit_from_tokens(tokens, input, bits, 0);
            const Bytes second = unit_from_tokens(tokens, input, bits, 2);
            want.insert(want.end(), second.begin(), second.end());
            ASSERT_EQ(want.size(), in.size());
            Bytes copied(in.size(), 0);
            dvd_order_copy(copied.data(), in.data(), in.size(), f);
            EXPECT_EQ(copied, want);
            restore_sample_order(copied.data(), copied.size(), f);
            EXPECT_EQ(copied, in);
        }
    }
}

// The vector path and the unit-by-unit path give the same bytes whatever the
// length, in place or copied, and leave the bytes behind alone.
TEST(SampleOrder, TwoGroupsEveryLength)
{
    for (const SplitCase& c : SPLITS) {
        for (int bits : {16, 24}) {
            const std::vector<std::string> input = words_of(c.input);
            const int channels = static_cast<int>(input.size());
            const AudioFormat f = make_audio_format(bits, channels, 48000, c.code);
            const char* tokens = bits == 16 ? c.unit16 : c.unit24;
            for (int units = 0; units <= 12; ++units) {
                SCOPED_TRACE(testing::Message() << c.split << ", " << bits << " bits, " << units << " units");
                const Bytes in = named_input(bits, channels, 2 * units);
                Bytes want;
                for (int u = 0; u < units; ++u) {
                    const Bytes one = unit_from_tokens(tokens, input, bits, 2 * u);
                    want.insert(want.end(), one.begin(), one.end());
                }
                want.push_back(0x5A);
                Bytes inplace = in;
                inplace.push_back(0x5A);
                dvd_order(inplace.data(), in.size(), f);
                Bytes copied(in.size() + 1, 0x5A);
                dvd_order_copy(copied.data(), in.data(), in.size(), f);
                EXPECT_EQ(inplace, want);
                EXPECT_EQ(copied, want);
                restore_sample_order(inplace.data(), in.size(), f);
                inplace.pop_back();
                EXPECT_EQ(inplace, in);
            }
        }
    }
}

}  // namespace
