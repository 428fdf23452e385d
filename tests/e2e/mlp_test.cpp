// End-to-end runs of `quorvel --mlp` on WAV files written by ffmpeg and FLAC
// files written by flac. The audio objects are judged by FFmpeg's own
// demuxer and decoder (`ffmpeg -i ATS_01_1.AOB`), sample for sample against
// the inputs, and by a walk of the packs and access units written here from
// the format (sub-stream 0xA1, H = 6, the access unit header and the major
// sync word), independent of quorvel's reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;
constexpr size_t PACK = 2048;

// Quiet "music": a tone per channel and a little noise, so that MLP
// compresses it well below the disc's rate at every format.
std::vector<int32_t> music(int64_t frames, int channels, int bits, int rate, uint32_t seed)
{
    std::vector<int32_t> s;
    s.reserve(static_cast<size_t>(frames * channels));
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    uint32_t noise = seed * 2654435761u + 1u;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double tone = std::sin(2.0 * M_PI * (220.0 + 97.0 * c + 13.0 * seed) * double(f) / rate);
            const int32_t dither = static_cast<int32_t>(noise >> 24) - 128;  // -128 .. 127
            s.push_back(static_cast<int32_t>(std::lround(0.5 * tone * full)) + (bits == 24 ? dither : dither / 64));
        }
    return s;
}

// Full-scale white noise: about 13.5 Mbit/s of MLP in 5.1 at 24/96.
std::vector<int32_t> white_noise(int64_t frames, int channels)
{
    std::vector<int32_t> s;
    uint32_t x = 12345;
    for (int64_t i = 0; i < frames * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        s.push_back(static_cast<int32_t>(x) >> 8);
    }
    return s;
}

bool run_ok(const std::string& tool, const Strings& args)
{
    const RunResult r = run_program(tool, args);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.status == 0;
}

// A WAV file written by ffmpeg in the layout `layout` (a channel mask for
// more than two channels), or a FLAC file flac made from it.
std::string make_input(const TempDir& dir, const std::string& name, const std::string& layout, int rate, int bits,
                       const std::vector<int32_t>& samples, bool flac)
{
    const std::string raw = dir.file(name + ".raw"), wav = dir.file(name + ".wav");
    write_file(raw, pcm_le(samples, bits));
    const std::string pcm = bits == 16 ? "s16le" : "s24le";
    if (!run_ok("ffmpeg", {"-loglevel", "error", "-y", "-f", pcm, "-ar", std::to_string(rate), "-ch_layout", layout,
                           "-i", raw, "-c:a", bits == 16 ? "pcm_s16le" : "pcm_s24le", wav}))
        return "";
    if (!flac)
        return wav;
    const std::string out = dir.file(name + ".flac");
    return run_ok("flac", {"-s", "-f", wav, "-o", out}) ? out : "";
}

// FFmpeg's decoding of an MLP program stream, as 32-bit samples. Its
// decoder warns of every check that fails (lossless check, CRCs, parity):
// there must be none, joins of pieces included.
std::vector<int32_t> ffmpeg_decode(const std::string& file)
{
    const RunResult r = run_program("ffmpeg", {"-loglevel", "warning", "-i", file, "-f", "s32le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << file;
    std::vector<int32_t> s(r.out.size() / 4);
    std::memcpy(s.data(), r.out.data(), s.size() * 4);
    return s;
}

// The walk of a group's packs: the MLP bytes in order, and per access unit
// where it starts, whether it opens with a major sync, its input timing.
struct Unit {
    size_t offset;
    int64_t pack;
    bool major;
    uint16_t timing;
};
struct Walk {
    Bytes stream;
    std::vector<int64_t> packstart;  // stream offset of each pack's first MLP byte
    std::vector<Unit> units;
    std::vector<int64_t> pts;        // each pack's PTS
    std::vector<int64_t> scr;
};

int64_t field_pts(const uint8_t* b)
{
    return (int64_t{(b[0] >> 1) & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) |
           (int64_t{b[3]} << 7) | (b[4] >> 1);
}

int64_t field_scr(const uint8_t* b)
{
    const int64_t base = (int64_t{(b[0] >> 3) & 7} << 30) | (int64_t{b[0] & 3} << 28) | (int64_t{b[1]} << 20) |
                         (int64_t{b[2] >> 3} << 15) | (int64_t{b[2] & 3} << 13) | (int64_t{b[3]} << 5) | (b[4] >> 3);
    return base * 300 + ((int64_t{b[4] & 3} << 7) | (b[5] >> 1));
}

Walk walk_packs(const Bytes& aob, size_t firstpack = 0, size_t endpack = SIZE_MAX)
{
    Walk w;
    for (size_t k = firstpack; k < aob.size() / PACK && k < endpack; ++k) {
        const uint8_t* p = &aob[k * PACK];
        size_t o = 14 + (p[13] & 7);
        w.scr.push_back(field_scr(p + 4));
        if (p[o + 3] == 0xBB)
            o += 18;
        EXPECT_EQ(p[o + 3], 0xBD) << "pack " << k;
        const size_t end = o + 6 + ((p[o + 4] << 8) | p[o + 5]);
        w.pts.push_back(field_pts(p + o + 9));
        const size_t sub = o + 9 + p[o + 8];
        EXPECT_EQ(p[sub], 0xA1) << "pack " << k;
        EXPECT_EQ((p[sub + 2] << 8) | p[sub + 3], 6) << "pack " << k;
        w.packstart.push_back(static_cast<int64_t>(w.stream.size()));
        // The first access unit pointer: from its own last byte.
        const unsigned pointer = (p[sub + 4] << 8) | p[sub + 5];
        if (pointer != 0)
            w.units.push_back({w.stream.size() + pointer - 5, static_cast<int64_t>(k - firstpack), false, 0});
        w.stream.insert(w.stream.end(), p + sub + 10, p + end);
    }
    // Every access unit from its length field; the pointers above must be
    // among their starts.
    std::vector<Unit> pointed = std::move(w.units);
    w.units.clear();
    for (size_t i = 0; i + 4 <= w.stream.size();) {
        const size_t length = ((w.stream[i] << 8 | w.stream[i + 1]) & 0xFFF) * 2;
        const int64_t pack =
            std::upper_bound(w.packstart.begin(), w.packstart.end(), static_cast<int64_t>(i)) - w.packstart.begin() - 1;
        const bool major = i + 8 <= w.stream.size() && w.stream[i + 4] == 0xF8 && w.stream[i + 5] == 0x72 &&
                           w.stream[i + 6] == 0x6F && w.stream[i + 7] == 0xBB;
        w.units.push_back({i, pack, major, static_cast<uint16_t>(w.stream[i + 2] << 8 | w.stream[i + 3])});
        EXPECT_GE(length, 4u);
        if (length < 4)
            break;
        i += length;
    }
    for (const Unit& u : pointed) {
        const bool found = std::any_of(w.units.begin(), w.units.end(), [&](const Unit& x) { return x.offset == u.offset; });
        EXPECT_TRUE(found) << "pointer of pack " << u.pack << " to no access unit start";
    }
    return w;
}

struct NavTrack {
    uint32_t firstpts, ptslength, firstsector, lastsector;
};

// Title 1's tracks from ATS_01_0.IFO (the title record at the pointer's offset).
std::vector<NavTrack> title_tracks(const Bytes& ifo, int title)
{
    auto be32 = [&](size_t at) { return uint32_t{ifo[at]} << 24 | uint32_t{ifo[at + 1]} << 16 | ifo[at + 2] << 8 | ifo[at + 3]; };
    const size_t record = 0x800 + be32(0x808 + 8 * static_cast<size_t>(title - 1) + 4);
    const int n = ifo[record + 2];
    std::vector<NavTrack> out;
    for (int s = 0; s < n; ++s) {
        const size_t te = record + 16 + 20 * static_cast<size_t>(s);
        const size_t se = record + 16 + 20 * static_cast<size_t>(n) + 12 * static_cast<size_t>(s);
        out.push_back({be32(te + 6), be32(te + 10), be32(se + 4), be32(se + 8)});
    }
    return out;
}

struct Case {
    const char* name;
    const char* layout;      // ffmpeg's name
    int channels, rate, bits;
    int64_t frames1, frames2;  // two tracks of one title, odd lengths
    bool flac;
    uint8_t entry[3];        // format entry bytes 2, 3, 4: as the encoder's major sync has them
};

// The format entries by hand: 24-bit words (2) and group 2 none (F); the
// rate nibble (0 48, 1 96, 2 192, 8 44.1, 9 88.2 kHz) and F; the encoder's
// assignment code (mono 0, stereo 1, 2.1 4, 5.0 9, 5.1 12).
const Case CASES[] = {
    {"5.1 24/96 WAV", "5.1", 6, 96000, 24, 96001, 48037, false, {0x2F, 0x1F, 12}},
    {"5.1 24/96 FLAC", "5.1", 6, 96000, 24, 70001, 33333, true, {0x2F, 0x1F, 12}},
    {"5.1 24/88.2", "5.1", 6, 88200, 24, 88203, 12345, false, {0x2F, 0x9F, 12}},
    {"5.0 24/96", "5.0", 5, 96000, 24, 50001, 40007, false, {0x2F, 0x1F, 9}},
    {"stereo 24/192", "stereo", 2, 192000, 24, 192013, 100001, false, {0x2F, 0x2F, 1}},
    {"stereo 16/44.1", "stereo", 2, 44100, 16, 44101, 22051, true, {0x2F, 0x8F, 1}},
    {"mono 24/48", "mono", 1, 48000, 24, 48007, 9999, false, {0x2F, 0x0F, 0}},
    {"2.1 24/96", "2.1", 3, 96000, 24, 30011, 30013, false, {0x2F, 0x1F, 4}},
};

class MlpFormats : public ::testing::TestWithParam<Case> {};

TEST_P(MlpFormats, DecodesBitExactWithAMajorSyncAtEachTrack)
{
    if (!have_tool("ffmpeg") || !have_tool("flac"))
        GTEST_SKIP() << "needs ffmpeg and flac";
    const Case& c = GetParam();
    TempDir dir;
    const std::vector<int32_t> s1 = music(c.frames1, c.channels, c.bits, c.rate, 1);
    const std::vector<int32_t> s2 = music(c.frames2, c.channels, c.bits, c.rate, 2);
    const std::string in1 = make_input(dir, "t1", c.layout, c.rate, c.bits, s1, c.flac);
    const std::string in2 = make_input(dir, "t2", c.layout, c.rate, c.bits, s2, c.flac);
    ASSERT_FALSE(in1.empty() || in2.empty());
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", in1, in2});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ats = dir.file("disc/AUDIO_TS/");

    // FFmpeg decodes the title to the inputs joined, then at most one access
    // unit of silence.
    const int unit = c.rate <= 48000 ? 40 : c.rate <= 96000 ? 80 : 160;
    const std::vector<int32_t> decoded = ffmpeg_decode(ats + "ATS_01_1.AOB");
    std::vector<int32_t> joined;
    for (const std::vector<int32_t>* s : {&s1, &s2})
        for (int32_t v : *s)
            joined.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - c.bits)));
    ASSERT_GE(decoded.size(), joined.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), decoded.begin()));
    EXPECT_LT(decoded.size() - joined.size(), static_cast<size_t>(unit * c.channels));
    EXPECT_TRUE(std::all_of(decoded.begin() + static_cast<long>(joined.size()), decoded.end(), [](int32_t v) { return v == 0; }));

    // The title set: MLP's coding byte and the stream's own codes.
    const Bytes ifo = read_file(ats + "ATS_01_0.IFO");
    EXPECT_EQ(ifo[0x100], 0x01);
    EXPECT_EQ(Bytes(ifo.begin() + 0x102, ifo.begin() + 0x105), Bytes(c.entry, c.entry + 3));

    // Each track: a major sync in its first sector, opening the access unit
    // that holds its first sample; its first sample's PTS; the pack holding
    // the end of its last access unit. Input timing runs on.
    const Bytes aob = read_file(ats + "ATS_01_1.AOB");
    const Walk w = walk_packs(aob);
    const std::vector<NavTrack> nav = title_tracks(ifo, 1);
    ASSERT_EQ(nav.size(), 2u);
    const int64_t starts[3] = {0, c.frames1, c.frames1 + c.frames2};
    for (int t = 0; t < 2; ++t) {
        const size_t first_unit = static_cast<size_t>(starts[t] / unit);
        EXPECT_TRUE(w.units[first_unit].major) << "track " << t + 1;
        EXPECT_EQ(w.units[first_unit].pack, nav[t].firstsector) << "track " << t + 1;
        EXPECT_EQ(nav[t].firstpts, 585 + starts[t] * 90000 / c.rate) << "track " << t + 1;
        EXPECT_EQ(nav[t].ptslength, (starts[t + 1] - starts[t]) * 90000 / c.rate) << "track " << t + 1;
        const size_t last = static_cast<size_t>((starts[t + 1] - 1) / unit);
        const size_t last_end = last + 1 < w.units.size() ? w.units[last + 1].offset - 1 : w.stream.size() - 1;
        const int64_t last_pack =
            std::upper_bound(w.packstart.begin(), w.packstart.end(), static_cast<int64_t>(last_end)) - w.packstart.begin() - 1;
        EXPECT_EQ(nav[t].lastsector, last_pack) << "track " << t + 1;
    }
    EXPECT_EQ(w.units.size(), static_cast<size_t>((starts[2] + unit - 1) / unit));
    for (size_t i = 1; i < w.units.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(w.units[i].timing - w.units[i - 1].timing), unit) << "unit " << i;
    // Packs: PTS of the first unit starting in each, SCR at least one pack
    // time (10.08 Mbit/s) after the one before.
    EXPECT_EQ(w.pts[0], 585);
    EXPECT_EQ(w.scr[0], 0);
    for (size_t k = 1; k < w.scr.size(); ++k)
        ASSERT_GE(w.scr[k] - w.scr[k - 1], 43885) << "pack " << k;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MlpFormats, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// A title is encoded in pieces; joined, they are byte for byte the stream
// one encode of the whole input gives (FFmpeg's own, through its command
// line): the pieces' timing, restart headers and checks are made right.
TEST(Mlp, PiecesJoinToOneEncode)
{
    if (!have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    const std::string in = make_input(dir, "long", "5.1", 96000, 24, music(3 * 81920 + 12345, 6, 24, 96000, 11), false);
    ASSERT_FALSE(in.empty());
    ASSERT_TRUE(run_ok("ffmpeg", {"-loglevel", "error", "-i", in, "-c:a", "mlp", "-strict", "-2", "-f", "mlp",
                                  dir.file("one.mlp")}));
    for (const char* jobs : {"1", "8"}) {
        const std::string out = dir.file(std::string("disc") + jobs);
        const RunResult r = run_quorvel({"--mlp", "--jobs", jobs, "-o", out, "-g", in});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(walk_packs(read_file(out + "/AUDIO_TS/ATS_01_1.AOB")).stream == read_file(dir.file("one.mlp")))
            << "--jobs " << jobs;
    }
}

TEST(Mlp, JobsDoNotChangeTheOutput)
{
    if (!have_tool("ffmpeg") || !have_tool("flac"))
        GTEST_SKIP() << "needs ffmpeg and flac";
    TempDir dir;
    const std::string a = make_input(dir, "a", "5.1", 96000, 24, music(200001, 6, 24, 96000, 3), true);
    const std::string b = make_input(dir, "b", "5.1", 96000, 24, music(50003, 6, 24, 96000, 4), false);
    ASSERT_FALSE(a.empty() || b.empty());
    const RunResult one = run_quorvel({"--mlp", "--jobs", "1", "-o", dir.file("one"), "-g", a, b});
    const RunResult eight = run_quorvel({"--mlp", "--jobs", "8", "-o", dir.file("eight"), "-g", a, b});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(eight.status, 0) << eight.err;
    EXPECT_EQ(one.err, eight.err);
    for (const char* f : {"ATS_01_1.AOB", "ATS_01_0.IFO", "AUDIO_TS.IFO", "AUDIO_PP.IFO"})
        EXPECT_EQ(read_file(dir.file(std::string("one/AUDIO_TS/") + f)),
                  read_file(dir.file(std::string("eight/AUDIO_TS/") + f)))
            << f;
}

// A change of format inside a group: two titles, two format entries, the
// second stream with its own system header, SCR 0 and PTS 585; each stream
// decodes on its own.
TEST(Mlp, FormatChangeStartsANewStream)
{
    if (!have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    const std::vector<int32_t> s1 = music(96011, 2, 24, 192000, 5);
    const std::vector<int32_t> s2 = music(48013, 6, 24, 96000, 6);
    const std::string a = make_input(dir, "a", "stereo", 192000, 24, s1, false);
    const std::string b = make_input(dir, "b", "5.1", 96000, 24, s2, false);
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes ifo = read_file(dir.file("disc/AUDIO_TS/ATS_01_0.IFO"));
    EXPECT_EQ(ifo[0x800 + 1], 2);  // titles
    EXPECT_EQ(Bytes(ifo.begin() + 0x100, ifo.begin() + 0x105), (Bytes{0x01, 0x00, 0x2F, 0x2F, 0x01}));
    EXPECT_EQ(Bytes(ifo.begin() + 0x110, ifo.begin() + 0x115), (Bytes{0x01, 0x00, 0x2F, 0x1F, 0x0C}));
    const uint32_t second = title_tracks(ifo, 2)[0].firstsector;
    const Bytes aob = read_file(dir.file("disc/AUDIO_TS/ATS_01_1.AOB"));
    ASSERT_GT(aob.size(), size_t{second} * PACK);
    EXPECT_EQ(aob[second * PACK + 17], 0xBB);  // system header
    const Walk w2 = walk_packs(aob, second);
    EXPECT_EQ(w2.scr[0], 0);
    EXPECT_EQ(w2.pts[0], 585);
    EXPECT_TRUE(w2.units[0].major);

    const std::string part1 = dir.file("p1.aob"), part2 = dir.file("p2.aob");
    write_file(part1, Bytes(aob.begin(), aob.begin() + static_cast<long>(second * PACK)));
    write_file(part2, Bytes(aob.begin() + static_cast<long>(second * PACK), aob.end()));
    for (const auto& [file, input, bits] : {std::tuple{part1, &s1, 24}, std::tuple{part2, &s2, 24}}) {
        const std::vector<int32_t> d = ffmpeg_decode(file);
        ASSERT_GE(d.size(), input->size());
        for (size_t i = 0; i < input->size(); ++i)
            ASSERT_EQ(d[i], static_cast<int32_t>(static_cast<uint32_t>((*input)[i]) << (32 - bits))) << file << " " << i;
    }
}

// 16-bit inputs are coded as 24-bit MLP: a 16-bit and a 24-bit track of one
// rate and layout form one title and one stream, decoded exactly.
TEST(Mlp, SixteenAndTwentyFourBitTracksShareATitle)
{
    if (!have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    const std::vector<int32_t> s16 = music(24011, 2, 16, 96000, 16), s24 = music(30007, 2, 24, 96000, 17);
    write_file(dir.file("a.wav"), make_wav(16, 2, 96000, s16));
    write_file(dir.file("b.wav"), make_wav(24, 2, 96000, s24));
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", dir.file("a.wav"), dir.file("b.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes ifo = read_file(dir.file("disc/AUDIO_TS/ATS_01_0.IFO"));
    EXPECT_EQ(ifo[0x801], 1);  // one title
    EXPECT_EQ(Bytes(ifo.begin() + 0x100, ifo.begin() + 0x105), (Bytes{0x01, 0x00, 0x2F, 0x1F, 0x01}));
    const std::vector<int32_t> d = ffmpeg_decode(dir.file("disc/AUDIO_TS/ATS_01_1.AOB"));
    ASSERT_GE(d.size(), s16.size() + s24.size());
    for (size_t i = 0; i < s16.size(); ++i)
        ASSERT_EQ(d[i], static_cast<int32_t>(static_cast<uint32_t>(s16[i]) << 16)) << i;
    for (size_t i = 0; i < s24.size(); ++i)
        ASSERT_EQ(d[s16.size() + i], static_cast<int32_t>(static_cast<uint32_t>(s24[i]) << 8)) << i;
}

TEST(Mlp, TitleAboveTheDiscRateIsRefusedAndNothingStays)
{
    TempDir dir;
    const std::string quiet = dir.file("quiet.wav"), noise = dir.file("noise.wav");
    write_file(quiet, make_wav(24, 6, 96000, music(96000, 6, 24, 96000, 7)));
    write_file(noise, make_wav(24, 6, 96000, white_noise(96000, 6)));
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", quiet, noise});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> err = lines_starting(r.err, "ERR: ");
    ASSERT_FALSE(err.empty()) << r.err;
    // The first window over the ceiling holds the noise's first access unit.
    EXPECT_TRUE(line_matches(err[0], with_file("ERR: %s: MLP needs *", noise))) << err[0];
    EXPECT_NE(err[0].find(" at 0:00:00.00, more than the disc's 9.6 Mbit/s"), std::string::npos) << err[0];
    const std::string ats = dir.file("disc/AUDIO_TS");
    EXPECT_TRUE(!std::filesystem::exists(ats) || std::filesystem::is_empty(ats));

    // White noise alone: about 13.5 Mbit/s.
    const RunResult alone = run_quorvel({"--mlp", "-o", dir.file("disc2"), "-g", noise});
    const std::vector<std::string> err2 = lines_starting(alone.err, "ERR: ");
    ASSERT_FALSE(err2.empty());
    const double rate = std::atof(err2[0].substr(err2[0].find("needs ") + 6).c_str());
    EXPECT_GT(rate, 12.5);
    EXPECT_LT(rate, 15.0);
}

// Full-scale white noise as bytes (little-endian 3-byte samples, so any
// bytes will do): MLP cannot compress it, and stereo 24/192 of it runs at
// about 9.4 Mbit/s, just within the disc's 9.6, the most stream for the
// least encoding.
struct Noise {
    uint64_t x;
    explicit Noise(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull | 1) {}
    void fill(uint8_t* b, size_t n)
    {
        for (size_t i = 0; i < n; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(b + i, &x, std::min<size_t>(8, n - i));
        }
    }
};
constexpr size_t CHUNK = size_t{1} << 20;  // a multiple of 8

std::string noise_wav(const TempDir& dir, const std::string& name, int64_t frames, uint64_t seed)
{
    const std::string path = dir.file(name);
    const uint64_t bytes = static_cast<uint64_t>(frames) * 6;
    const Bytes head = make_wav_raw(24, 2, 192000, static_cast<uint32_t>(bytes), {});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "";
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    Noise noise(seed);
    Bytes chunk(CHUNK);
    for (uint64_t done = 0; done < bytes && ok;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, bytes - done));
        noise.fill(chunk.data(), n);
        ok = std::fwrite(chunk.data(), 1, n, f) == n;
        done += n;
    }
    return std::fclose(f) == 0 && ok ? path : "";
}

// More than 524287 packs of MLP: the first audio object stops one pack
// short of 1 GiB and the stream runs on into the second, whose first pack
// is an ordinary one (no system header) with the SCR, PTS, continuity
// counter and first access unit pointer of the pack that follows. Every
// pack of the two files is walked here as one stream; FFmpeg decodes the
// files joined to the inputs, and quorvel-verify compares them too. About
// 15 minutes of audio, authored once with eight threads (the --jobs
// comparisons are made on shorter titles above).
TEST(Mlp, TitleOverTheSplitRunsOnIntoTheSecondFile)
{
    if (!have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    // Track 1 fills about 526 000 packs, so track 2 starts in the second file.
    constexpr int64_t frames[2] = {900 * 192000 + 7, 10 * 192000 + 101};
    const std::string in1 = noise_wav(dir, "t1.wav", frames[0], 1), in2 = noise_wav(dir, "t2.wav", frames[1], 2);
    ASSERT_FALSE(in1.empty() || in2.empty());
    const std::string disc = dir.file("disc"), ats = disc + "/AUDIO_TS/";
    const RunResult r = run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel",
                                    {"--mlp", "--jobs", "8", "-o", disc, "-g", in1, in2});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string aob1 = ats + "ATS_01_1.AOB", aob2 = ats + "ATS_01_2.AOB";
    ASSERT_EQ(file_size(aob1), int64_t{524287} * 2048);
    ASSERT_TRUE(file_exists(aob2));
    EXPECT_FALSE(file_exists(ats + "ATS_01_3.AOB"));
    ASSERT_EQ(file_size(aob2) % 2048, 0);
    int64_t setbytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(ats))
        setbytes += static_cast<int64_t>(e.file_size());
    EXPECT_NE(r.err.find("the set holds " + std::to_string(setbytes) + " bytes"), std::string::npos) << r.err;

    // The walk: each pack's fields, and the start of every access unit
    // (from the length in its header) in the stream of MLP bytes.
    constexpr int unit = 160, unit_ticks = 75;  // 160 frames at 192 kHz: 75 ticks of 90 kHz
    std::vector<int64_t> packstart;             // stream offset of each pack's first MLP byte
    std::vector<int64_t> unitstart;
    std::vector<bool> major;
    Bytes held;                                  // the stream from offset `heldstart`
    int64_t heldstart = 0, next = 0, size = 0;  // `next`: the next unit's start
    int64_t lastscr = 0;
    uint16_t lasttiming = 0;
    int64_t k = 0;
    for (const std::string& file : {aob1, aob2}) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
        ASSERT_TRUE(f);
        Bytes batch(512 * PACK);
        for (size_t got; (got = std::fread(batch.data(), 1, batch.size(), f.get())) > 0;) {
            ASSERT_EQ(got % PACK, 0u);
            for (size_t at = 0; at < got; at += PACK, ++k) {
                const uint8_t* p = &batch[at];
                SCOPED_TRACE("pack " + std::to_string(k));
                ASSERT_EQ(Bytes(p, p + 4), (Bytes{0, 0, 1, 0xBA}));
                size_t o = 14 + (p[13] & 7);
                ASSERT_EQ(p[o + 3] == 0xBB, k == 0) << "a system header in the stream's first pack only";
                if (k == 0)
                    o += 18;
                ASSERT_EQ(Bytes(p + o, p + o + 4), (Bytes{0, 0, 1, 0xBD}));
                const int64_t scr = field_scr(p + 4);
                ASSERT_TRUE(k == 0 ? scr == 0 : scr - lastscr >= 43885) << scr << " after " << lastscr;
                lastscr = scr;
                const size_t end = o + 6 + ((p[o + 4] << 8) | p[o + 5]);
                const size_t sub = o + 9 + p[o + 8];
                ASSERT_EQ(Bytes(p + sub, p + sub + 4), (Bytes{0xA1, static_cast<uint8_t>(k % 32), 0, 6}));
                ASSERT_EQ(Bytes(p + sub + 6, p + sub + 10), Bytes(4, 0));
                packstart.push_back(size);
                held.insert(held.end(), p + sub + 10, p + end);
                size += static_cast<int64_t>(end - sub - 10);
                const size_t known = unitstart.size();
                for (; next + 8 <= size; next += ((held[static_cast<size_t>(next - heldstart)] << 8 |
                                                   held[static_cast<size_t>(next - heldstart) + 1]) & 0xFFF) * 2) {
                    const uint8_t* u = &held[static_cast<size_t>(next - heldstart)];
                    const uint16_t timing = static_cast<uint16_t>(u[2] << 8 | u[3]);
                    ASSERT_TRUE(unitstart.empty() || static_cast<uint16_t>(timing - lasttiming) == unit)
                        << "input timing " << timing << " after " << lasttiming;
                    lasttiming = timing;
                    ASSERT_GE((u[0] << 8 | u[1]) & 0xFFF, 2);
                    unitstart.push_back(next);
                    major.push_back(u[4] == 0xF8 && u[5] == 0x72 && u[6] == 0x6F && u[7] == 0xBB);
                }
                // The first unit starting at or after the pack's first byte:
                // the pointer's (when it starts in the pack) and the PTS's.
                size_t first = known;
                while (first < unitstart.size() && unitstart[first] < packstart.back())
                    ++first;
                const int64_t firststart = first < unitstart.size() ? unitstart[first] : next;
                const unsigned pointer = (p[sub + 4] << 8) | p[sub + 5];
                EXPECT_EQ(pointer, firststart < size ? firststart - packstart.back() + 5 : 0);
                EXPECT_EQ(field_pts(p + o + 9), 585 + unit_ticks * static_cast<int64_t>(first));
                const int64_t keep = std::min(next, size);
                held.erase(held.begin(), held.begin() + (keep - heldstart));
                heldstart = keep;
            }
        }
    }
    EXPECT_EQ(next, size);
    EXPECT_EQ(static_cast<int64_t>(unitstart.size()), (frames[0] + frames[1] + unit - 1) / unit);
    auto pack_of = [&](int64_t offset) {
        return std::upper_bound(packstart.begin(), packstart.end(), offset) - packstart.begin() - 1;
    };

    // The tracks: each opens with a major sync in its first sector, the
    // second's in the second file; the last sector holds the end of the
    // track's last access unit.
    const std::vector<NavTrack> nav = title_tracks(read_file(ats + "ATS_01_0.IFO"), 1);
    ASSERT_EQ(nav.size(), 2u);
    const int64_t starts[3] = {0, frames[0], frames[0] + frames[1]};
    for (size_t t = 0; t < 2; ++t) {
        const size_t firstunit = static_cast<size_t>(starts[t] / unit), lastunit = static_cast<size_t>((starts[t + 1] - 1) / unit);
        EXPECT_TRUE(major[firstunit]) << "track " << t + 1;
        EXPECT_EQ(nav[t].firstsector, pack_of(unitstart[firstunit])) << "track " << t + 1;
        EXPECT_EQ(nav[t].lastsector, pack_of(lastunit + 1 < unitstart.size() ? unitstart[lastunit + 1] - 1 : size - 1))
            << "track " << t + 1;
        EXPECT_EQ(nav[t].firstpts, 585 + starts[t] * 90000 / 192000) << "track " << t + 1;
        EXPECT_EQ(nav[t].ptslength, (starts[t + 1] - starts[t]) * 90000 / 192000) << "track " << t + 1;
    }
    EXPECT_GT(nav[1].firstsector, 524287u);

    // FFmpeg's decoding of the two files joined: the inputs' bytes, then at
    // most one access unit of silence.
    const std::string decoded = dir.file("decoded.raw");
    const RunResult d = run_program("ffmpeg", {"-loglevel", "warning", "-i", "concat:" + aob1 + "|" + aob2, "-f",
                                               "s24le", decoded});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(decoded.c_str(), "rb"), std::fclose);
        ASSERT_TRUE(f);
        Bytes want(CHUNK), got(CHUNK);
        for (size_t t = 0; t < 2; ++t) {
            Noise noise(t + 1);
            const uint64_t bytes = static_cast<uint64_t>(frames[t]) * 6;
            for (uint64_t done = 0; done < bytes;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, bytes - done));
                noise.fill(want.data(), n);
                ASSERT_EQ(std::fread(got.data(), 1, n, f.get()), n) << "track " << t + 1 << " ends early";
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(n), got.begin()))
                    << "track " << t + 1 << " differs in its bytes " << done << " to " << done + n;
                done += n;
            }
        }
        const size_t tail = std::fread(got.data(), 1, got.size(), f.get());
        EXPECT_LT(tail, size_t{unit} * 6);
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<long>(tail), [](uint8_t b) { return b == 0; }));
    }
    std::filesystem::remove(decoded);

    const RunResult v = run_quorvel({disc, "--against", in1, in2}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Group 1: " + std::to_string(k) + " packs in 2 audio object files"), std::string::npos) << v.out;
}

// The video zone of an MLP disc carries the same music as LPCM (the
// automatic read-back checks its titles and chapters).
TEST(Mlp, VideoZoneTakesTheSameAudio)
{
    if (!have_tool("ffmpeg") || !have_tool("dvdauthor") || !have_tool("mplex"))
        GTEST_SKIP() << "needs ffmpeg, dvdauthor and mplex";
    TempDir dir;
    const std::string a = make_input(dir, "a", "5.1", 96000, 24, music(48001, 6, 24, 96000, 12), false);
    const std::string b = make_input(dir, "b", "5.1", 96000, 24, music(24003, 6, 24, 96000, 13), false);
    const RunResult r = run_quorvel({"--mlp", "--video-zone", "-o", dir.file("disc"), "-g", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("disc/AUDIO_TS/ATS_01_0.IFO"))[0x100], 0x01);
    EXPECT_TRUE(file_exists(dir.file("disc/VIDEO_TS/VTS_01_1.VOB")));
}

// quorvel-verify --against passes a set as written and names the first
// sample that differs once one byte of an access unit's audio data has
// changed (its checks do not see it: the audio does).
TEST(Mlp, VerifyFindsOneChangedByte)
{
    TempDir dir;
    const std::string in = dir.file("in.wav");
    write_file(in, make_wav(24, 6, 96000, music(40001, 6, 24, 96000, 14)));
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", in});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string aob = dir.file("disc/AUDIO_TS/ATS_01_1.AOB");
    Bytes bytes = read_file(aob);
    ASSERT_GT(bytes.size(), 21 * PACK);
    bytes[20 * PACK + 1500] ^= 0x10;  // inside the MLP bytes of pack 20
    write_file(aob, bytes);
    const RunResult v = run_quorvel({dir.file("disc"), "--against", in}, "quorvel-verify");
    EXPECT_EQ(v.status, 1) << v.out;
    EXPECT_NE(v.out.find("audio against inputs     FAILED: group 1 track 1: sample frame "), std::string::npos) << v.out;
}

// The encoder's streams of 15 access units or fewer do not decode: such a
// title is refused before anything is written.
TEST(Mlp, TitleTooShortForTheEncoderIsRefused)
{
    TempDir dir;
    const std::string in = dir.file("short.wav");
    write_file(in, make_wav(16, 2, 44100, music(600, 2, 16, 44100, 15)));
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", in});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR: " + in + ": a title of 600 sample frames is too short for MLP: the encoder needs more "
                         "than 600 (15 access units, 13.6 ms)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir.file("disc/AUDIO_TS/ATS_01_1.AOB")));
}

// L R LFE Ls Rs (code 6) is a layout MLP cannot code: at 16/48 the group
// stays LPCM, at 24/96 (13.8 Mbit/s of LPCM) it is refused naming the layout.
TEST(Mlp, LayoutsTheEncoderCannotWriteStayLpcmOrAreRefused)
{
    if (!have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempDir dir;
    const std::string lpcm = make_input(dir, "a", "FL+FR+LFE+BL+BR", 48000, 16, music(4801, 5, 16, 48000, 8), false);
    const std::string other = make_input(dir, "b", "5.1", 48000, 16, music(4801, 6, 16, 48000, 9), false);
    const RunResult r = run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", lpcm, other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: " + lpcm + ": MLP cannot code the layout 4.1; the track stays LPCM"), std::string::npos)
        << r.err;
    const Bytes ifo = read_file(dir.file("disc/AUDIO_TS/ATS_01_0.IFO"));
    EXPECT_EQ(Bytes(ifo.begin() + 0x100, ifo.begin() + 0x105), (Bytes{0x00, 0x00, 0x00, 0x00, 0x06}));
    EXPECT_EQ(Bytes(ifo.begin() + 0x110, ifo.begin() + 0x115), (Bytes{0x00, 0x00, 0x00, 0x00, 0x14}));

    const std::string big = make_input(dir, "c", "FL+FR+LFE+BL+BR", 96000, 24, music(960, 5, 24, 96000, 10), false);
    const RunResult refused = run_quorvel({"--mlp", "-o", dir.file("disc2"), "-g", big});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ERR: " + big + ": WAV file in the layout 4.1, which MLP cannot code; as LPCM, "),
              std::string::npos)
        << refused.err;
}

}  // namespace
