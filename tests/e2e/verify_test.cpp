// quorvel-verify on discs that quorvel authored from generated inputs: the
// table of contents and checks of a sound disc, the round trip against the
// inputs and through extracted WAV files, and a table of damaged file sets,
// each fault named with its file and offset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Group 1: a (2501 frames) and b (2500 frames) of 16-bit stereo at 44100 Hz
// share a stream of 20004 bytes, padded to 20008 (an even number of frames):
// packs 0-10, a ending in pack 5, b from pack 6 (first PTS 585 + 11984 *
// 90000 / 176400 = 6699). Then c, 3001 frames of 24-bit stereo at 96000 Hz
// from FLAC, padded to 3002 frames = 18012 bytes = 1980 + 8 * 2004: packs
// 11-19. Group 2: d, 1001 samples of 24-bit mono at 48000 Hz, completed to
// 3006 bytes: packs 0 (1980 bytes) and 1 (1026).
struct Fixture {
    TempDir dir;
    std::string out = dir.file("disc");
    std::string a = dir.file("a.wav"), b = dir.file("b.wav"), c = dir.file("c.flac"), d = dir.file("d.wav");
    std::vector<int32_t> sa = test_signal(2501, 2, 16, 1), sb = test_signal(2500, 2, 16, 2),
                         sc = test_signal(3001, 2, 24, 3), sd = test_signal(1001, 1, 24, 4);

    explicit Fixture(const Strings& extra = {})
    {
        write_file(a, make_wav(16, 2, 44100, sa));
        write_file(b, make_wav(16, 2, 44100, sb));
        write_flac(c, 24, 2, 96000, sc);
        write_file(d, make_wav(24, 1, 48000, sd));
        Strings args = {"-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-g", a, b, c, "-g", d});
        RunResult r = run_quorvel(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string audio_ts(const std::string& name) const { return out + "/AUDIO_TS/" + name; }
    Strings inputs() const { return {a, b, c, d}; }
};

RunResult verify(const Strings& args) { return run_quorvel(args, "quorvel-verify"); }

Strings against(const Fixture& f, Strings inputs)
{
    Strings args = {f.out, "--against"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
}

TEST(Verify, SoundDiscContentsAndChecks)
{
    Fixture f({"-pp", "1000"});
    RunResult r = verify({f.out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.out, "Group"),
              (Strings{"Group 1: 20 packs in 1 audio object file", "Group 2: 2 packs in 1 audio object file"}));
    // Durations in hundredths: 5104, 5102, 3002 * 90000 / 96000 = 2814 and
    // 1001 * 90000 / 48000 = 1876 ticks.
    EXPECT_EQ(lines_starting(r.out, "  "),
              (Strings{"  Title 1: 2 tracks, 0:00:00.11",
                       "    Track 01  16-bit  44100 Hz stereo  0:00:00.05  sectors 0-5  first PTS 585",
                       "    Track 02  16-bit  44100 Hz stereo  0:00:00.05  sectors 6-10  first PTS 6699",
                       "  Title 2: 1 track, 0:00:00.03",
                       "    Track 03  24-bit  96000 Hz stereo  0:00:00.03  sectors 11-19  first PTS 585",
                       "  Title 1: 1 track, 0:00:00.02",
                       "    Track 01  24-bit  48000 Hz mono    0:00:00.02  sectors 0-1  first PTS 585"}));
    const std::string checks = r.out.substr(r.out.find("\n\n") + 2);
    EXPECT_EQ(checks,
              "file sizes               OK\n"
              "pack structure           OK\n"
              "streams and timestamps   OK\n"
              "LPCM formats             OK\n"
              "sector ranges            OK\n"
              "title sets               OK\n"
              "AUDIO_TS.IFO             OK\n"
              "AUDIO_PP.IFO             OK (-pp 1000)\n"
              "backups                  OK\n"
              "9 checks passed, 0 failed\n");
}

// The data chunk of a WAV file the verifier wrote, after checking its
// canonical header.
Bytes wav_data(const std::string& path, int bits, int channels, int rate)
{
    Bytes w = read_file(path);
    EXPECT_GE(w.size(), 44u) << path;
    if (w.size() < 44)
        return {};
    Bytes data(w.begin() + 44, w.end());
    EXPECT_EQ(w, make_wav_raw(bits, channels, static_cast<uint32_t>(rate), static_cast<uint32_t>(data.size()), data))
        << path;
    return data;
}

TEST(Verify, RoundTripAgainstInputsAndThroughExtractedFiles)
{
    Fixture f;
    std::string x = f.dir.file("x"), y = f.dir.file("y");
    Strings args = against(f, f.inputs());
    args.insert(args.end(), {"--extract", x});
    RunResult r = verify(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.out, "audio against inputs"), Strings{"audio against inputs     OK"});
    EXPECT_EQ(lines_starting(r.out, "10 checks"), Strings{"10 checks passed, 0 failed"});
    // With the inputs at hand, every file holds exactly the input's frames:
    // no padding frame of the stream, the 24-bit stereo track or the mono one.
    EXPECT_EQ(wav_data(x + "/g1_t01.wav", 16, 2, 44100), pcm_le(f.sa, 16));
    EXPECT_EQ(wav_data(x + "/g1_t02.wav", 16, 2, 44100), pcm_le(f.sb, 16));
    EXPECT_EQ(wav_data(x + "/g1_t03.wav", 24, 2, 96000), pcm_le(f.sc, 24));
    EXPECT_EQ(wav_data(x + "/g2_t01.wav", 24, 1, 48000), pcm_le(f.sd, 24));

    // Without them, the PTS lengths decide: they count the padding frame of
    // an odd 24-bit stereo track (it stays), not that of the 16-bit stream
    // or the completion of the mono track.
    r = verify({f.out, "--extract", y});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(wav_data(y + "/g1_t01.wav", 16, 2, 44100), pcm_le(f.sa, 16));
    EXPECT_EQ(wav_data(y + "/g1_t02.wav", 16, 2, 44100), pcm_le(f.sb, 16));
    std::vector<int32_t> padded = f.sc;
    padded.insert(padded.end(), f.sc.end() - 2, f.sc.end());
    EXPECT_EQ(wav_data(y + "/g1_t03.wav", 24, 2, 96000), pcm_le(padded, 24));
    EXPECT_EQ(wav_data(y + "/g2_t01.wav", 24, 1, 48000), pcm_le(f.sd, 24));
}

// A link where an extracted file goes is refused, never written through.
TEST(Verify, ExtractedFileThatCannotBeWrittenEndsTheRun)
{
    Fixture f;
    const std::string x = f.dir.file("x");
    std::filesystem::create_directory(x);
    std::filesystem::create_symlink("/dev/full", x + "/g1_t02.wav");
    RunResult r = verify({f.out, "--extract", x});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{"ERR: " + x + "/g1_t02.wav is a symbolic link; output files are never written through links"})
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(x + "/g1_t03.wav"));
}

// The inputs are decoded ahead of the comparison: an input found damaged at
// its end (its MD5 signature, checked after its last frame) ends the run
// with its reader's message alone, once the audio before it has been
// compared, as a reading in one pass does; so does a damaged second track
// after the first has passed.
TEST(Verify, InputFoundDamagedWhileComparedEndsTheRun)
{
    TempDir dir;
    const std::string good = dir.file("good.flac"), bad = dir.file("bad.flac"), first = dir.file("first.wav");
    const std::vector<int32_t> samples = test_signal(40000, 2, 16, 5);  // 160000 bytes: several reads
    write_flac(good, 16, 2, 44100, samples);
    write_file(first, make_wav(16, 2, 44100, test_signal(30000, 2, 16, 6)));
    Bytes b = read_file(good);
    b[26] ^= 0xFF;  // the first byte of STREAMINFO's MD5 signature (4 + 4 + 18)
    write_file(bad, b);
    for (const Strings& tracks : {Strings{good}, Strings{first, good}}) {
        const std::string out = dir.file("disc" + std::to_string(tracks.size()));
        Strings args = {"-o", out, "-g"};
        args.insert(args.end(), tracks.begin(), tracks.end());
        ASSERT_EQ(run_quorvel(args).status, 0);
        Strings inputs = tracks;
        inputs.back() = bad;
        args = {out, "--against"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult r = verify(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err, "ERR: " + bad + " is damaged: its audio does not match the MD5 signature in its header\n");
        EXPECT_EQ(lines_starting(r.out, "audio against inputs"), Strings{}) << r.out;
    }
}

void flip(const std::string& path, size_t offset, uint8_t value)
{
    Bytes b = read_file(path);
    ASSERT_LT(offset, b.size());
    b[offset] = value;
    write_file(path, b);
}

TEST(Verify, DamagedFileSets)
{
    Fixture f;
    const std::string pristine = f.dir.file("pristine");
    std::filesystem::copy(f.out, pristine, std::filesystem::copy_options::recursive);
    struct Case {
        const char* name;
        const char* file;
        size_t offset;    // byte to change, or the bytes to cut when `truncate`
        uint8_t value;
        bool truncate;
        Strings lines;    // the check lines that fail, exactly
    } cases[] = {
        {"flipped byte in a pack header (mux rate)", "ATS_01_1.AOB", 3 * 2048 + 10, 0x00, false,
         {"pack structure           FAILED: ATS_01_1.AOB at offset 6154 (pack 3): pack header byte 10 is 0x00, "
          "expected 0x01"}},
        // SCR(8) = 1703663 = 5678 * 300 + 263: 44 00 04 B1 76 0F, the last
        // byte's marker bit cleared.
        {"SCR marker bit", "ATS_01_1.AOB", 8 * 2048 + 9, 0x00, false,
         {"pack structure           FAILED: ATS_01_1.AOB at offset 16388 (pack 8): SCR field 44 00 04 B1 76 00 has a "
          "wrong marker bit"}},
        // PTS(2) = 2625: its last byte is (2625 & 0x7F) << 1 | 1 = 0x83.
        {"PTS off by one", "ATS_01_1.AOB", 2 * 2048 + 27, 0x85, false,
         {"streams and timestamps   FAILED: ATS_01_1.AOB at offset 4119 (pack 2): PTS 2626, expected 2625 for "
          "stream pack 2 at 176400 bytes/s"}},
        // Pack 6 starts track 2 and restarts the counter, so pack 7 holds 1.
        {"continuity counter", "ATS_01_1.AOB", 7 * 2048 + 29, 9, false,
         {"streams and timestamps   FAILED: ATS_01_1.AOB at offset 14365 (pack 7): continuity counter 9, "
          "expected 1"}},
        {"LPCM code against the format entry", "ATS_01_1.AOB", 12 * 2048 + 28 + 7, 0x0F, false,
         {"LPCM formats             FAILED: ATS_01_1.AOB at offset 24611 (pack 12): quantisation code 0x0F, "
          "format entry 1 of ATS_01_0.IFO says 0x2F"}},
        {"BUP that differs", "ATS_01_0.BUP", 0x900, 0x01, false,
         {"backups                  FAILED: ATS_01_0.BUP at offset 2304 differs from ATS_01_0.IFO"}},
        // The last sector of track 3: title 2's record at 0x868, its sector
        // entry at +16 + 20, the last sector at +8: 2196.
        // The last title's stream runs to the last whole pack, 18: 1980 + 7 x
        // 2004 bytes = 2668 frames where the PTS length asks for 3002.
        {"truncated AOB", "ATS_01_1.AOB", 100, 0, true,
         {"file sizes               FAILED: ATS_01_1.AOB at offset 38912: 40860 bytes, not a whole number of "
          "2048-byte packs",
          "streams and timestamps   FAILED: ATS_01_1.AOB at offset 38912 (pack 18): the stream ends after 2668 sample "
          "frames; the PTS lengths of its tracks in ATS_01_0.IFO allow 3002 to 3003",
          "sector ranges            FAILED: ATS_01_0.IFO at offset 2196: the tracks cover sectors 0 to 19, the audio objects "
          "hold 19 packs"}},
        // Title record 3 (group 2) at 0x820, its start sector at +10:
        // 6 + 19 + 2 * 3 + 1 = 32.
        {"wrong start sector in AUDIO_TS.IFO", "AUDIO_TS.IFO", 0x82D, 0x21, false,
         {"AUDIO_TS.IFO             FAILED: AUDIO_TS.IFO at offset 2093 (title record 3, title set start sector): "
          "byte 0x21, expected 0x20 from the title sets",
          "backups                  FAILED: AUDIO_TS.BUP at offset 2093 differs from AUDIO_TS.IFO"}},
        // Track 2's sector entry: title 1's record at 0x818, sector entries
        // from +16 + 2 * 20; the first sector of track 2 at +12 + 4. The
        // counter is judged from where track 1's audio ends, not from this
        // field, so it still passes; AUDIO_PP.IFO (track record 2 at 0x44,
        // first sector at +40) holds 354 + 6 where the title set now says
        // 354 + 7.
        {"track sectors in ATS_01_0.IFO", "ATS_01_0.IFO", 0x818 + 56 + 12 + 7, 0x07, false,
         {"sector ranges            FAILED: ATS_01_0.IFO at offset 2144: track 2 starts at sector 7, expected 6",
          "AUDIO_PP.IFO             FAILED: AUDIO_PP.IFO at offset 111 (track record 2, first sector): byte 0x68, "
          "expected 0x69 for -pp 281",
          "backups                  FAILED: ATS_01_0.BUP at offset 2147 differs from ATS_01_0.IFO"}},
        // Track 1's PTS length (track entry at 0x828, length at +10) from
        // 5104 = 0x13F0 to 9200: the stream's 20008 bytes = 5002 frames no
        // longer fit the lengths (9200 and 5102 ticks allow 4508 + 2500 to
        // 4509 + 2501 frames), and the title lengths (10206 = 0x27DE) and
        // the track record of AUDIO_PP.IFO disagree with it. 4508 frames
        // would end track 1 at byte 18032, in pack 9 (from 17984), so its
        // last sector would be 9 and the counter would restart at pack 10,
        // not 6: the first fault of the stream check comes at pack 6.
        {"PTS length in ATS_01_0.IFO", "ATS_01_0.IFO", 0x834, 0x23, false,
         {"streams and timestamps   FAILED: ATS_01_1.AOB at offset 12317 (pack 6): continuity counter 0, expected 6",
          "sector ranges            FAILED: ATS_01_0.IFO at offset 2136: track 1 ends at sector 5, expected 9",
          "title sets               FAILED: ATS_01_0.IFO at offset 2078 (title 1 record head): byte 0x27, expected "
          "0x37",
          "AUDIO_TS.IFO             FAILED: AUDIO_TS.IFO at offset 2058 (title record 1, length): byte 0x27, "
          "expected 0x37 from the title sets",
          "AUDIO_PP.IFO             FAILED: AUDIO_PP.IFO at offset 26 (track record 1, PTS length): byte 0x13, "
          "expected 0x23 for -pp 281",
          "backups                  FAILED: ATS_01_0.BUP at offset 2100 differs from ATS_01_0.IFO"}},
        // Group 2's track, record 4 at 0x10 + 3 * 52; B(2) = 281 + 70 + 3 +
        // 19 + 3 + 3 + 1 = 380 = 0x17C, its last sector 381 = 0x17D.
        {"absolute sector in AUDIO_PP.IFO, fifth block", "AUDIO_PP.IFO", 4 * 16384 + 0x10 + 3 * 52 + 51, 0x7E, false,
         {"AUDIO_PP.IFO             FAILED: AUDIO_PP.IFO at offset 65759 (track record 4, last sector (block 5)): "
          "byte 0x7E, expected 0x7D for -pp 281"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(f.out);
        std::filesystem::copy(pristine, f.out, std::filesystem::copy_options::recursive);
        const std::string path = f.audio_ts(c.file);
        if (c.truncate)
            std::filesystem::resize_file(path, static_cast<uintmax_t>(file_size(path)) - c.offset);
        else
            flip(path, c.offset, c.value);
        RunResult r = verify({f.out});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        Strings failed;
        for (const std::string& line : lines_starting(r.out, ""))
            if (line.find(" FAILED: ") != std::string::npos)
                failed.push_back(line);
        EXPECT_EQ(failed, c.lines) << r.out;
        const std::string summary = std::to_string(9 - c.lines.size()) + " checks passed, " +
                                    std::to_string(c.lines.size()) + " failed";
        EXPECT_EQ(lines_starting(r.out, std::to_string(9 - c.lines.size()) + " checks"), Strings{summary});
    }
}

TEST(Verify, SwappedTracksAreCaughtWithTheFirstDifferingSample)
{
    Fixture f;
    RunResult r = verify(against(f, {f.b, f.a, f.c, f.d}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string line = "audio against inputs     FAILED: track 1/01: sample frame 0, channel 0: expected " +
                             std::to_string(f.sb[0]) + ", found " + std::to_string(f.sa[0]) + " (" + f.b + ")";
    EXPECT_EQ(lines_starting(r.out, "audio against"), Strings{line});
    EXPECT_EQ(lines_starting(r.out, "9 checks"), Strings{"9 checks passed, 1 failed"});

    // One sample changed deep inside the 24-bit track: frame 2000, right.
    std::vector<int32_t> changed = f.sc;
    changed[2 * 2000 + 1] ^= 0x100;
    const std::string c2 = f.dir.file("c2.flac");
    write_flac(c2, 24, 2, 96000, changed);
    r = verify(against(f, {f.a, f.b, c2, f.d}));
    EXPECT_EQ(lines_starting(r.out, "audio against"),
              Strings{"audio against inputs     FAILED: track 1/03: sample frame 2000, channel 1: expected " +
                      std::to_string(changed[4001]) + ", found " + std::to_string(f.sc[4001]) + " (" + c2 + ")"});
}

// Short joined tracks: where each lies, worked out by hand from the pack
// payloads (1984 then 2000 bytes at 16 bits, 1980 then 2004 at 24). A
// track's last sector is the pack holding its last audio byte; the next
// track starts at the pack after it, unless all of its audio lies in that
// pack, which is then its first and last; the first PTS is 585 + the bytes
// before the first sector's pack * 90000 / bytes per second. Each set is
// authored (and verified against its inputs by run_quorvel), the final
// table and the title set's sector table (as quorvel-verify lists it)
// checked, quorvel-verify run on the set alone, and then on the set with
// the first title's sector entries as the old rule wrote them (lastsector
// the pack count when the track ended, firstsector the one before + 1),
// which it must fail at the first track that differs.
struct Input {
    int bits, channels, rate;
    int64_t frames;
};

RunResult author_group(const TempDir& dir, const std::vector<Input>& inputs)
{
    Strings args = {"-o", dir.file("disc"), "-g"};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        const std::string name = dir.file("t" + std::to_string(i + 1) + ".wav");
        write_file(name, make_wav(in.bits, in.channels, in.rate,
                                  test_signal(in.frames, in.channels, in.bits, static_cast<uint32_t>(i + 1))));
        args.push_back(name);
    }
    return run_quorvel(args);
}

struct Range {
    long first, last;
    long long pts, length;
};

TEST(Verify, ShortTrackLayouts)
{
    const Input s16 = {16, 2, 44100, 0}, s24 = {24, 2, 96000, 0};
    auto in = [](Input f, int64_t frames) { f.frames = frames; return f; };
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::vector<Range> ranges;      // first, last, first PTS, PTS length
        std::vector<std::pair<long, long>> old;  // the old rule's sectors of title 1
        size_t title1;                  // tracks in title 1
        size_t ntitles;
        std::vector<std::pair<int, int>> counters = {};  // pack, continuity counter
    } cases[] = {
        // a: 105844 bytes = 1984 + 51 x 2000 + 1860, last byte in pack 52;
        // b's 132 bytes follow in pack 52: 52-52 at 585 + 103984 * 90000 /
        // 176400 = 53638.
        {"A: a tiny last track inside the pack that ends the one before", {in(s16, 26461), in(s16, 33)},
         {{0, 52, 585, 54002}, {52, 52, 53638, 67}}, {{0, 52}, {53, 52}}, 2, 1},
        // c: 120004 bytes, ends in pack 60 (up to 121984); d's 404 bytes
        // there too; e from pack 61 (121984 bytes before it: PTS 62821).
        {"B: a tiny track between two long ones", {in(s16, 30001), in(s16, 101), in(s16, 20000)},
         {{0, 60, 585, 61226}, {60, 60, 61801, 206}, {61, 100, 62821, 40816}}, {{0, 60}, {61, 60}, {61, 100}}, 3, 1,
         {{60, 28}, {61, 0}}},
        // i: 157984 bytes, exactly packs 0-78; j from pack 79 (157984 bytes
        // before it: PTS 81189). The counter runs on through pack 79 and
        // restarts at 80, the second full pack after i's end.
        {"D: a track ending exactly at a pack's end", {in(s16, 39496), in(s16, 20000)},
         {{0, 78, 585, 80604}, {79, 118, 81189, 40816}}, {{0, 79}, {80, 118}}, 2, 1, {{78, 14}, {79, 15}, {80, 0}}},
        // k: 1988 bytes, the last 4 in pack 1; l's 308 bytes in pack 1 too.
        {"E: a first track ending in pack 1", {in(s16, 497), in(s16, 77)},
         {{0, 1, 585, 1014}, {1, 1, 1597, 157}}, {{0, 0}, {1, 1}}, 2, 1, {{1, 1}}},
        // The same at 24 bits, 96000 Hz stereo (6 bytes a frame, 576000 a
        // second): 180006 bytes = 1980 + 88 x 2004 + 1674, last byte in
        // pack 89; 33 frames (34 stored, 204 bytes) inside it.
        {"A at 24 bits", {in(s24, 30001), in(s24, 33)}, {{0, 89, 585, 28126}, {89, 89, 28449, 31}},
         {{0, 89}, {90, 89}}, 2, 1},
        {"B at 24 bits", {in(s24, 30001), in(s24, 33), in(s24, 20000)},
         {{0, 89, 585, 28126}, {89, 89, 28449, 31}, {90, 149, 28762, 18750}}, {{0, 89}, {90, 89}, {90, 149}}, 3, 1},
        // 158292 bytes = 1980 + 78 x 2004: exactly packs 0-78.
        {"D at 24 bits", {in(s24, 26382), in(s24, 20000)}, {{0, 78, 585, 24733}, {79, 138, 25318, 18750}},
         {{0, 79}, {80, 138}}, 2, 1, {{78, 14}, {79, 15}, {80, 0}}},
        // 24-bit mono at 44100 Hz (132300 bytes a second): 264600 bytes end
        // in pack 132 (from 264504); three tracks of 120 bytes each lie
        // there too, sharing its sector and its PTS 585 + 264504 * 90000 /
        // 132300.
        {"several tiny tracks in one pack", {{24, 1, 44100, 88200}, {24, 1, 44100, 40}, {24, 1, 44100, 40},
                                             {24, 1, 44100, 40}},
         {{0, 132, 585, 180000}, {132, 132, 180519, 81}, {132, 132, 180519, 81}, {132, 132, 180519, 81}},
         {{0, 132}, {133, 132}, {133, 132}, {133, 132}}, 4, 1},
        // 1992 bytes, the last 12 in pack 1 (1980 bytes before it: PTS 894).
        {"E at 24 bits", {in(s24, 332), in(s24, 50)}, {{0, 1, 585, 311}, {1, 1, 894, 46}}, {{0, 0}, {1, 1}}, 2, 1},
        // C: 144002 + 168 frames of 24/96 stereo end in pack 431; then 16/48
        // mono starts a stream at 432. And the same before a change to 24
        // bits.
        {"C: a tiny track before a change of format", {in(s24, 144001), in(s24, 167), {16, 1, 48000, 48001}},
         {{0, 431, 585, 135001}, {431, 431, 135538, 157}, {432, 480, 585, 90001}}, {{0, 431}, {432, 431}}, 2, 2},
        {"C at 16 bits", {in(s16, 26461), in(s16, 33), in(s24, 2000)},
         {{0, 52, 585, 54002}, {52, 52, 53638, 67}, {53, 58, 585, 1875}}, {{0, 52}, {53, 52}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult r = author_group(dir, c.inputs);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t table = r.err.rfind("First Sect");
        ASSERT_NE(table, std::string::npos) << r.err;
        Strings rows, listed;
        for (size_t t = 0; t < c.ranges.size(); ++t) {
            const Range& g = c.ranges[t];
            char line[128];
            std::snprintf(line, sizeof line, "    1     %02zu  %10ld  %10ld  %10lld  %10lld", t + 1, g.first, g.last,
                          g.pts, g.length);
            rows.push_back(line);
            std::snprintf(line, sizeof line, "sectors %ld-%ld  first PTS %lld", g.first, g.last, g.pts);
            listed.push_back(line);
        }
        EXPECT_EQ(lines_starting(r.err.substr(table), "    "), rows);

        const std::string disc = dir.file("disc");
        RunResult v = verify({disc});
        EXPECT_EQ(v.status, 0) << v.out;
        Strings found;
        for (const std::string& line : lines_starting(v.out, "    Track "))
            found.push_back(line.substr(line.find("sectors ")));
        EXPECT_EQ(found, listed) << v.out;
        const Bytes aob = read_file(disc + "/AUDIO_TS/ATS_01_1.AOB");
        for (const auto& [pack, counter] : c.counters) {
            ASSERT_LT(size_t(pack) * 2048 + 29, aob.size());
            EXPECT_EQ(aob[size_t(pack) * 2048 + 28], 0xA0) << "pack " << pack;
            EXPECT_EQ(aob[size_t(pack) * 2048 + 29], counter) << "pack " << pack;
        }

        // The old rule's sectors in title 1's sector entries (12 bytes each,
        // first sector at +4, last at +8, after the title record's head and
        // its track entries).
        Bytes ifo = read_file(disc + "/AUDIO_TS/ATS_01_0.IFO");
        const size_t entries = 0x800 + 8 + 8 * c.ntitles + 16 + 20 * c.title1;
        std::string expect;
        for (size_t t = 0; t < c.old.size(); ++t) {
            for (int field = 0; field < 2; ++field) {
                const long value = field == 0 ? c.old[t].first : c.old[t].second;
                const long want = field == 0 ? c.ranges[t].first : c.ranges[t].last;
                const size_t at = entries + 12 * t + 4 + 4 * static_cast<size_t>(field);
                ASSERT_EQ(load_be32(&ifo[at]), static_cast<uint32_t>(want));
                store_be32(&ifo[at], static_cast<uint32_t>(value));
                if (expect.empty() && value != want)
                    expect = "sector ranges            FAILED: ATS_01_0.IFO at offset " + std::to_string(at) +
                             ": track " + std::to_string(t + 1) + (field == 0 ? " starts" : " ends") +
                             " at sector " + std::to_string(value) + ", expected " + std::to_string(want);
            }
        }
        ASSERT_FALSE(expect.empty());
        write_file(disc + "/AUDIO_TS/ATS_01_0.IFO", ifo);
        v = verify({disc});
        EXPECT_EQ(v.status, 1) << v.out;
        EXPECT_EQ(lines_starting(v.out, "sector ranges"), Strings{expect}) << v.out;
    }
}

// At 96000 Hz a PTS length can fit two frame counts: 16-bit stereo 2496
// and 2497 frames both last 2340 ticks, 1008 and 1009 both 945. Tracks of
// 2496 and 1009 frames (9984 + 4036 bytes, an odd total completed by one
// frame) give track 1 sectors 0-4 (its audio ends with pack 4) and track 2
// 5-7 at PTS 585 + 9984 * 90000 / 384000 = 2925; 2497 and 1008 frames fill
// the same stream and would give 0-5 and 6-7 at 585 + 11984 * 90000 /
// 384000 = 3393. From the PTS lengths alone either is right; the inputs
// tell them apart.
TEST(Verify, PtsLengthThatFitsTwoFrameCounts)
{
    TempDir dir;
    ASSERT_EQ(author_group(dir, {{16, 2, 96000, 2496}, {16, 2, 96000, 1009}}).status, 0);
    const std::string disc = dir.file("disc");
    const std::string ifo = disc + "/AUDIO_TS/ATS_01_0.IFO";
    // The one title's record at 0x810: track entries from +16 (20 bytes
    // each, first PTS at +6), sector entries after them (12 bytes each,
    // first sector at +4, last at +8).
    const size_t tracks = 0x810 + 16, sectors = tracks + 2 * 20;
    Bytes b = read_file(ifo);
    ASSERT_EQ(load_be32(&b[sectors + 8]), 4u);
    ASSERT_EQ(load_be32(&b[sectors + 12 + 4]), 5u);
    ASSERT_EQ(load_be32(&b[tracks + 20 + 6]), 2925u);
    store_be32(&b[sectors + 8], 5);
    store_be32(&b[sectors + 12 + 4], 6);
    store_be32(&b[tracks + 20 + 6], 3393);
    write_file(ifo, b);
    RunResult r = verify({disc});
    EXPECT_EQ(lines_starting(r.out, "sector ranges"), Strings{"sector ranges            OK"}) << r.out;
    r = verify({disc, "--against", dir.file("t1.wav"), dir.file("t2.wav")});
    EXPECT_EQ(lines_starting(r.out, "sector ranges"),
              Strings{"sector ranges            FAILED: ATS_01_0.IFO at offset " + std::to_string(sectors + 8) +
                      ": track 1 ends at sector 5, expected 4"})
        << r.out;
}

// The checks section: from the blank line after the contents to the end.
std::string checks_of(const std::string& out) { return out.substr(out.find("\n\n") + 2); }

// The fixture mastered with quorvel-image: nine files in AUDIO_TS put
// AUDIO_PP.IFO at sector 272 + 9 = 281, the default "-pp", so nothing moves.
// After it AUDIO_TS.IFO/.BUP and ATS_01_0.IFO (64 + 3 + 3 + 3 sectors):
// ATS_01_1.AOB at 354, and after its 20 packs, ATS_01_0.BUP and
// ATS_02_0.IFO, ATS_02_1.AOB at 380.
constexpr size_t AOB_1_IN_IMAGE = 354 * 2048, AOB_2_IN_IMAGE = 380 * 2048;

TEST(Verify, DiscImageReadThroughItsUdfSide)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    Fixture f;
    const std::string iso = f.dir.file("disc.iso");
    RunResult m = run_quorvel({f.out, iso}, "quorvel-image");
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    ASSERT_NE((m.out + m.err).find("ATS_02_1.AOB          380        380"), std::string::npos) << m.out << m.err;

    // The same contents and checks as from the directory, with the ISO 9660
    // side cross-checked, the audio compared and extracted from the image.
    const std::string x = f.dir.file("x");
    Strings args = against(f, f.inputs());
    args[0] = iso;
    args.insert(args.end(), {"--extract", x});
    RunResult r = verify(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    RunResult from_dir = verify({f.out});
    auto contents = [](const std::string& out) {
        const size_t from = out.find('\n');
        return out.substr(from, out.find("\n\n") - from);
    };
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), iso + ": 2 title sets, 4 tracks");
    EXPECT_EQ(contents(r.out), contents(from_dir.out));
    EXPECT_EQ(checks_of(r.out),
              "file sizes               OK\n"
              "pack structure           OK\n"
              "streams and timestamps   OK\n"
              "LPCM formats             OK\n"
              "sector ranges            OK\n"
              "title sets               OK\n"
              "AUDIO_TS.IFO             OK\n"
              "AUDIO_PP.IFO             OK (-pp 281)\n"
              "backups                  OK\n"
              "ISO 9660 side            OK\n"
              "files on the disc        OK\n"
              "audio against inputs     OK\n"
              "12 checks passed, 0 failed\n");
    EXPECT_EQ(wav_data(x + "/g1_t01.wav", 16, 2, 44100), pcm_le(f.sa, 16));
    EXPECT_EQ(wav_data(x + "/g1_t03.wav", 24, 2, 96000), pcm_le(f.sc, 24));
    EXPECT_EQ(wav_data(x + "/g2_t01.wav", 24, 1, 48000), pcm_le(f.sd, 24));

    // Damaged images, each fault named with the file inside the image and
    // the offset in that file.
    const Bytes pristine = read_file(iso);
    auto iso9660_extent = [](Bytes* image, uint32_t sector) {
        // The ISO 9660 directory record of ATS_01_1.AOB: its name at +33,
        // its extent as LE32 at +2 and BE32 at +6.
        const char name[] = "ATS_01_1.AOB;1";
        auto at = std::search(image->begin(), image->end(), name, name + std::strlen(name));
        ASSERT_NE(at, image->end());
        uint8_t* record = &*at - 33;
        for (int i = 0; i < 4; ++i) {
            record[2 + i] = static_cast<uint8_t>(sector >> (8 * i));
            record[9 - i] = static_cast<uint8_t>(sector >> (8 * i));
        }
    };
    // Group 2's first pack holds 1980 audio bytes from offset 68; 24-bit
    // mono stores the upper two bytes of frames 0 and 1 first, so byte 68 is
    // the top byte of frame 0: with its top bit flipped, the value moves by
    // 2^23 within 24 bits.
    const int32_t d0 = f.sd[0], d0_flipped = d0 < 0 ? d0 + 0x800000 : d0 - 0x800000;
    struct Case {
        const char* name;
        std::function<void(Bytes*)> damage;
        bool compare;
        Strings lines;
    } cases[] = {
        {"flipped byte in a pack header", [](Bytes* b) { (*b)[AOB_1_IN_IMAGE + 3 * 2048 + 10] = 0x00; }, false,
         {"pack structure           FAILED: ATS_01_1.AOB at offset 6154 (pack 3): pack header byte 10 is 0x00, "
          "expected 0x01"}},
        {"flipped audio bit in group 2", [](Bytes* b) { (*b)[AOB_2_IN_IMAGE + 68] ^= 0x80; }, true,
         {"audio against inputs     FAILED: track 2/01: sample frame 0, channel 0: expected " + std::to_string(d0) +
          ", found " + std::to_string(d0_flipped) + " (" + f.d + ")"}},
        // The AOB's packs still check out: they are read through the UDF side.
        {"ISO 9660 side pointing elsewhere", [&](Bytes* b) { iso9660_extent(b, 355); }, false,
         {"ISO 9660 side            FAILED: AUDIO_TS/ATS_01_1.AOB starts at sector 355 on the ISO 9660 side, 354 "
          "on the UDF side"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = pristine;
        c.damage(&image);
        write_file(iso, image);
        Strings a = c.compare ? against(f, f.inputs()) : Strings{f.out};
        a[0] = iso;
        r = verify(a);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        Strings failed;
        for (const std::string& line : lines_starting(checks_of(r.out), ""))
            if (line.find(" FAILED: ") != std::string::npos)
                failed.push_back(line);
        EXPECT_EQ(failed, c.lines) << r.out;
    }
}

// An image mastered by genisoimage -udf without the sort file: the files
// of AUDIO_TS come in the order of their names, and AUDIO_PP.IFO lands
// wherever that puts it, not at the sector its records assume.
TEST(Verify, ImageWhoseFilesAreNotWhereTheNavigationFilesSay)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    auto master = [](const Fixture& f) {
        const std::string iso = f.dir.file("plain.iso");
        RunResult m = run_program("genisoimage", {"-quiet", "-udf", "-o", iso, f.out});
        EXPECT_EQ(m.status, 0) << m.err;
        RunResult r = verify({iso});
        EXPECT_EQ(r.status, 1) << r.out;
        return lines_starting(r.out, "files on the disc");
    };
    Fixture f;
    const Strings first = master(f);
    ASSERT_EQ(first.size(), 1u);
    const std::string head = "files on the disc        FAILED: AUDIO_TS/AUDIO_PP.IFO lies at sector ";
    ASSERT_EQ(first[0].rfind(head, 0), 0u) << first[0];
    const long at = std::stol(first[0].substr(head.size()));
    EXPECT_EQ(first[0], head + std::to_string(at) + " of the image, its records assume 281");
    EXPECT_NE(at, 281);

    // Authored for that sector, AUDIO_PP.IFO is in place, but AUDIO_TS.BUP
    // comes before AUDIO_TS.IFO (its 3 sectors after AUDIO_PP.IFO's 64).
    Fixture g({"-pp", std::to_string(at)});
    EXPECT_EQ(master(g), Strings{"files on the disc        FAILED: AUDIO_TS/AUDIO_TS.IFO lies at sector " +
                                 std::to_string(at + 67) + " of the image; after AUDIO_PP.IFO the navigation files "
                                 "place it at " + std::to_string(at + 64)});
}

TEST(Verify, BadUsageAndUnreadableSets)
{
    Fixture f;
    struct Case {
        Strings args;
        std::string says;
    } cases[] = {
        {{}, "USAGE: quorvel-verify DIR"},
        {{f.out, "--frobnicate"}, "ERR: Unknown option --frobnicate\nTry quorvel-verify --help\n"},
        {{f.dir.file("nothing")}, "AUDIO_TS is not a directory"},
        // A file in place of the directory is read as a disc image.
        {{f.a}, "ERR: " + f.a + ": UDF: no anchor volume descriptor at sector 256"},
        {{f.out, "--against", f.a}, "ERR: 1 input files given, the disc holds 4 tracks"},
        {{f.out, "--against", f.a, f.b, f.c, f.dir.file("missing.wav")}, "ERR: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        RunResult r = verify(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    std::filesystem::remove(f.audio_ts("AUDIO_TS.IFO"));
    RunResult r = verify({f.out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ERR: Can not read " + f.out + "/AUDIO_TS/AUDIO_TS.IFO"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Files a reader is handed by someone careless or hostile: each row fails
// with its check line, in bounded memory (1 GB of address space, where a
// file read whole would need 3 GB), and the set itself is never changed.
TEST(Verify, HostileFilesBoundedAndExact)
{
    Fixture f;
    const std::string pristine = f.dir.file("pristine");
    std::filesystem::copy(f.out, pristine, std::filesystem::copy_options::recursive);
    auto grow = [](const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); };
    const struct {
        const char* what;
        std::function<void(const Fixture&)> damage;
        std::string line;  // the "file sizes" line
    } cases[] = {
        {"one byte after a title set's IFO", [&](const Fixture& x) { grow(x.audio_ts("ATS_01_0.IFO"), 6145); },
         "file sizes               FAILED: ATS_01_0.IFO is 6145 bytes, expected 6144"},
        {"one byte after AUDIO_TS.IFO", [&](const Fixture& x) { grow(x.audio_ts("AUDIO_TS.IFO"), 6145); },
         "file sizes               FAILED: AUDIO_TS.IFO is 6145 bytes, expected 6144"},
        {"a sparse 3 GiB AUDIO_PP.IFO", [&](const Fixture& x) { grow(x.audio_ts("AUDIO_PP.IFO"), 3ull << 30); },
         "file sizes               FAILED: AUDIO_PP.IFO is 3221225472 bytes, expected 131072"},
        {"a title set IFO of 65535 title pointers",
         [&](const Fixture& x) {
             Bytes b = read_file(x.audio_ts("ATS_01_0.IFO"));
             b.resize(534 * 1024);
             b[0x800] = 0xFF;  // title count
             b[0x801] = 0xFF;
             write_file(x.audio_ts("ATS_01_0.IFO"), b);
         },
         "file sizes               FAILED: ATS_01_0.IFO is 546816 bytes, expected 6144"},
        {"a file the navigation files do not name",
         [&](const Fixture& x) { write_file(x.audio_ts("ATS_01_3.AOB"), Bytes(2048)); },
         "file sizes               FAILED: " + f.out + "/AUDIO_TS/ATS_01_3.AOB is not a file of the set the "
                                                       "navigation files describe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(f.out);
        std::filesystem::copy(pristine, f.out, std::filesystem::copy_options::recursive);
        c.damage(f);
        const std::map<std::string, Bytes> before = [&] {
            std::map<std::string, Bytes> files;
            for (const auto& e : std::filesystem::directory_iterator(f.out + "/AUDIO_TS"))
                if (std::filesystem::file_size(e.path()) < (1u << 20))
                    files[e.path().string()] = read_file(e.path().string());
            return files;
        }();
        const RunResult r = run_tool_limited("quorvel-verify", {f.out}, 1ull << 30);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines_starting(r.out, "file sizes "), Strings{c.line}) << r.out;
        for (const auto& [path, bytes] : before)
            EXPECT_EQ(read_file(path), bytes) << path;
    }

    // Anything in VIDEO_TS but a video zone is reported, and is no fault of
    // the set.
    std::filesystem::remove_all(f.out);
    std::filesystem::copy(pristine, f.out, std::filesystem::copy_options::recursive);
    write_file(f.out + "/VIDEO_TS/cover.jpg", Bytes(10));
    write_file(f.out + "/VIDEO_TS/notes.txt", Bytes(3));
    const RunResult r = verify({f.out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "WARN: VIDEO_TS holds files quorvel does not write: cover.jpg, notes.txt\n");
}

// An image cut short of the volume it records: right after its last file,
// or by its last sector of the padding genisoimage writes behind the files.
TEST(Verify, CutImage)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    Fixture f;
    const std::string iso = f.dir.file("disc.iso");
    ASSERT_EQ(run_quorvel({f.out, iso}, "quorvel-image").status, 0);
    const uint64_t whole = std::filesystem::file_size(iso);
    // The last file, ATS_02_0.BUP, ends at sector 386; the volume runs on.
    const struct {
        uint64_t size;
        int status;
        std::string line;
    } cases[] = {
        {387 * 2048, 1,
         "ISO 9660 side            FAILED: " + iso + " is 792576 bytes, shorter than the " + std::to_string(whole) +
             " bytes of its volume"},
        {whole - 2048, 1,
         "ISO 9660 side            FAILED: " + iso + " is " + std::to_string(whole - 2048) +
             " bytes, shorter than the " + std::to_string(whole) + " bytes of its volume"},
        // As a rewritable disc reports its formatted size: zero sectors after
        // the volume are not read.
        {whole + 300 * 2048, 0, "ISO 9660 side            OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::filesystem::resize_file(iso, c.size);
        const RunResult r = verify({iso});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(lines_starting(r.out, "ISO 9660 side "), Strings{c.line}) << r.out;
    }
}

// A burned disc is read from its drive as an image file is: here a loop
// device holding the image (where the machine lets the tests make one),
// with the inputs compared too.
TEST(Verify, DiscInABlockDevice)
{
    if (!have_tool("genisoimage") || !have_tool("losetup"))
        GTEST_SKIP() << "genisoimage and losetup needed";
    Fixture f;
    const std::string iso = f.dir.file("disc.iso");
    ASSERT_EQ(run_quorvel({f.out, iso}, "quorvel-image").status, 0);
    std::filesystem::resize_file(iso, std::filesystem::file_size(iso) + 64 * 2048);
    const RunResult loop = run_program("losetup", {"--find", "--show", "--read-only", iso});
    if (loop.status != 0 || loop.out.empty())
        GTEST_SKIP() << "no loop device here: " << loop.err;
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    Strings args = {device, "--against"};
    const Strings inputs = f.inputs();
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = verify(args);
    run_program("losetup", {"--detach", device});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.out, "audio against inputs "), Strings{"audio against inputs     OK"}) << r.out;
    EXPECT_NE(r.out.find(" checks passed, 0 failed"), std::string::npos) << r.out;
}

// Directory data is read up to 1 MiB per tree, each directory counted as at
// least one sector: 600 directories in VIDEO_TS are refused at once instead
// of walked.
TEST(Verify, ImageWithTooManyDirectories)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    Fixture f;
    for (int i = 0; i < 600; ++i)
        std::filesystem::create_directory(f.out + "/VIDEO_TS/D" + std::to_string(i));
    const std::string iso = f.dir.file("many.iso");
    ASSERT_EQ(run_program("/usr/bin/genisoimage", {"-quiet", "-udf", "-o", iso, f.out}).status, 0);
    const RunResult r = run_tool_limited("quorvel-verify", {iso}, 1ull << 30);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const Strings errors = lines_starting(r.err, "ERR: ");
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].rfind("ERR: " + iso + ": UDF: directories hold more than 1048576 bytes, at the directory "
                              "at block ", 0),
              0u)
        << errors[0];
}

}  // namespace
