// End-to-end runs on 3- to 6-channel inputs made by sox, ffmpeg and flac:
// the LPCM sub-header and the format bytes of the navigation files against
// values worked out by hand, the audio of the first packs against the
// two-group sample order written out per layout, quorvel-verify's table of
// contents and extraction, the refusals at probing, and VLC's decoding of
// every channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

constexpr size_t PACK = 2048;

uint32_t le32(const Bytes& b, size_t off)
{
    return b[off] | (uint32_t{b[off + 1]} << 8) | (uint32_t{b[off + 2]} << 16) | (uint32_t{b[off + 3]} << 24);
}

// The samples of the fixture: every sample names its input channel c and
// frame f, so a swapped channel or a misplaced group shows at once.
int32_t named_sample(int64_t f, int c, int bits)
{
    if (bits == 16)
        return ((c + 1) << 12) | static_cast<int32_t>((f & 0x1FF) << 3) | c;
    return ((c + 1) << 20) | static_cast<int32_t>((f & 0xFFFF) << 4) | c;
}

std::vector<int32_t> named_samples(int64_t frames, int channels, int bits)
{
    std::vector<int32_t> s;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s.push_back(named_sample(f, c, bits));
    return s;
}

// The data chunk of a RIFF/WAVE file.
Bytes wav_data(const Bytes& wav)
{
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint32_t size = le32(wav, pos + 4);
        if (std::memcmp(&wav[pos], "data", 4) == 0)
            return slice(wav, pos + 8, std::min<size_t>(size, wav.size() - pos - 8));
        pos += 8 + size + (size & 1);
    }
    return {};
}

struct Layout {
    const char* name;      // as quorvel-verify names it
    const char* ffmpeg;    // ffmpeg's name of the same layout
    int channels;
    uint32_t mask;         // the WAVE_FORMAT_EXTENSIBLE mask ffmpeg writes, and an extracted file has
    uint8_t code;          // channel assignment
    // Input channels (in input order) of group 2, then of group 1, in the
    // order the code stores them.
    std::vector<int> group2, group1;
    int bits, rate;
    uint8_t quantisation, frequency;  // sub-header bytes 7 and 8
    int first_payload, payload;       // audio bytes of a stream's first pack and of a full pack
    // Pack 1: first access unit pointer (H - 1 + the bytes from B(1) to the
    // next access unit of 40 or 80 frames) and PTS; SCR of pack 5.
    unsigned pointer1;
    int64_t pts1, scr5;
};

// Worked out by hand: the code of each layout, its groups, the codes of its
// depth and rate in both nibbles, the largest whole number of two-frame
// units (2 x channels x bits / 8 bytes) within 1984 and 2004 bytes, and the
// timestamps from the byte rate: PTS(1) = floor(N(1) x 90000 / rate + 585),
// SCR(5) = floor(4 x 43885.714 + first x 27e6 / rate - 42.85 + full x 27e6 /
// rate).
const Layout LAYOUTS[] = {
    // L R LFE; unit 12 bytes, access unit 240, 264600 bytes/s; N(1) = 2160.
    {"2.1", "2.1", 3, 0x0B, 4, {2}, {0, 1}, 16, 44100, 0x00, 0x88, 1980, 2004, 11 + 180, 1319, 582030},
    // L R C; unit 18, access unit 720, 864000 bytes/s; N(1) = 2160.
    {"3.0", "3.0", 3, 0x07, 7, {2}, {0, 1}, 24, 96000, 0x22, 0x11, 1980, 1998, 17 + 180, 810, 299812},
    // L R Ls Rs; unit 16, access unit 320, 384000 bytes/s; N(1) = 2240.
    {"4.0", "quad", 4, 0x33, 3, {2, 3}, {0, 1}, 16, 48000, 0x00, 0x00, 1984, 2000, 15 + 256, 1110, 455625},
    // L R C Ls Rs; unit 30, access unit 600, 661500 bytes/s; N(1) = 2400.
    {"5.0", "FL+FR+FC+BL+BR", 5, 0x37, 9, {2, 3, 4}, {0, 1}, 24, 44100, 0x22, 0x88, 1980, 1980, 35 + 420, 911,
     337132},
    // L R C LFE Ls Rs; unit 36, access unit 720, 864000 bytes/s; N(1) = 2160.
    {"5.1", "5.1", 6, 0x3F, 20, {2, 3}, {0, 1, 4, 5}, 24, 48000, 0x22, 0x00, 1980, 1980, 35 + 180, 810, 299250},
};

// PTS field (5 bytes) and SCR field (6 bytes), ISO/IEC 13818-1.
int64_t pts_field(const Bytes& b, size_t at)
{
    return (int64_t{(b[at] >> 1) & 7} << 30) | (int64_t{b[at + 1]} << 22) | (int64_t{b[at + 2] >> 1} << 15) |
           (int64_t{b[at + 3]} << 7) | (b[at + 4] >> 1);
}

int64_t scr_field(const Bytes& b, size_t at)
{
    const int64_t base = (int64_t{(b[at] >> 3) & 7} << 30) | (int64_t{b[at] & 3} << 28) | (int64_t{b[at + 1]} << 20) |
                         (int64_t{b[at + 2] >> 3} << 15) | (int64_t{b[at + 2] & 3} << 13) |
                         (int64_t{b[at + 3]} << 5) | (b[at + 4] >> 3);
    const int64_t ext = (int64_t{b[at + 4] & 3} << 7) | (b[at + 5] >> 1);
    return base * 300 + ext;
}

// DVD-Audio order of whole two-frame units of the input PCM.
Bytes dvd_units(const Bytes& pcm, const Layout& l)
{
    const size_t width = static_cast<size_t>(l.bits / 8);
    const size_t frame = width * static_cast<size_t>(l.channels);
    Bytes out;
    for (size_t u = 0; u + 2 * frame <= pcm.size(); u += 2 * frame) {
        for (const std::vector<int>* group : {&l.group2, &l.group1}) {
            for (int f = 0; f < 2; ++f)
                for (int c : *group) {
                    const size_t at = u + static_cast<size_t>(f) * frame + static_cast<size_t>(c) * width;
                    out.push_back(pcm[at + width - 1]);
                    out.push_back(pcm[at + width - 2]);
                }
            if (width == 3)
                for (int f = 0; f < 2; ++f)
                    for (int c : *group)
                        out.push_back(pcm[u + static_cast<size_t>(f) * frame + static_cast<size_t>(c) * width]);
        }
    }
    return out;
}

enum class Maker { SOX, FFMPEG, FFMPEG_RF64, FLAC };

const char* maker_name(Maker m)
{
    return m == Maker::SOX ? "sox WAV" : m == Maker::FFMPEG ? "ffmpeg WAV" : m == Maker::FFMPEG_RF64 ? "ffmpeg RF64" : "FLAC";
}

// Makes the input of a layout with the named samples; returns false when a
// tool is missing. sox writes no channel mask for 3 and 5 channels (it takes
// the standard order) and cannot name 2.1; ffmpeg names every layout; the
// FLAC files come from the ffmpeg WAV, except where flac refuses its mask
// (2.1: encoded without a channel map, the mask given as a tag) and from
// sox's mask-less files (encoded without a channel map, so FLAC's own order).
// One RF64 file (ffmpeg, 5.1) stands for the 64-bit sizes.
bool make_input(const TempDir& dir, const Layout& l, Maker maker, int64_t frames, std::string* path)
{
    const std::string raw = dir.file("in.raw");
    write_file(raw, pcm_le(named_samples(frames, l.channels, l.bits), l.bits));
    const std::string rate = std::to_string(l.rate), bits = std::to_string(l.bits),
                      ch = std::to_string(l.channels);
    const std::string wav = dir.file("in.wav");
    auto run = [](const std::string& tool, const Strings& args) {
        const RunResult r = run_program(tool, args);
        EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
        return r.status == 0;
    };
    const bool sox_order = l.code == 7 || l.code == 9 || l.code == 3 || l.code == 20;  // 3.0, 5.0, quad, 5.1
    if (maker == Maker::SOX || (maker == Maker::FLAC && (l.code == 7 || l.code == 9))) {
        if (!have_tool("sox") || !sox_order)
            return false;
        if (!run("sox", {"-t", "raw", "-r", rate, "-e", "signed", "-b", bits, "-c", ch, raw, wav}))
            return false;
    } else {
        if (!have_tool("ffmpeg") || (maker == Maker::FFMPEG_RF64 && l.code != 20))
            return false;
        Strings args = {"-loglevel", "error", "-y", "-f", l.bits == 16 ? "s16le" : "s24le", "-ar", rate,
                        "-ch_layout", l.ffmpeg, "-i", raw, "-c:a", l.bits == 16 ? "pcm_s16le" : "pcm_s24le"};
        if (maker == Maker::FFMPEG_RF64)
            args.insert(args.end(), {"-rf64", "always"});
        args.push_back(wav);
        if (!run("ffmpeg", args))
            return false;
    }
    *path = wav;
    if (maker != Maker::FLAC)
        return true;
    if (!have_tool("flac") || !have_tool("metaflac"))
        return false;
    *path = dir.file("in.flac");
    const bool no_map = l.code == 4 || l.code == 7 || l.code == 9;
    Strings args = {"-s", "-f"};
    if (no_map)
        args.push_back("--channel-map=none");
    args.insert(args.end(), {wav, "-o", *path});
    if (!run("flac", args))
        return false;
    if (l.code == 4) {
        char tag[64];
        std::snprintf(tag, sizeof tag, "--set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X", l.mask);
        return run("metaflac", {tag, *path});
    }
    return true;
}

// One case per layout family and input maker: the sub-header of the first
// and of a full pack, their audio, the format bytes of ATS_01_0.IFO and
// AUDIO_PP.IFO, the table of contents, and an extracted WAV file. (Every
// authoring run is also verified against its input by run_quorvel.)
TEST(Multichannel, LayoutFamiliesFromSoxFfmpegAndFlac)
{
    for (const Layout& l : LAYOUTS) {
        for (Maker maker : {Maker::SOX, Maker::FFMPEG, Maker::FFMPEG_RF64, Maker::FLAC}) {
            SCOPED_TRACE(testing::Message() << l.name << " from " << maker_name(maker));
            TempDir dir;
            const int64_t frames = l.rate / 20 + 1;  // odd: the last frame is repeated
            std::string in;
            if (!make_input(dir, l, maker, frames, &in))
                continue;
            const std::string out = dir.file("out");
            const RunResult q = run_quorvel({"-o", out, "-g", in});
            ASSERT_EQ(q.status, 0) << q.err;
            const Bytes aob = read_file(out + "/AUDIO_TS/ATS_01_1.AOB");
            ASSERT_GE(aob.size(), 6 * PACK);

            // Sub-header of the first pack at 0x31, of pack 1 at 0x1C:
            // A0, counter, H, pointer, 00 (two groups), codes, 00, code, 80.
            const struct {
                size_t pack, at;
                int h;
                uint8_t counter;
            } heads[] = {{0, 0x31, 1995 - l.first_payload, 0}, {1, 0x1C, 2016 - l.payload, 1}};
            for (const auto& h : heads) {
                SCOPED_TRACE(h.pack);
                const Bytes sub = slice(aob, h.pack * PACK + h.at, 12);
                EXPECT_EQ(sub[0], 0xA0);
                EXPECT_EQ(sub[1], h.counter);
                EXPECT_EQ((sub[2] << 8) | sub[3], h.h);
                EXPECT_EQ(sub[6], 0x00);
                EXPECT_EQ(sub[7], l.quantisation);
                EXPECT_EQ(sub[8], l.frequency);
                EXPECT_EQ(sub[9], 0x00);
                EXPECT_EQ(sub[10], l.code);
                EXPECT_EQ(sub[11], 0x80);
            }
            EXPECT_EQ((aob[0x31 + 4] << 8) | aob[0x31 + 5], 1995 - l.first_payload - 1);
            EXPECT_EQ(unsigned((aob[PACK + 0x1C + 4] << 8) | aob[PACK + 0x1C + 5]), l.pointer1);
            EXPECT_EQ(pts_field(aob, PACK + 23), l.pts1);
            EXPECT_EQ(scr_field(aob, 5 * PACK + 4), l.scr5);
            // The audio of packs 0 and 1, behind their sub-headers.
            const Bytes pcm = pcm_le(named_samples(frames, l.channels, l.bits), l.bits);
            const Bytes order = dvd_units(pcm, l);
            const size_t first = static_cast<size_t>(l.first_payload), full = static_cast<size_t>(l.payload);
            EXPECT_EQ(slice(aob, 0x31 + 4 + static_cast<size_t>(heads[0].h), first), slice(order, 0, first));
            EXPECT_EQ(slice(aob, PACK + 0x1C + 4 + static_cast<size_t>(heads[1].h), full), slice(order, first, full));

            const Bytes ats = read_file(out + "/AUDIO_TS/ATS_01_0.IFO");
            EXPECT_EQ(slice(ats, 0x100, 5), (Bytes{0x00, 0x00, l.quantisation, l.frequency, l.code}));
            const Bytes pp = read_file(out + "/AUDIO_TS/AUDIO_PP.IFO");
            EXPECT_EQ(slice(pp, 0x10 + 17, 3), (Bytes{l.quantisation, l.frequency, l.code}));

            // Read back: the layout in the table of contents, and the track
            // as a WAVE_FORMAT_EXTENSIBLE file with the layout's mask.
            const std::string ex = dir.file("ex");
            const RunResult v = run_quorvel({out, "--against", in, "--extract", ex}, "quorvel-verify");
            ASSERT_EQ(v.status, 0) << v.out << v.err;
            char toc[96];
            std::snprintf(toc, sizeof toc, "    Track 01  %d-bit %6d Hz %s  ", l.bits, l.rate, l.name);
            EXPECT_NE(v.out.find(toc), std::string::npos) << v.out;
            const Bytes wav = read_file(ex + "/g1_t01.wav");
            ASSERT_GE(wav.size(), 68u);
            EXPECT_EQ(le32(wav, 16), 40u);                 // fmt size
            EXPECT_EQ(wav[20] | (wav[21] << 8), 0xFFFE);   // WAVE_FORMAT_EXTENSIBLE
            EXPECT_EQ(wav[22], l.channels);
            EXPECT_EQ(le32(wav, 40), l.mask);
            EXPECT_EQ(wav[44] | (wav[45] << 8), 1);        // PCM sub-format
            EXPECT_TRUE(wav_data(wav) == pcm);
        }
    }
}

// Two 3-channel tracks of one rate and depth in different layouts (2.1 from
// ffmpeg, 3.0 from sox) are two formats: the second starts a new stream
// (system header, SCR 0, counter 0) and a new title with its own format
// entry; two 3.0 tracks of one format join into one title.
TEST(Multichannel, LayoutChangeStartsANewStreamAndTitle)
{
    if (!have_tool("ffmpeg") || !have_tool("sox"))
        GTEST_SKIP() << "ffmpeg and sox needed";
    TempDir dir;
    std::string a;
    {
        TempDir da;
        ASSERT_TRUE(make_input(da, LAYOUTS[0], Maker::FFMPEG, 4411, &a));
        std::filesystem::copy_file(a, dir.file("a.wav"));
    }
    a = dir.file("a.wav");
    // The same samples as 3.0 (sox writes no mask for 3 channels), at
    // 16/44.1 like the 2.1 track: only the layout differs.
    const std::string c = dir.file("c.wav");
    ASSERT_EQ(run_program("sox", {a, "-c", "3", c, "remix", "1", "2", "3"}).status, 0);
    const RunResult q = run_quorvel({"-o", dir.file("out"), "-g", a, c, c});
    ASSERT_EQ(q.status, 0) << q.err;
    const Bytes ats = read_file(dir.file("out") + "/AUDIO_TS/ATS_01_0.IFO");
    EXPECT_EQ(slice(ats, 0x100, 5), (Bytes{0x00, 0x00, 0x00, 0x88, 4}));
    EXPECT_EQ(slice(ats, 0x110, 5), (Bytes{0x00, 0x00, 0x00, 0x88, 7}));
    EXPECT_EQ(ats[0x801], 2);  // two titles
    const RunResult v = run_quorvel({dir.file("out")}, "quorvel-verify");
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("  Title 1: 1 track,"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("  Title 2: 2 tracks,"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Hz 2.1  "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Hz 3.0  "), std::string::npos) << v.out;
    // The first stream: 4411 frames of 6 bytes, padded to 4412 (26472
    // bytes), take pack 0 (1980), 12 packs of 2004 (24048) and a last pack
    // of 444; the second stream starts at pack 14.
    const Bytes aob = read_file(dir.file("out") + "/AUDIO_TS/ATS_01_1.AOB");
    ASSERT_GE(aob.size(), 15 * PACK);
    EXPECT_EQ(slice(aob, 13 * PACK + 0x1C, 4), (Bytes{0xA0, 13, 0x00, 0x0A}));  // the last pack, H = 10
    EXPECT_EQ(slice(aob, 13 * PACK + 18, 2), (Bytes{0x01, 0xD2}));               // PES length 444 + 22
    EXPECT_EQ(slice(aob, 14 * PACK + 14, 4), (Bytes{0x00, 0x00, 0x01, 0xBB}));
    EXPECT_EQ(slice(aob, 14 * PACK + 4, 6), (Bytes{0x44, 0x00, 0x04, 0x00, 0x04, 0x01}));  // SCR 0
    EXPECT_EQ(slice(aob, 14 * PACK + 0x31, 2), (Bytes{0xA0, 0x00}));
    EXPECT_EQ(aob[14 * PACK + 0x31 + 10], 7);
}

// quorvel-verify holds every pack's sub-header against the title set's
// format: a damaged channel group byte or assignment code is named with its
// file and offset, and an input of another layout is not taken for the track.
TEST(Multichannel, VerifyNamesSubHeaderFaultsAndLayouts)
{
    if (!have_tool("ffmpeg") || !have_tool("sox"))
        GTEST_SKIP() << "ffmpeg and sox needed";
    TempDir dir;
    std::string in;
    ASSERT_TRUE(make_input(dir, LAYOUTS[4], Maker::FFMPEG, 4801, &in));
    const std::string out = dir.file("out");
    ASSERT_EQ(run_quorvel({"-o", out, "-g", in}).status, 0);
    const std::string aob = out + "/AUDIO_TS/ATS_01_1.AOB";
    const Bytes good = read_file(aob);
    const struct {
        size_t at;
        uint8_t value;
        const char* line;
    } cases[] = {
        {3 * PACK + 0x1C + 6, 0x10,
         "LPCM formats             FAILED: ATS_01_1.AOB at offset 6178 (pack 3): channel group byte 0x10, format "
         "entry 0 of ATS_01_0.IFO says 0x00"},
        {3 * PACK + 0x1C + 10, 12,
         "LPCM formats             FAILED: ATS_01_1.AOB at offset 6182 (pack 3): channel assignment 0x0C, format "
         "entry 0 of ATS_01_0.IFO says 0x14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Bytes bad = good;
        bad[c.at] = c.value;
        write_file(aob, bad);
        const RunResult v = run_quorvel({out}, "quorvel-verify");
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(lines_starting(v.out, "LPCM formats"), Strings{c.line}) << v.out;
    }
    // A 2.1 disc against the same samples as 3.0 (sox writes no mask for
    // three channels).
    TempDir d3;
    std::string two_one;
    ASSERT_TRUE(make_input(d3, LAYOUTS[0], Maker::FFMPEG, 4411, &two_one));
    const std::string three = d3.file("three.wav");
    ASSERT_EQ(run_program("sox", {two_one, three, "remix", "1", "2", "3"}).status, 0);
    const std::string out3 = d3.file("out");
    ASSERT_EQ(run_quorvel({"-o", out3, "-g", two_one}).status, 0);
    const RunResult v = run_quorvel({out3, "--against", three}, "quorvel-verify");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(lines_starting(v.out, "audio against inputs"),
              Strings{"audio against inputs     FAILED: track 1/01: " + three +
                      " is 16-bit 44100 Hz 3 ch (3.0), the disc holds 16-bit 44100 Hz 3 ch (2.1)"})
        << v.out;
}

// A surround set and a stereo set on one disc, mastered into an image and
// read back from it, every track against its input.
TEST(Multichannel, MasteredImageReadsBack)
{
    if (!have_tool("genisoimage") || !have_tool("ffmpeg"))
        GTEST_SKIP() << "genisoimage and ffmpeg needed";
    TempDir dir;
    std::string surround;
    ASSERT_TRUE(make_input(dir, LAYOUTS[4], Maker::FFMPEG, 9601, &surround));
    const std::string stereo = dir.file("stereo.wav");
    write_file(stereo, make_wav(16, 2, 44100, test_signal(4410, 2, 16)));
    const std::string out = dir.file("out"), image = dir.file("disc.iso");
    ASSERT_EQ(run_quorvel({"-o", out, "-g", surround, "-g", stereo}).status, 0);
    const RunResult m = run_quorvel({out, image}, "quorvel-image");
    ASSERT_EQ(m.status, 0) << m.err;
    const RunResult v = run_quorvel({image, "--against", surround, stereo}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Hz 5.1  "), std::string::npos) << v.out;
}

// Inputs DVD-Audio cannot carry, refused at probing with one "ERR: " line
// naming the file, its layout and format, and what would fit.
TEST(Multichannel, RefusedLayoutsAndFormats)
{
    if (!have_tool("ffmpeg") || !have_tool("sox"))
        GTEST_SKIP() << "ffmpeg and sox needed";
    const std::string carries =
        "DVD-Audio carries 1 to 6 channels as mono, stereo, 2.1, 3.0, L R S, 4.0, L R C S, 3.1, L R LFE S, 4.1, "
        "5.0, L R C LFE S or 5.1";
    const struct {
        const char* what;
        Strings make;  // a sox command making %s, or an ffmpeg command
        std::string refusal;
    } cases[] = {
        {"7.1",
         {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=0.05:r=48000", "-af",
          "pan=7.1|c0=c0", "-c:a", "pcm_s16le", "%s"},
         "WAV file with 8 channels in the layout FL FR FC LFE BL BR SL SR (channel mask 0x63F); DVD-Audio has no "
         "speaker for SL SR; " + carries},
        {"5.1 at 24 bits and 96 kHz",
         {"sox", "-n", "-r", "96000", "-b", "24", "-c", "6", "%s", "synth", "0.05", "sine", "300"},
         "WAV file of 5.1 audio at 24 bits and 96 kHz is 13.824 Mbit/s, above the 9.6 Mbit/s DVD-Audio allows; "
         "5.1 at 24 bits is allowed up to 48 kHz; at 96 kHz only at 16 bits (--convert lowers the rate)"},
        {"3 channels at 192 kHz",
         {"sox", "-n", "-r", "192000", "-b", "16", "-c", "3", "%s", "synth", "0.05", "sine", "300"},
         "WAV file of 3.0 audio at 192 kHz is not allowed: more than 2 channels only at 44.1, 48, 88.2 and 96 kHz "
         "(--convert lowers the rate)"},
        {"a mask with a speaker DVD-Audio has no place for",
         {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=0.05:r=48000", "-af",
          "pan=FL+FR+TC|c0=c0", "-c:a", "pcm_s16le", "%s"},
         "WAV file with 3 channels in the layout FL FR TC (channel mask 0x803); DVD-Audio has no speaker for TC; " +
             carries},
        {"known speakers that no code names together",
         {"ffmpeg", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "48000", "-ch_layout", "FL+FR+FC+BL", "-i",
          "/dev/zero", "-t", "0.05", "-c:a", "pcm_s16le", "%s"},
         "WAV file with 4 channels in the layout FL FR FC BL (channel mask 0x17); " + carries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string in = dir.file("in.wav");
        Strings args(c.make.begin() + 1, c.make.end());
        for (std::string& a : args)
            if (a == "%s")
                a = in;
        const RunResult m = run_program(c.make[0], args);
        ASSERT_EQ(m.status, 0) << m.err;
        const RunResult q = run_quorvel({"-o", dir.file("out"), "-g", in});
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(lines_starting(q.err, "ERR: "), Strings{"ERR: " + in + ": " + c.refusal});
        EXPECT_FALSE(file_exists(dir.file("out") + "/AUDIO_TS/ATS_01_1.AOB"));
    }
}

// VLC decodes the packs through its file audio output (its transcode path
// forces a speaker layout and zeroes the other channels), as float samples,
// exact for 16 and 24 bits, in its own channel order: L R Ls Rs S C LFE, the
// ones present. Every channel of every frame must be the input's; the same
// comparison with two channels exchanged must fail.
TEST(Multichannel, VlcDecodesEveryChannel)
{
    const bool root = geteuid() == 0;
    if (!have_tool("cvlc") || (root && !have_tool("setpriv")))
        GTEST_SKIP() << "cvlc (and setpriv when run as root) needed";
    const struct {
        const char* what;
        int bits, channels, rate;
        int64_t frames;
        std::vector<int> vlc_order;  // input channel of each of VLC's output channels
    } cases[] = {
        {"5.1, 24 bits, 48 kHz", 24, 6, 48000, 24001, {0, 1, 4, 5, 2, 3}},
        {"3.0, 16 bits, 96 kHz", 16, 3, 96000, 28800, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::permissions(dir.path, std::filesystem::perms::all);
        const std::vector<int32_t> samples = named_samples(c.frames, c.channels, c.bits);
        const std::string in = dir.file("in.wav");
        write_file(in, make_wav(c.bits, c.channels, c.rate, samples));
        const std::string out = dir.file("out");
        const RunResult q = run_quorvel({"-o", out, "-g", in});
        ASSERT_EQ(q.status, 0) << q.err;

        const std::string decoded = dir.file("decoded.wav");
        const RunResult v = run_cvlc(
            dir.path, {"-q", "-A", "afile", "--audiofile-format", "float32", "--audiofile-channels", "0",
                       "--audiofile-wav", "--no-audio-time-stretch", "--audio-replay-gain-mode", "none", "--gain",
                       "1", "--audio-resampler", "ugly", "--audiofile-file", decoded,
                       out + "/AUDIO_TS/ATS_01_1.AOB", "vlc://quit"});
        ASSERT_EQ(v.status, 0) << v.err;
        const Bytes wav = read_file(decoded);
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav[22], c.channels);
        EXPECT_EQ(le32(wav, 24), static_cast<uint32_t>(c.rate));
        const Bytes data = wav_data(wav);
        const int64_t stored = c.frames + c.frames % 2;  // an odd track ends on its last frame twice
        ASSERT_EQ(data.size(), static_cast<size_t>(stored * c.channels * 4));

        // Mismatches of VLC's channels against the input, as decoded and
        // with VLC's first two channels taken the other way round.
        auto mismatches = [&](bool swapped) {
            int64_t bad = 0;
            const double scale = std::ldexp(1.0, c.bits - 1);
            for (int64_t f = 0; f < stored; ++f) {
                const int64_t src = f < c.frames ? f : c.frames - 1;
                for (int k = 0; k < c.channels; ++k) {
                    const int kk = swapped && k < 2 ? 1 - k : k;
                    float x;
                    std::memcpy(&x, &data[static_cast<size_t>((f * c.channels + k) * 4)], 4);
                    const int32_t want = samples[static_cast<size_t>(src * c.channels +
                                                                     c.vlc_order[static_cast<size_t>(kk)])];
                    if (static_cast<double>(x) * scale != static_cast<double>(want))
                        ++bad;
                }
            }
            return bad;
        };
        EXPECT_EQ(mismatches(false), 0);
        EXPECT_EQ(mismatches(true), 2 * stored);
    }
}

}  // namespace
