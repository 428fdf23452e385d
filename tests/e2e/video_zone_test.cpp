// The video zone end to end: the real quorvel with --video-zone on
// generated inputs, VIDEO_TS read back through libdvdread (titles, chapters,
// audio attributes, and the LPCM of the title cells decoded from the packs)
// and judged by the DVD-Video rules: 48/96 kHz audio bit-exact (widened to
// the group's depth, mono as two equal channels), other rates resampled to
// exactly round(frames x out / in) frames within 75 dB of the tone computed
// at the output rate, chapters within 17 ms of the track starts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "common/bytes.h"
#include "dvd_video_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

struct Track {
    int bits, channels, rate;
    int64_t frames;
    bool flac;
    double tone_hz;  // 0: the test signal (compared bit for bit)
};

constexpr double TONE_AMPLITUDE = 0.5;  // of full scale

std::vector<int32_t> track_samples(const Track& t, uint32_t seed)
{
    if (t.tone_hz == 0)
        return test_signal(t.frames, t.channels, t.bits, seed);
    std::vector<int32_t> s;
    const double full = std::ldexp(1.0, t.bits - 1);
    for (int64_t n = 0; n < t.frames; ++n)
        for (int c = 0; c < t.channels; ++c)
            s.push_back(static_cast<int32_t>(
                std::lround(TONE_AMPLITUDE * full * std::sin(2 * M_PI * t.tone_hz * n / t.rate + c))));
    return s;
}

std::string write_track(const TempDir& dir, const Track& t, int index, const std::vector<int32_t>& samples)
{
    const std::string path = dir.file("t" + std::to_string(index) + (t.flac ? ".flac" : ".wav"));
    if (t.flac)
        write_flac(path, t.bits, t.channels, t.rate, samples);
    else
        write_file(path, make_wav(t.bits, t.channels, t.rate, samples));
    return path;
}

// Signal to noise of `got` (output channel pairs from frame `at`) against the
// tone at the output rate, leaving out 20 ms at both ends of the track where
// the cut edges of the tone ring through the resampler's filter.
double tone_snr_db(const std::vector<int32_t>& got, int64_t at, int64_t frames, int out_rate, int out_bits,
                   const Track& t)
{
    const double full = std::ldexp(1.0, out_bits - 1);
    const int64_t edge = out_rate / 50;
    double signal = 0, noise = 0;
    for (int64_t m = edge; m < frames - edge; ++m)
        for (int c = 0; c < 2; ++c) {
            const int src = t.channels == 1 ? 0 : c;
            const double want = TONE_AMPLITUDE * full * std::sin(2 * M_PI * t.tone_hz * m / out_rate + src);
            const double d = got[static_cast<size_t>((at + m) * 2 + c)] - want;
            signal += want * want;
            noise += d * d;
        }
    return 10 * std::log10(signal / noise);
}

}  // namespace

TEST(VideoZone, TitlesChaptersAndAudioReadBackThroughLibdvdread)
{
    const struct {
        const char* what;
        const char* tv;
        std::vector<Track> tracks;
        int out_rate, out_bits;
    } cases[] = {
        {"48/24 passes unchanged", "ntsc", {{24, 2, 48000, 96001, false, 0}, {24, 2, 48000, 72000, true, 0}}, 48000, 24},
        {"44.1/16 resampled, with a cover picture", "pal", {{16, 2, 44100, 88200, true, 997}, {16, 2, 44100, 66150, false, 440}}, 48000, 16},
        {"mono becomes two channels", "ntsc", {{16, 1, 48000, 100000, false, 0}}, 48000, 16},
        {"96/24 mono", "pal", {{24, 1, 96000, 144001, true, 0}}, 96000, 24},
        {"16/44.1 + 24/96 become 24/96", "ntsc", {{16, 2, 44100, 110250, false, 1000}, {24, 2, 96000, 150000, true, 0}},
         96000, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Strings args = {"--video-zone", "--tv", c.tv, "-o", dir.file("out"), "-g"};
        if (std::string(c.what).find("cover") != std::string::npos) {
            const RunResult p = run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240",
                                                       "-frames:v", "1", dir.file("cover.png")});
            ASSERT_EQ(p.status, 0) << p.err;
            args.insert(args.begin(), {"--cover", dir.file("cover.png")});
        }
        std::vector<std::vector<int32_t>> inputs;
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            inputs.push_back(track_samples(c.tracks[i], static_cast<uint32_t>(i + 3)));
            args.push_back(write_track(dir, c.tracks[i], static_cast<int>(i), inputs.back()));
        }
        const RunResult r = run_quorvel(args);
        ASSERT_EQ(r.status, 0) << r.err;

        std::vector<DvdTitle> titles;
        ASSERT_EQ(read_dvd_video(dir.file("out"), &titles), "");
        ASSERT_EQ(titles.size(), 1u);
        const DvdTitle& t = titles[0];
        const bool ntsc = std::string(c.tv) == "ntsc";
        EXPECT_EQ(t.title_set, 1);
        EXPECT_EQ(t.height, ntsc ? 480 : 576);
        EXPECT_EQ(t.frame_rate, ntsc ? 30 : 25);
        EXPECT_EQ(t.chapters, static_cast<int>(c.tracks.size()));
        ASSERT_EQ(t.cells.size(), c.tracks.size());
        EXPECT_EQ(t.audio_streams, 1);
        EXPECT_EQ(t.audio_format, 4);  // LPCM
        EXPECT_EQ(t.audio_rate, c.out_rate);
        EXPECT_EQ(t.audio_bits, c.out_bits);
        EXPECT_EQ(t.audio_channels, 2);
        EXPECT_EQ(t.lpcm_fault, "");

        // Chapters: cell k starts where track k starts, within 17 ms; the
        // whole title lasts as long as the audio, within one video frame.
        const double frame_seconds = ntsc ? 1001.0 / 30000 : 1.0 / 25;
        double track_start = 0;
        int64_t cell_start = 0;
        for (size_t k = 0; k < c.tracks.size(); ++k) {
            EXPECT_NEAR(cell_start * frame_seconds, track_start, 0.017) << "track " << k + 1;
            cell_start += t.cells[k].frames;
            track_start += static_cast<double>(c.tracks[k].frames) / c.tracks[k].rate;
        }
        EXPECT_NEAR(t.pgc_frames * frame_seconds, track_start, frame_seconds);

        // Audio: each track at its place; resampled runs hold exactly
        // round(frames x out / in) frames.
        int64_t at = 0;
        for (size_t k = 0; k < c.tracks.size(); ++k) {
            const Track& in = c.tracks[k];
            SCOPED_TRACE("track " + std::to_string(k + 1));
            const int64_t frames = (in.frames * c.out_rate + in.rate / 2) / in.rate;
            ASSERT_LE(static_cast<size_t>((at + frames) * 2), t.samples.size());
            if (in.tone_hz == 0) {
                ASSERT_EQ(in.rate, c.out_rate);
                size_t differ = 0;
                for (int64_t n = 0; n < frames; ++n)
                    for (int ch = 0; ch < 2; ++ch) {
                        const int32_t want = inputs[k][static_cast<size_t>(n * in.channels + (in.channels == 1 ? 0 : ch))]
                                             << (c.out_bits - in.bits);
                        differ += t.samples[static_cast<size_t>((at + n) * 2 + ch)] != want;
                    }
                EXPECT_EQ(differ, 0u);
            } else {
                EXPECT_GE(tone_snr_db(t.samples, at, frames, c.out_rate, c.out_bits, in), 75.0);
            }
            at += frames;
        }
        // The stream ends with silence up to a whole LPCM audio frame (1/600 s).
        const int64_t unit = c.out_rate / 600;
        const int64_t total = (at + unit - 1) / unit * unit;
        EXPECT_EQ(static_cast<int64_t>(t.samples.size()), total * 2);
        for (size_t i = static_cast<size_t>(at * 2); i < t.samples.size(); ++i)
            EXPECT_EQ(t.samples[i], 0) << "padding sample " << i;
    }
}

// A 24-bit 5.1 group does not fit DVD-Video's 6.144 Mbit/s at 24 bits
// (6.912 at 48 kHz): it keeps its six channels at 16 bits, and says so.
TEST(VideoZone, SurroundGroupKeepsItsChannelsAt16Bits)
{
    TempDir dir;
    const std::string wav = dir.file("51.wav");
    write_file(wav, make_wav(24, 6, 48000, test_signal(48000, 6, 24)));
    const RunResult r = run_quorvel({"--video-zone", "-o", dir.file("out"), "-g", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "INFO: Video zone, group 1"),
              Strings{"INFO: Video zone, group 1: 6 channels keep 16 of their 24 bits (DVD-Video LPCM carries at most "
                      "6.144 Mbit/s)"});
    std::vector<DvdTitle> titles;
    ASSERT_EQ(read_dvd_video(dir.file("out"), &titles), "");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].audio_rate, 48000);
    EXPECT_EQ(titles[0].audio_bits, 16);
    EXPECT_EQ(titles[0].audio_channels, 6);
}

// What keeps the video zone from being built ends the run before anything
// of either zone is written: one "ERR: " line each.
TEST(VideoZone, Refusals)
{
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    write_file(wav, make_wav(16, 2, 48000, test_signal(4800, 2, 16, 5)));
    // A PATH that lacks one program: links to the others only.
    const auto path_without = [&](const std::string& missing) {
        const std::string bin = dir.file("bin-without-" + missing);
        fs::create_directory(bin);
        for (const char* p : {"ffmpeg", "mplex", "dvdauthor"})
            if (p != missing)
                fs::create_symlink("/usr/bin/" + std::string(p), bin + "/" + p);
        return bin;
    };
    // Headerless PCM of 5 GB (a sparse file): about 5.1 GB of audio zone
    // (5e9 x 2048 / 2000) and 6.7 GB of video zone (5.44 GB of 48 kHz audio x
    // 2048 / 2000, and 40 kB of still video and navigation per second).
    const std::string huge = dir.file("huge.raw");
    {
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(ftruncate(fileno(f), 5000000000LL), 0);
        std::fclose(f);
    }
    const struct {
        const char* what;
        std::string path_env;        // empty: the test's own PATH
        const char* foreign;         // a file put into VIDEO_TS first, or null
        std::string input;
        std::string message;         // "%s": the output directory
    } cases[] = {
        {"no ffmpeg", path_without("ffmpeg"), nullptr, wav,
         "ERR: ffmpeg not found on PATH: install the Debian package ffmpeg (apt-get install ffmpeg)"},
        {"no mplex", path_without("mplex"), nullptr, wav,
         "ERR: mplex not found on PATH: install the Debian package mjpegtools (apt-get install mjpegtools)"},
        {"no dvdauthor", path_without("dvdauthor"), nullptr, wav,
         "ERR: dvdauthor not found on PATH: install the Debian package dvdauthor (apt-get install dvdauthor)"},
        {"foreign file in VIDEO_TS", "", "notes.txt", wav,
         "ERR: %s/VIDEO_TS holds notes.txt, which is not part of a video zone: move it away or choose another "
         "output directory"},
        {"a VTS name of another form", "", "VTS_1_0.IFO", wav,
         "ERR: %s/VIDEO_TS holds VTS_1_0.IFO, which is not part of a video zone: move it away or choose another "
         "output directory"},
        {"beyond a dual-layer disc", "", nullptr, huge,
         "ERR: The audio zone (about 5.12 GB) and the video zone (about 6.71 GB) together exceed a dual-layer DVD "
         "(8543666176 bytes)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out" + std::to_string(++n));
        if (c.foreign) {
            fs::create_directories(out + "/VIDEO_TS");
            write_file(out + "/VIDEO_TS/" + c.foreign, Bytes{1});
        }
        Strings args;
        if (!c.path_env.empty())
            args.push_back("PATH=" + c.path_env);
        args.insert(args.end(), {std::string(QUORVEL_BINARY_DIR) + "/quorvel", "--video-zone", "-o", out, "-g",
                                 c.input});
        const RunResult r = run_program("env", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), (Strings{with_file(c.message, out)}));
        EXPECT_FALSE(file_exists(out + "/AUDIO_TS/AUDIO_TS.IFO"));
        EXPECT_FALSE(file_exists(out + "/VIDEO_TS/VIDEO_TS.IFO"));
    }
}

// A second run into the same directory replaces the first run's video zone
// (here two title sets by one); other runs' names are kept out above.
TEST(VideoZone, AnEarlierVideoZoneIsReplaced)
{
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    write_file(wav, make_wav(16, 2, 48000, test_signal(9600, 2, 16, 9)));
    const std::string out = dir.file("out");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", out, "-g", wav, "-g", wav}).status, 0);
    ASSERT_TRUE(file_exists(out + "/VIDEO_TS/VTS_02_1.VOB"));
    fs::remove_all(out + "/AUDIO_TS");  // the audio zone's stale files are not the subject here
    const RunResult r = run_quorvel({"--video-zone", "--tv", "pal", "-o", out, "-g", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(out + "/VIDEO_TS/VTS_02_1.VOB"));
    std::vector<DvdTitle> titles;
    ASSERT_EQ(read_dvd_video(out, &titles), "");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].frame_rate, 25);
}

namespace {

// Where the files of VIDEO_TS must lie by the DVD-Video rules, worked out
// from the IFO fields in `dir` and the sector of VIDEO_TS.IFO: the
// manager's backup at 0x00C - 0x01C sectors after it, each title set at the
// start sector of its title record, its title VOBs at 0x0C4 and its backup
// at 0x00C - 0x01C sectors after its IFO.
std::map<std::string, uint32_t> implied_video_sectors(const std::string& dir, uint32_t vmg_sector)
{
    const Bytes vmg = read_file(dir + "/VIDEO_TS/VIDEO_TS.IFO");
    std::map<std::string, uint32_t> at;
    at["VIDEO_TS/VIDEO_TS.IFO"] = vmg_sector;
    at["VIDEO_TS/VIDEO_TS.BUP"] = vmg_sector + load_be32(&vmg[0x0C]) - load_be32(&vmg[0x1C]);
    const size_t tt = size_t{load_be32(&vmg[0xC4])} * 2048;
    for (int i = 0; i < load_be16(&vmg[tt]); ++i) {
        const uint8_t* e = &vmg[tt + 8 + 12 * static_cast<size_t>(i)];
        char name[16];
        std::snprintf(name, sizeof name, "VTS_%02d_", e[6]);
        const Bytes vts = read_file(dir + "/VIDEO_TS/" + name + "0.IFO");
        const uint32_t start = vmg_sector + load_be32(e + 8);
        at[std::string("VIDEO_TS/") + name + "0.IFO"] = start;
        at[std::string("VIDEO_TS/") + name + "1.VOB"] = start + load_be32(&vts[0xC4]);
        at[std::string("VIDEO_TS/") + name + "0.BUP"] = start + load_be32(&vts[0x0C]) - load_be32(&vts[0x1C]);
    }
    return at;
}

}  // namespace

// One disc of both zones mastered by quorvel-image: AUDIO_TS first and
// checked by quorvel-verify on the image, every VIDEO_TS file where its IFOs
// place it (ISO 9660 side, as isoinfo lists it), and libdvdread reads the
// same title from the image as from the directory. The negative control is
// the same file set mastered without -dvd-video: the IFOs' sectors are then
// wrong, and quorvel-image says so.
TEST(VideoZone, MasteredImageHoldsBothZonesAtTheirSectors)
{
    if (!have_tool("isoinfo"))
        GTEST_SKIP() << "isoinfo (genisoimage) needed";
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.flac");
    write_file(a, make_wav(24, 2, 48000, test_signal(24000, 2, 24, 3)));
    write_flac(b, 16, 2, 44100, test_signal(22050, 2, 16, 4));
    const std::string out = dir.file("disc");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", out, "-g", a, b, "-g", b}).status, 0);

    const std::string iso = dir.file("disc.iso");
    const RunResult m = run_quorvel({out, iso}, "quorvel-image");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("\nlayout matches\n"), std::string::npos);
    EXPECT_EQ(lines_starting(m.err, "VTS_02_1.VOB ").size(), 1u) << m.err;
    const RunResult v = run_quorvel({iso, "--against", a, b, b}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out;

    const auto sectors = isoinfo_file_sectors(iso);
    ASSERT_TRUE(sectors.count("VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_LT(sectors.at("AUDIO_TS/ATS_02_0.BUP"), sectors.at("VIDEO_TS/VIDEO_TS.IFO"));  // AUDIO_TS first
    const auto implied = implied_video_sectors(out, sectors.at("VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_EQ(implied.size(), 8u);
    for (const auto& [name, sector] : implied) {
        ASSERT_TRUE(sectors.count(name)) << name;
        EXPECT_EQ(sectors.at(name), sector) << name;
    }
    std::vector<DvdTitle> from_dir, from_image;
    ASSERT_EQ(read_dvd_video(out, &from_dir), "");
    ASSERT_EQ(read_dvd_video(iso, &from_image), "");
    ASSERT_EQ(from_image.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(from_image[i].samples == from_dir[i].samples) << "title " << i + 1;

    // Negative control: the same run of genisoimage without -dvd-video. The
    // refused image is removed, so the wrapper keeps a copy of it.
    const std::string plain = dir.file("genisoimage-without-dvd-video");
    const std::string bad = dir.file("plain.iso");
    const std::string script = "#!/bin/sh\nout=\nnext=\nfor a; do shift; [ -n \"$next\" ] && out=$a; next=; "
                               "[ \"$a\" = -o ] && next=1; [ \"$a\" = -dvd-video ] || set -- \"$@\" \"$a\"; done\n"
                               "genisoimage \"$@\" && cp \"$out\" '" + bad + "'\n";
    write_file(plain, Bytes(script.begin(), script.end()));
    fs::permissions(plain, fs::perms::owner_all);
    const RunResult n = run_quorvel({out, dir.file("refused.iso"), "--genisoimage", plain}, "quorvel-image");
    EXPECT_EQ(n.status, 1);
    EXPECT_FALSE(fs::exists(dir.file("refused.iso")));
    const Strings errors = lines_starting(n.err, "ERR: ");
    ASSERT_EQ(errors.size(), 1u) << n.err;
    EXPECT_TRUE(line_matches(errors[0], "ERR: Layout does not match: VIDEO_TS/VIDEO_TS.BUP lies at ISO 9660 sector *"))
        << errors[0];
    const auto plain_sectors = isoinfo_file_sectors(bad);
    const auto plain_implied = implied_video_sectors(out, plain_sectors.at("VIDEO_TS/VIDEO_TS.IFO"));
    int wrong = 0;
    for (const auto& [name, sector] : plain_implied)
        wrong += plain_sectors.at(name) != sector;
    EXPECT_GT(wrong, 0);
}

// quorvel-image refuses a VIDEO_TS that holds files but no VIDEO_TS.IFO.
TEST(VideoZone, ImageRefusesVideoTsWithoutItsIfo)
{
    TempDir dir;
    const std::string a = dir.file("a.wav");
    write_file(a, make_wav(16, 2, 48000, test_signal(4800, 2, 16, 3)));
    const std::string out = dir.file("disc");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", out, "-g", a}).status, 0);
    fs::remove(out + "/VIDEO_TS/VIDEO_TS.IFO");
    const RunResult r = run_quorvel({out, dir.file("disc.iso")}, "quorvel-image");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              (Strings{"ERR: " + fs::canonical(out).string() + "/VIDEO_TS holds files but no VIDEO_TS.IFO: not a "
                       "DVD-Video zone"}));
    EXPECT_FALSE(file_exists(dir.file("disc.iso")));
}

// quorvel-verify's line for the video zone: titles and chapters against the
// groups and tracks, playing times against the audio zone's within one
// video frame; a changed field of the IFOs fails it.
TEST(VideoZone, VerifyComparesTheVideoZoneWithTheAudioZone)
{
    TempDir dir;
    const std::string a = dir.file("a.wav");
    write_file(a, make_wav(16, 2, 44100, test_signal(44100, 2, 16, 3)));
    const std::string out = dir.file("disc");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", out, "-g", a, a}).status, 0);
    const std::string vmg_path = out + "/VIDEO_TS/VIDEO_TS.IFO", vts_path = out + "/VIDEO_TS/VTS_01_0.IFO";
    const Bytes vmg = read_file(vmg_path), vts = read_file(vts_path);
    const size_t title = size_t{load_be32(&vmg[0xC4])} * 2048 + 8;  // the first title record
    const size_t pgcit = size_t{load_be32(&vts[0xCC])} * 2048;
    const size_t pgc = pgcit + load_be32(&vts[pgcit + 12]);
    // 2 s of audio: 60 frames counted at 30 per second, 2.002 s.
    EXPECT_EQ(Bytes(vts.begin() + static_cast<long>(pgc) + 4, vts.begin() + static_cast<long>(pgc) + 8),
              (Bytes{0x00, 0x00, 0x02, 0xC0}));
    const struct {
        const char* what;
        const Bytes* file;
        const std::string* path;
        size_t offset;
        uint8_t value;
        const char* line;
    } cases[] = {
        {"as written", &vmg, &vmg_path, title + 2, vmg[title + 2],
         "video zone               OK (1 title, 2 chapters, NTSC; 0:00:02.00)"},
        {"a second too long", &vts, &vts_path, pgc + 6, 0x03,
         "video zone               FAILED: VIDEO_TS: title 1 lasts 3.003 s (90 frames), group 1 2.000 s"},
        {"one chapter too many", &vmg, &vmg_path, title + 3, 3,
         "video zone               FAILED: VIDEO_TS: title 1: title set 1 with 3 chapters and 2 cells, group 1 has "
         "2 tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes changed = *c.file;
        changed[c.offset] = c.value;
        write_file(*c.path, changed);
        const RunResult v = run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel-verify", {out});
        EXPECT_EQ(lines_starting(v.out, "video zone "), (Strings{c.line})) << v.out;
        write_file(*c.path, *c.file);
    }
}

// VLC plays title 1 through libdvdnav (dvd://) and decodes its LPCM to the
// input's samples, bit for bit, followed by the silence that completes the
// last LPCM frame.
TEST(VideoZone, VlcDecodesATitleToTheInputSamples)
{
    const bool root = geteuid() == 0;
    if (!have_tool("cvlc") || (root && !have_tool("setpriv")))
        GTEST_SKIP() << "cvlc (and setpriv when run as root) needed";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    const auto first = test_signal(36000, 2, 24, 11), second = test_signal(24001, 2, 24, 12);
    write_file(dir.file("a.wav"), make_wav(24, 2, 48000, first));
    write_flac(dir.file("b.flac"), 24, 2, 48000, second);
    const std::string out = dir.file("disc");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", out, "-g", dir.file("a.wav"), dir.file("b.flac")}).status, 0);
    for (const auto& entry : fs::recursive_directory_iterator(out))
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    const std::string decoded = dir.file("decoded.wav");
    const RunResult v = run_cvlc(dir.path, {"-q", "--no-video", "--sout",
                                            "#transcode{acodec=s24l}:std{access=file,mux=wav,dst=" + decoded + "}",
                                            "dvd://" + out + "#1", "vlc://quit"});
    ASSERT_EQ(v.status, 0) << v.err;
    const Bytes wav = read_file(decoded);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[22], 2);
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 48000);
    const size_t data = std::string(wav.begin(), wav.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    std::vector<int32_t> samples = first;
    samples.insert(samples.end(), second.begin(), second.end());
    samples.resize(60080 * 2, 0);  // 60001 frames and silence up to whole 80-frame LPCM frames
    const Bytes expected = pcm_le(samples, 24);
    const Bytes got(wav.begin() + static_cast<long>(data) + 8, wav.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// The video zone's work files go into a private directory in the output
// directory (nothing into TMPDIR), which is gone after the run, also when
// the run is refused (here a cover that is no picture), and whatever bytes
// the output path holds: the programs run in the work directory on plain
// relative names.
TEST(VideoZone, WorkFilesAreRemovedOnEveryPath)
{
    TempDir dir;
    const std::string tmp = dir.file("tmp");
    fs::create_directory(tmp);
    const std::string wav = dir.file("in.wav"), junk = dir.file("cover.jpg");
    write_file(wav, make_wav(16, 2, 48000, test_signal(4800, 2, 16, 2)));
    write_file(junk, Bytes(100, 0x55));
    const struct {
        const char* what;
        const char* out;
        Strings extra;
        int status;
    } cases[] = {
        {"a finished run", "out", {}, 0},
        {"a refused cover", "refused", {"--cover", junk}, 1},
        {"a colon in the output path", "o:ut", {}, 0},
        {"a quote in the output path", "o'ut", {}, 0},
        {"a backslash and filter syntax in the output path", "o\\ut,[x];%d", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(c.out);
        Strings args = {"TMPDIR=" + tmp, std::string(QUORVEL_BINARY_DIR) + "/quorvel", "--video-zone"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"-o", out, "-g", wav});
        const RunResult r = run_program("env", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            // Refused before anything is written.
            EXPECT_EQ(lines_starting(r.err, "ERR: ").at(0),
                      "ERR: " + junk + ": the cover picture is not a JPEG or PNG file");
            EXPECT_FALSE(file_exists(out + "/AUDIO_TS/AUDIO_TS.IFO"));
        } else {
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(out))
                names.insert(e.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"AUDIO_TS", "VIDEO_TS"}));
            std::vector<DvdTitle> titles;
            EXPECT_EQ(read_dvd_video(out, &titles), "");
            EXPECT_EQ(titles.size(), 1u);
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

namespace {

struct Rgb {
    int r, g, b;
};

// The first picture of title set 1 as 8-bit RGB, decoded by ffmpeg.
std::vector<Rgb> first_card_picture(const std::string& out)
{
    const RunResult r = run_program("ffmpeg", {"-v", "error", "-i", out + "/VIDEO_TS/VTS_01_1.VOB", "-frames:v", "1",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Rgb> px;
    for (size_t i = 0; i + 2 < r.out.size(); i += 3)
        px.push_back({static_cast<uint8_t>(r.out[i]), static_cast<uint8_t>(r.out[i + 1]),
                      static_cast<uint8_t>(r.out[i + 2])});
    return px;
}

size_t count_pixels(const std::vector<Rgb>& px, bool (*is)(const Rgb&))
{
    size_t n = 0;
    for (const Rgb& p : px)
        n += is(p);
    return n;
}

bool green(const Rgb& p)
{
    return p.g > 180 && p.r < 90 && p.b < 90;
}

bool magenta(const Rgb& p)
{
    return p.r > 160 && p.b > 160 && p.g < 90;
}

}  // namespace

// The cards' pictures: JPEG or PNG only, by their first bytes; the size read
// from the header and bounded before any decoding; decoded completely
// before anything is written. A bad --cover ends the run before the audio
// zone; a bad embedded picture leaves a plain card and says so. Cover names
// that would read as URLs or patterns are plain files. The canary: an HLS
// playlist stored as a FLAC's picture names a magenta picture, which must
// not reach the card.
TEST(VideoZone, CardPicturesAreCheckedBeforeWriting)
{
    if (!have_tool("metaflac"))
        GTEST_SKIP() << "metaflac (flac) needed";
    TempDir dir;
    const auto ffmpeg_picture = [&](const std::string& colour, const std::string& name) {
        const RunResult p = run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=" + colour + ":s=200x150",
                                                   "-frames:v", "1", dir.file(name)});
        ASSERT_EQ(p.status, 0) << p.err;
    };
    ffmpeg_picture("0x00ff00", "green.png");
    ffmpeg_picture("0x00ff00", "green.jpg");
    ffmpeg_picture("0x00ff00", "green.tiff");
    ffmpeg_picture("0xff00ff", "magenta.png");
    const Bytes jpg = read_file(dir.file("green.jpg"));
    write_file(dir.file("cut.jpg"), slice(jpg, 0, jpg.size() / 2));
    write_file(dir.file("text.jpg"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // A PNG header of 16000x16000 pixels (its data would not matter).
    Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80, 8, 2, 0, 0, 0};
    huge.resize(huge.size() + 4 + 12, 0);
    write_file(dir.file("huge.png"), huge);
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + dir.file("magenta.png") +
                                 "\n#EXT-X-ENDLIST\n";
    write_file(dir.file("list.m3u8"), Bytes(playlist.begin(), playlist.end()));
    for (const char* name : {"http:x.png", "co:lon.png", "pct%d.png"})
        fs::copy_file(dir.file("green.png"), dir.file(name));

    const std::string wav = dir.file("t.wav");
    write_file(wav, make_wav(16, 2, 48000, test_signal(24000, 2, 16, 4)));
    const auto flac_with = [&](const std::string& picture, const char* mime) {
        const std::string flac = dir.file("t.flac");
        write_flac(flac, 16, 2, 48000, test_signal(24000, 2, 16, 4));
        const RunResult m = run_program("metaflac", {std::string("--import-picture-from=3|") + mime + "||1x1x24|" +
                                                         dir.file(picture), flac});
        EXPECT_EQ(m.status, 0) << m.err;
        return flac;
    };
    enum Outcome { REFUSED, PLAIN_CARD, PICTURE };
    const struct {
        const char* what;
        const char* cover;     // relative to the run's directory, or null
        const char* embedded;  // a FLAC track's picture, or null
        const char* mime;
        Outcome outcome;
        const char* message;   // the ERR or WARN line; "%s": the FLAC track
    } cases[] = {
        {"truncated JPEG", "cut.jpg", nullptr, "", REFUSED,
         "ERR: cut.jpg: the cover picture is cut short (it does not reach its end marker)"},
        {"text named .jpg", "text.jpg", nullptr, "", REFUSED, "ERR: text.jpg: the cover picture is not a JPEG or PNG file"},
        {"16000x16000 PNG", "huge.png", nullptr, "", REFUSED,
         "ERR: huge.png: the cover picture is 16000x16000 pixels, more than 8192x8192"},
        {"a colon as in a URL", "http:x.png", nullptr, "", PICTURE, nullptr},
        {"a colon as in a protocol", "co:lon.png", nullptr, "", PICTURE, nullptr},
        {"a percent as in a pattern", "pct%d.png", nullptr, "", PICTURE, nullptr},
        {"embedded HLS playlist", nullptr, "list.m3u8", "application/vnd.apple.mpegurl", PLAIN_CARD,
         "WARN: %s: its embedded picture is not a JPEG or PNG file; the card has none"},
        {"embedded TIFF", nullptr, "green.tiff", "image/tiff", PLAIN_CARD,
         "WARN: %s: its embedded picture is not a JPEG or PNG file; the card has none"},
        {"embedded truncated JPEG", nullptr, "cut.jpg", "image/jpeg", PLAIN_CARD,
         "WARN: %s: its embedded picture is cut short (it does not reach its end marker); the card has none"},
        {"embedded JPEG", nullptr, "green.jpg", "image/jpeg", PICTURE, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out" + std::to_string(++n));
        Strings args = {"-C", dir.path, std::string(QUORVEL_BINARY_DIR) + "/quorvel", "--video-zone"};
        if (c.cover)
            args.insert(args.end(), {"--cover", c.cover});
        const std::string track = c.embedded ? flac_with(c.embedded, c.mime) : wav;
        args.insert(args.end(), {"-o", out, "-g", track});
        const RunResult r = run_program("env", args);
        ASSERT_EQ(r.status, c.outcome == REFUSED ? 1 : 0) << r.err;
        const Strings said = lines_starting(r.err, c.outcome == REFUSED ? "ERR: " : "WARN: ");
        EXPECT_EQ(said, c.message ? Strings{with_file(c.message, track)} : Strings{});
        if (c.outcome == REFUSED) {
            EXPECT_FALSE(file_exists(out + "/AUDIO_TS/ATS_01_1.AOB"));
            continue;
        }
        const std::vector<Rgb> px = first_card_picture(out);
        EXPECT_EQ(px.size(), 720u * 480u);
        EXPECT_EQ(count_pixels(px, magenta), 0u);
        if (c.outcome == PICTURE)
            EXPECT_GT(count_pixels(px, green), 5000u);
        else
            EXPECT_EQ(count_pixels(px, green), 0u);
    }
}

// Wherever playing starts (first play, a title search to any title, a
// chapter search into a later title, "next" from a title's last chapter),
// libdvdnav plays on in order to the
// last title, each title and chapter once, and stops; the Title and Menu
// keys play the album from title 1. The manager's command menus chain the
// title sets.
TEST(VideoZone, NavigationPlaysOnFromWherePlayingStarts)
{
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    write_file(a, make_wav(16, 2, 48000, test_signal(24000, 2, 16, 1)));
    write_file(b, make_wav(16, 1, 44100, test_signal(22050, 1, 16, 2)));
    const std::string two = dir.file("two"), three = dir.file("three");
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", two, "-g", a, "-g", b, b}).status, 0);
    ASSERT_EQ(run_quorvel({"--video-zone", "-o", three, "-g", a, b, "-g", b, "-g", a, a, a}).status, 0);
    using Played = std::vector<std::pair<int, int>>;
    const Played all3 = {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}, {3, 3}};
    using A = DvdNavAction;
    const struct {
        const char* what;
        const std::string* disc;
        DvdNavAction action;
        Played played;
    } cases[] = {
        {"first play, two titles", &two, {}, {{1, 1}, {2, 1}, {2, 2}}},
        {"title search to 2 of 2", &two, {A::TITLE_PLAY, 2, 0, 1}, {{2, 1}, {2, 2}}},
        {"chapter search to 2.2", &two, {A::PART_PLAY, 2, 2, 1}, {{2, 2}}},
        {"Title key in title 2 of 2", &two, {A::TITLE_MENU, 0, 0, 2}, {{1, 1}, {2, 1}, {2, 2}}},
        {"first play, three titles", &three, {}, all3},
        {"title search to 1", &three, {A::TITLE_PLAY, 1, 0, 1}, all3},
        {"title search to 2", &three, {A::TITLE_PLAY, 2, 0, 1}, {{2, 1}, {3, 1}, {3, 2}, {3, 3}}},
        {"title search to 3", &three, {A::TITLE_PLAY, 3, 0, 1}, {{3, 1}, {3, 2}, {3, 3}}},
        {"title search back to 2 from 3", &three, {A::TITLE_PLAY, 2, 0, 3}, {{2, 1}, {3, 1}, {3, 2}, {3, 3}}},
        {"chapter search to 3.2", &three, {A::PART_PLAY, 3, 2, 1}, {{3, 2}, {3, 3}}},
        {"chapter search to 1.2", &three, {A::PART_PLAY, 1, 2, 2}, {{1, 2}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}},
        {"Title key in title 3", &three, {A::TITLE_MENU, 0, 0, 3}, all3},
        {"Menu key in title 2", &three, {A::ROOT_MENU, 0, 0, 2}, all3},
        {"next in the last chapter of title 1", &three, {A::NEXT, 0, 0, 1, 2}, {{2, 1}, {3, 1}, {3, 2}, {3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Played visited;
        bool stopped = false;
        ASSERT_EQ(play_dvd_navigation(*c.disc, &visited, &stopped, 200000, c.action), "");
        EXPECT_TRUE(stopped);
        EXPECT_EQ(visited, c.played);
    }
}

// A track shorter than one video frame (5 ms) has no chapter of its own in
// the video zone: its audio plays in the chapter before it (after it, for
// a first track), and a group of such audio only lasts one frame. The
// audio zone keeps every track, the video zone every sample, and
// quorvel-verify's video-zone check takes the same rule.
TEST(VideoZone, TracksShorterThanOneFrameJoinANeighbour)
{
    TempDir dir;
    const auto a = test_signal(24000, 2, 16, 1), tiny = test_signal(240, 2, 16, 2), b = test_signal(12000, 2, 16, 3);
    write_file(dir.file("a.wav"), make_wav(16, 2, 48000, a));
    write_file(dir.file("tiny.wav"), make_wav(16, 2, 48000, tiny));
    write_file(dir.file("b.wav"), make_wav(16, 2, 48000, b));
    const std::string A = dir.file("a.wav"), T = dir.file("tiny.wav"), B = dir.file("b.wav");
    const std::string joins_previous = "WARN: " + T + " is shorter than one video frame: in the video zone it plays "
                                       "in the previous track's chapter";
    const std::string joins_next = "WARN: " + T + " is shorter than one video frame: in the video zone it plays in "
                                   "the next track's chapter";
    const struct {
        const char* what;
        Strings tracks;
        std::vector<const std::vector<int32_t>*> audio;
        int chapters;
        Strings warnings;
        const char* verify_line;
    } cases[] = {
        {"inside a group", {A, T, B}, {&a, &tiny, &b}, 2, {joins_previous},
         "video zone               OK (1 title, 2 chapters, NTSC; 0:00:00.76)"},
        {"at the start of a group", {T, A}, {&tiny, &a}, 1, {joins_next},
         "video zone               OK (1 title, 1 chapter, NTSC; 0:00:00.50)"},
        {"the whole group", {T}, {&tiny}, 1,
         {"WARN: " + T + ": group 1 is shorter than one video frame: its title in the video zone lasts one frame, "
                         "silent after the audio"},
         "video zone               OK (1 title, 1 chapter, NTSC; 0:00:00.03)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out" + std::to_string(++n));
        Strings args = {"--video-zone", "-o", out, "-g"};
        args.insert(args.end(), c.tracks.begin(), c.tracks.end());
        const RunResult r = run_quorvel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "WARN: "), c.warnings);
        std::vector<DvdTitle> titles;
        ASSERT_EQ(read_dvd_video(out, &titles), "");
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].chapters, c.chapters);
        std::vector<int32_t> want;
        for (const auto* s : c.audio)
            want.insert(want.end(), s->begin(), s->end());
        ASSERT_GE(titles[0].samples.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), titles[0].samples.begin()));
        const RunResult v = run_quorvel({out}, "quorvel-verify");
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_EQ(lines_starting(v.out, "video zone "), Strings{c.verify_line}) << v.out;
        EXPECT_EQ(lines_starting(v.out, "  Title 1: " + std::to_string(c.tracks.size()) + " track").size(), 1u);
    }
}

// The title cards of every album: long titles and artists wrap and shrink
// inside the title-safe area (the central 80 %: no ink outside it, checked
// on the first picture ffmpeg decodes from the VOB), and every script the
// tags use finds a font (libass, through ffmpeg's verbose log, reports no
// missing fallback); emoji and invalid UTF-8 are shown as U+FFFD. The
// tags come from WAV LIST/INFO chunks, byte for byte.
TEST(VideoZone, TitleCardsForEveryAlbum)
{
    TempDir dir;
    // ffmpeg as the run calls it, but with its verbose log kept.
    const std::string bin = dir.file("bin"), log = dir.file("ffmpeg.log");
    fs::create_directory(bin);
    const std::string script = "#!/bin/sh\nprev=\nfor a; do shift; [ \"$prev\" = -loglevel ] && a=verbose; prev=$a; "
                               "set -- \"$@\" \"$a\"; done\nexec /usr/bin/ffmpeg \"$@\" 2>>'" + log + "'\n";
    write_file(bin + "/ffmpeg", Bytes(script.begin(), script.end()));
    fs::permissions(bin + "/ffmpeg", fs::perms::owner_all);
    const char* path_env = std::getenv("PATH");
    const std::string path = bin + ":" + (path_env ? path_env : "/usr/bin");

    const std::string long_title =
        "Symphony No. 9 in D minor, Op. 125 \"Choral\": IV. Presto - Allegro assai - Andante maestoso - Allegro "
        "ma non tanto - Allegro energico, sempre ben marcato - Prestissimo (live at the Philharmonie, 1977)";
    const struct {
        const char* what;
        std::string title, artist;
    } cases[] = {
        {"100-character title and artist", long_title,
         "Berliner Philharmoniker, Herbert von Karajan, Wiener Singverein, Gundula Janowitz, Hilde Roessel-Majdan"},
        {"CJK and Hangul title, Thai artist",
         "\xE4\xBA\xA4\xE9\x9F\xBF\xE6\x9B\xB2\xE7\xAC\xAC\x39\xE7\x95\xAA \xED\x94\x84\xEB\xA0\x88\xEC\x8A\xA4\xED"
         "\x86\xA0",
         "\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
        {"Hebrew and Arabic title, Devanagari artist",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
         "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},
        {"emoji and invalid UTF-8", "Party \xF0\x9F\x98\x80 time", "Caf\xE9 \xC3\x28 \xFF\xFE"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = [](const std::string& s) {
            Bytes b(s.begin(), s.end());
            b.push_back(0);
            return b;
        };
        Bytes info = {'I', 'N', 'F', 'O'};
        for (const Bytes& sub : {riff_chunk("INAM", text(c.title)), riff_chunk("IART", text(c.artist))})
            info.insert(info.end(), sub.begin(), sub.end());
        const Bytes pcm = pcm_le(test_signal(9600, 2, 16, 5), 16);
        Bytes wav = riff_file("RIFF", "WAVE", {riff_chunk("fmt ", wav_fmt_body(1, 2, 48000, 16)),
                                               riff_chunk("LIST", info), riff_chunk("data", pcm)});
        const uint32_t riff_size = static_cast<uint32_t>(wav.size() - 8);
        for (int k = 0; k < 4; ++k)
            wav[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(riff_size >> (8 * k));
        const std::string in = dir.file("t" + std::to_string(++n) + ".wav"), out = dir.file("out" + std::to_string(n));
        write_file(in, wav);
        fs::remove(log);
        const RunResult r = run_program("env", {"PATH=" + path, std::string(QUORVEL_BINARY_DIR) + "/quorvel",
                                               "--video-zone", "-o", out, "-g", in});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes logged = read_file(log);
        const std::string said(logged.begin(), logged.end());
        EXPECT_NE(said.find("Parsed_ass"), std::string::npos);  // the log is libass's
        EXPECT_EQ(said.find("failed to find any fallback"), std::string::npos) << said;

        const std::vector<Rgb> px = first_card_picture(out);
        ASSERT_EQ(px.size(), 720u * 480u);
        size_t inside = 0, outside = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            const size_t x = i % 720, y = i / 720;
            const bool ink = px[i].r + px[i].g + px[i].b > 3 * 110;
            const bool safe = x >= 72 && x < 648 && y >= 48 && y < 432;
            (safe ? inside : outside) += ink;
        }
        EXPECT_EQ(outside, 0u);
        EXPECT_GT(inside, 1000u);
    }
}
