// Runs that cannot leave a wrong or half-made disc: inputs that are not
// audio, output directories used before or at the same time, links, the
// disc's capacity, interruption, and the usage of the three tools.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "aob/aob_files.h"
#include "audio/probe.h"
#include "common/messages.h"
#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// A directory a refused or failed run removed again holds nothing.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code missing;
    if (!std::filesystem::exists(dir, missing))
        return names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string write_wav(const TempDir& dir, const std::string& name, int64_t frames, int bits = 16, int channels = 2,
                      int rate = 44100)
{
    const std::string path = dir.file(name);
    write_file(path, make_wav(bits, channels, rate, test_signal(frames, channels, bits)));
    return path;
}

// Two MPEG-1 layer III frames at 128 kbit/s, 44100 Hz: 417 bytes each.
Bytes raw_mp3()
{
    Bytes b;
    for (int f = 0; f < 2; ++f) {
        Bytes frame(417, 0x55);
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        b.insert(b.end(), frame.begin(), frame.end());
    }
    return b;
}

// A sparse headerless file of `bytes` bytes: read as 16-bit stereo PCM of
// silence without a multi-GB fixture on disk.
std::string sparse_raw(const TempDir& dir, const std::string& name, int64_t bytes)
{
    const std::string path = dir.file(name);
    write_file(path, {});
    std::filesystem::resize_file(path, static_cast<uintmax_t>(bytes));
    return path;
}

// Starts quorvel in the background, its standard error into `err_path`.
pid_t spawn_quorvel(const Strings& args, const std::string& err_path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, STDERR_FILENO);
        exec_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel", args);
    }
    return pid;
}

// Waits (up to a minute) until `path` holds at least `bytes` bytes.
void wait_for_size(const std::string& path, uintmax_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::error_code ec;  // a file not there yet has no size (file_size gives -1)
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if ((!ec && size >= bytes) || std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string raw_warn(const std::string& file)
{
    return "WARN: " + file + ": no WAV or FLAC header; read as headerless 16-bit stereo PCM at 44100 Hz";
}

// ---- What is taken as a track ---------------------------------------------

// The files of a CD-rip folder: each refused in one run, with one line; the
// audio of the folder gets its layout row.
TEST(SafeRun, RipFolderFilesAreRefusedTogether)
{
    TempDir dir;
    Bytes utf16_log = {0xFF, 0xFE};
    for (char c : std::string("Exact Audio Copy\r\n"))
        utf16_log.insert(utf16_log.end(), {static_cast<uint8_t>(c), 0});
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
    jpeg.resize(6000, 0x3C);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.resize(3000, 0);
    Bytes zip = {'P', 'K', 3, 4};
    zip.resize(100, 0);
    Bytes text(5000, 'a');
    text[4500] = '\n';  // the only LF lies past the first 4 KiB
    const struct {
        const char* name;
        Bytes bytes;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"album.cue", text_bytes("FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"),
         "line 1: FILE \"album.wav\" not found"},
        {"album.log", utf16_log, "a text file, not audio"},
        {"album.m3u", text_bytes("#EXTM3U\r\n01 - One.flac\r\n"), "a text file, not audio"},
        {"notes.txt", text_bytes("tab\tseparated\nlines\n"), "a text file, not audio"},
        {"folder.jpg", jpeg, "a JPEG image, not audio"},
        {"cover.png", png, "a PNG image, not audio"},
        {"booklet.pdf", text_bytes("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"), "a PDF document, not audio"},
        {"scans.zip", zip, "a ZIP archive, not audio"},
        {"track.mp3", raw_mp3(), "MPEG audio is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source"},
        // 4 KiB of printable bytes without a line feed is not taken as text.
        {"long-line.raw", text, nullptr},
        {"genuine.pcm", pcm_le(test_signal(4410, 2, 16), 16), nullptr},
    };
    Strings args = {"-o", dir.file("out"), "-g"};
    Strings refusals;
    for (const auto& c : cases) {
        write_file(dir.file(c.name), c.bytes);
        args.push_back(dir.file(c.name));
        if (c.refusal)
            refusals.push_back("ERR: " + dir.file(c.name) + ": " + c.refusal);
    }
    const RunResult r = run_quorvel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "), refusals) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: "), (Strings{raw_warn(dir.file("long-line.raw")),
                                                          raw_warn(dir.file("genuine.pcm"))}));
    // Layout rows of the accepted files, in their places on the line.
    EXPECT_EQ(lines_starting(r.err, "    1     10   44100   16   2         1250   "), Strings{
        "    1     10   44100   16   2         1250   " + dir.file("long-line.raw")});
    EXPECT_EQ(lines_starting(r.err, "    1     11   44100   16   2         4410   "), Strings{
        "    1     11   44100   16   2         4410   " + dir.file("genuine.pcm")});
    EXPECT_EQ(r.err.find("Size of raw PCM data"), std::string::npos);
    EXPECT_TRUE(names_in(dir.file("out/AUDIO_TS")).empty());

    // The genuine headerless PCM alone authors, with its line.
    const RunResult ok = run_quorvel({"-o", dir.file("pcm"), "-g", dir.file("genuine.pcm")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(lines_starting(ok.err, "WARN: "), Strings{raw_warn(dir.file("genuine.pcm"))});
    EXPECT_EQ(run_quorvel({dir.file("pcm")}, "quorvel-verify").status, 0);
}

// Other signatures, through the probe itself.
TEST(SafeRun, NonAudioSignatures)
{
    TempDir dir;
    Bytes iso(40000, 0);
    std::memcpy(&iso[32769], "CD001", 5);
    Bytes ts(600, 0x11);
    ts[0] = ts[188] = ts[376] = 0x47;
    const struct {
        Bytes head;
        const char* what;
    } cases[] = {
        {{'G', 'I', 'F', '8', '9', 'a', 1, 0}, "a GIF image"},
        {{'B', 'M', 0x36, 0, 1, 0}, "a BMP image"},
        {{'I', 'I', '*', 0, 8, 0}, "a TIFF image"},
        {{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "a WebP image"},
        {{0x1F, 0x8B, 8, 0}, "a gzip archive"},
        {{'B', 'Z', 'h', '9'}, "a bzip2 archive"},
        {{0xFD, '7', 'z', 'X', 'Z', 0}, "an xz archive"},
        {{0x28, 0xB5, 0x2F, 0xFD}, "a zstd archive"},
        {{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, "a 7z archive"},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "a RAR archive"},
        {{0x7F, 'E', 'L', 'F', 2, 1}, "an ELF program"},
        {{0, 0, 1, 0xBA, 0x44}, "an MPEG program stream"},
        {ts, "an MPEG transport stream"},
        {{0xEF, 0xBB, 0xBF, 'h', 'i'}, "a text file"},
        {{0xFE, 0xFF, 0, 'h'}, "a text file"},
        {iso, "an ISO 9660 disc image"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.head;
        if (bytes.size() < 64)
            bytes.resize(64, 0x80);
        const std::string path = dir.file("f" + std::to_string(n++));
        write_file(path, bytes);
        TrackInfo t{};
        t.filename = path.c_str();
        testing::internal::CaptureStderr();
        EXPECT_THROW(probe_track(&t), RunAborted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: " + path + ": " + c.what + ", not audio\n");
    }
}

// Every unusable input of a run is named in that run.
TEST(SafeRun, ThreeBadInputsInOneRun)
{
    TempDir dir;
    const std::string good = write_wav(dir, "good.wav", 2000);
    const std::string mp3 = dir.file("a.mp3");
    write_file(mp3, raw_mp3());
    const std::string low = write_wav(dir, "low.wav", 2000, 16, 2, 32000);
    const std::string missing = dir.file("missing.flac");
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", mp3, good, "-g", low, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              (Strings{"ERR: " + mp3 + ": MPEG audio is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source",
                       "ERR: " + low +
                           ": WAV file at a sample rate of 32000 Hz; DVD-Audio allows 44100, 48000, 88200, "
                           "96000, 176400 and 192000 Hz (--convert resamples it)",
                       "ERR: Can not open " + missing + ": No such file or directory"}))
        << r.err;
    EXPECT_EQ(lines_starting(r.err, "    1     02  "),
              Strings{"    1     02   44100   16   2         2000   " + good});
    EXPECT_TRUE(names_in(dir.file("out/AUDIO_TS")).empty());
}

// ---- What is written -------------------------------------------------------

// The writer's pack count, worked out before writing, against the files real
// runs write: around the first pack's payload, pack boundaries, joined
// tracks, format changes and the odd 16-bit frame.
TEST(SafeRun, PackCountBeforeWritingMatchesTheWriter)
{
    struct Track {
        int64_t frames;
        int bits, channels, rate;
    };
    const std::vector<std::vector<Track>> groups = {
        {{1, 16, 2, 44100}},
        {{496, 16, 2, 44100}},                      // 1984 bytes: pack 0 exactly
        {{497, 16, 2, 44100}},                      // one frame into pack 1
        {{500, 16, 2, 44100}},                      // 2000 bytes: the loop's first pack
        {{996, 16, 2, 44100}},                      // 1984 + 2000: ends on a pack boundary
        {{996, 16, 2, 44100}, {10, 24, 2, 96000}},  // the same before a format change
        {{995, 16, 1, 48000}},                      // odd 16-bit frame count
        {{1000, 16, 2, 44100}, {1001, 16, 2, 44100}, {3000, 24, 1, 96000}, {7, 24, 2, 192000}},
        {{165, 24, 2, 96000}},                      // 1980 bytes
        {{166, 24, 2, 96000}},
        {{332, 24, 2, 96000}, {1, 16, 2, 44100}},  // 1980 + 2004
    };
    int n = 0;
    for (const auto& group : groups) {
        SCOPED_TRACE("case " + std::to_string(n));
        TempDir dir;
        Strings args = {"-o", dir.file("out"), "-g"};
        std::vector<TrackInfo> tracks;
        for (const Track& t : group) {
            const std::string path = write_wav(dir, "t" + std::to_string(tracks.size()) + ".wav", t.frames, t.bits,
                                               t.channels, t.rate);
            args.push_back(path);
            TrackInfo info{};
            info.bitspersample = t.bits;
            info.channels = t.channels;
            info.samplerate = t.rate;
            info.numbytes = t.frames * t.channels * t.bits / 8;
            compute_track_params(&info);
            tracks.push_back(info);
        }
        const RunResult r = run_quorvel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(group_pack_count(tracks.data(), static_cast<int>(tracks.size())) * 2048,
                  file_size(dir.file("out/AUDIO_TS/ATS_01_1.AOB")));
        ++n;
    }
}

// A second run into a used directory removes the files of the earlier set
// it does not write, and nothing else; the new set verifies and masters.
TEST(SafeRun, RerunIntoAUsedDirectory)
{
    TempDir dir;
    // b: 12.5 s, 2205000 bytes: 1 + 1101 full packs and a last one of 1016 bytes.
    const std::string a = write_wav(dir, "a.wav", 3000), b = write_wav(dir, "b.wav", 551250);
    const std::string out = dir.file("out"), ats = out + "/AUDIO_TS";
    ASSERT_EQ(run_quorvel({"-o", out, "-g", a, "-g", b, "-g", a}).status, 0);
    write_file(ats + "/notes.txt", text_bytes("mine\n"));
    write_file(ats + "/ATS_01_1.AOB.old", text_bytes("mine too\n"));

    // Run without the helper's read-back: the user's own files in AUDIO_TS
    // are not part of the set, and verify names them (checked below).
    const RunResult r = run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel", {"-o", out, "-g", b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARNING: "),
              (Strings{"WARNING: Could not create directory " + out + " - does it already exist?",
                       "WARNING: Removed files of an earlier set from " + out +
                           ": AUDIO_TS/ATS_02_0.BUP, AUDIO_TS/ATS_02_0.IFO, AUDIO_TS/ATS_02_1.AOB, "
                           "AUDIO_TS/ATS_03_0.BUP, AUDIO_TS/ATS_03_0.IFO, AUDIO_TS/ATS_03_1.AOB"}));
    EXPECT_EQ(names_in(ats), (std::set<std::string>{"ATS_01_0.BUP", "ATS_01_0.IFO", "ATS_01_1.AOB",
                                                    "ATS_01_1.AOB.old", "AUDIO_PP.IFO", "AUDIO_TS.BUP",
                                                    "AUDIO_TS.IFO", "notes.txt"}));
    EXPECT_EQ(read_file(ats + "/notes.txt"), text_bytes("mine\n"));
    // The summary after the final table: 1103 + 64 + 2 x 3 + 2 x 3 sectors.
    EXPECT_NE(r.err.find("\nGroup 1: 1 title, 1 track, 0:00:12.50\n"
                         "Disc: 1 track, 0:00:12.50; the set holds 2414592 bytes (0.00 GB)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(file_size(ats + "/ATS_01_1.AOB"), 1103 * 2048);
    const RunResult foreign = run_quorvel({out}, "quorvel-verify");
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.out.find("ATS_01_1.AOB.old is not a file of the set"), std::string::npos) << foreign.out;
    std::filesystem::remove(ats + "/notes.txt");
    std::filesystem::remove(ats + "/ATS_01_1.AOB.old");
    const RunResult v = run_quorvel({out, "--against", b}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    if (have_tool("genisoimage")) {
        const RunResult m = run_quorvel({out, dir.file("disc.iso")}, "quorvel-image");
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(lines_starting(m.err, "Group 1: "), Strings{"Group 1: 1 track, playing time 0:00:12.50"}) << m.err;
    }
}

// While another run holds AUDIO_TS, a run refuses and touches nothing.
TEST(SafeRun, ConcurrentRunIsRefused)
{
    TempDir dir;
    const std::string a = write_wav(dir, "a.wav", 3000);
    const std::string out = dir.file("out"), ats = out + "/AUDIO_TS";
    ASSERT_EQ(run_quorvel({"-o", out, "-g", a}).status, 0);
    const std::set<std::string> before = names_in(ats);
    const Bytes aob = read_file(ats + "/ATS_01_1.AOB");

    const int fd = open(ats.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = run_quorvel({"-o", out, "-g", write_wav(dir, "b.wav", 100)});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{"ERR: " + ats + " is in use by another quorvel run"});
    EXPECT_EQ(names_in(ats), before);
    EXPECT_EQ(read_file(ats + "/ATS_01_1.AOB"), aob);

    // Released, the next run goes ahead.
    EXPECT_EQ(run_quorvel({"-o", out, "-g", a}).status, 0);

    // The same against a real run in the middle of its writing.
    const pid_t pid = spawn_quorvel({"-o", out, "-g", sparse_raw(dir, "big.raw", 2000000000)}, dir.file("err"));
    ASSERT_GE(pid, 0);
    wait_for_size(ats + "/ATS_01_1.AOB.quorvel-new", 1u << 20);
    const RunResult second = run_quorvel({"-o", out, "-g", a});
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(lines_starting(second.err, "ERR: "), Strings{"ERR: " + ats + " is in use by another quorvel run"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
}

// A link where quorvel writes is refused before anything is written, and
// its target is left as it was.
TEST(SafeRun, SymlinkInAudioTsIsRefused)
{
    TempDir dir;
    const std::string a = write_wav(dir, "a.wav", 3000);
    const std::string target = dir.file("precious");
    write_file(target, text_bytes("keep\n"));
    for (const char* name : {"ATS_01_1.AOB", "ATS_01_0.BUP", "AUDIO_PP.IFO"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string("out-") + name), ats = out + "/AUDIO_TS";
        std::filesystem::create_directories(ats);
        std::filesystem::create_symlink(target, ats + "/" + name);
        const RunResult r = run_quorvel({"-o", out, "-g", a});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "),
                  Strings{"ERR: " + ats + "/" + name +
                          " is a symbolic link; output files are never written through links"});
        EXPECT_EQ(names_in(ats), std::set<std::string>{name});
        EXPECT_EQ(read_file(target), text_bytes("keep\n"));
    }
}

// The size and playing time of the set from the stated lengths, against the
// single- and dual-layer capacities. 1984 + 2000 k bytes of 16-bit stereo
// fill 1 + k packs; the set adds 64 + 2 x 3 sectors, and 2 x 3 per group, of navigation
// files. A file-size limit stops each run at its first audio object.
TEST(SafeRun, CapacityLines)
{
    TempDir dir;
    const struct {
        Strings groups;  // sizes of the raw tracks, "|" between groups
        std::string disc;
        std::string warning;
        std::string error;
    } cases[] = {
        {{"4000001984"},
         "Disc: 1 group, 1 track, 6:17:55.74, 4.09 GB of a 4.70 GB single-layer DVD (87%)", "", ""},
        {{"5000001984"},
         "Disc: 1 group, 1 track, 7:52:24.68, 5.12 GB of an 8.54 GB dual-layer DVD (59%)",
         "WARNING: The set (5120157696 bytes) exceeds a single-layer DVD (4700372992 bytes): it needs a "
         "dual-layer disc",
         ""},
        // 2 x (1 + 2300000) packs + 64 + 2 x 3 + 2 x 2 x 3 sectors.
        {{"4600001984", "|", "4600001984"},
         "Disc: 2 groups, 2 tracks, 14:29:14.21, 9.42 GB of an 8.54 GB dual-layer DVD (110%)", "",
         "ERR: The set (9420972032 bytes) exceeds a dual-layer DVD (8543666176 bytes)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const std::string out = dir.file("out" + std::to_string(n));
        Strings args = {"-o", out, "-g"};
        for (const std::string& g : c.groups)
            args.push_back(g == "|" ? "-g" : sparse_raw(dir, "r" + std::to_string(n++) + ".raw", std::stoll(g)));
        const RunResult r = run_with_file_size_limit(args, 8192);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines_starting(r.err, "Disc: "), Strings{c.disc}) << r.err;
        const Strings warnings = lines_starting(r.err, "WARNING: The set");
        EXPECT_EQ(warnings, c.warning.empty() ? Strings{} : Strings{c.warning});
        const Strings errors = lines_starting(r.err, "ERR: ");
        ASSERT_FALSE(errors.empty());
        if (!c.error.empty())
            EXPECT_EQ(errors, Strings{c.error});
        else
            EXPECT_EQ(errors.back(), "ERR: Removed the partial file set in " + out + "/AUDIO_TS");
        EXPECT_TRUE(names_in(out + "/AUDIO_TS").empty());
    }
}

// A set the output file system has no room for is refused before writing.
// The file system is a 1 MiB tmpfs in a mount namespace of the child's own
// (skipped where the machine allows no such namespace).
TEST(SafeRun, NoRoomOnTheOutputFileSystem)
{
    TempDir dir;
    const std::string raw = sparse_raw(dir, "r.raw", 1984 + 2000 * 1000);  // 1001 packs
    const std::string mnt = dir.file("mnt"), err_path = dir.file("err");
    std::filesystem::create_directory(mnt);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, STDERR_FILENO);
        exec_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel", {"-o", mnt + "/out", "-g", raw});
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes err = read_file(err_path);
    const Strings errors = lines_starting(std::string(err.begin(), err.end()), "ERR: ");
    ASSERT_EQ(errors.size(), 1u);
    // (1001 + 76) sectors; the free bytes are the tmpfs's own.
    EXPECT_TRUE(line_matches(errors[0], "ERR: Not enough space in " + mnt +
                                            "/out/AUDIO_TS: the set needs 2205696 bytes, *"))
        << errors[0];
    const std::string tail = errors[0].substr(errors[0].rfind(", ") + 2);
    EXPECT_LE(std::stoll(tail), 1048576) << errors[0];
    EXPECT_EQ(tail.substr(tail.find(' ')), " are free");
}

// ---- Interruption ------------------------------------------------------------

// A real signal while the first audio object is being written: every file
// the run wrote goes, the earlier set stays as it was, and the run says so
// with 128 + the signal's number.
TEST(SafeRun, SignalMidWriteLeavesNoSet)
{
    TempDir dir;
    const std::string small = write_wav(dir, "small.wav", 3000);
    const std::string big = sparse_raw(dir, "big.raw", 2000000000);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string out = dir.file("out" + std::to_string(sig)), ats = out + "/AUDIO_TS";
        ASSERT_EQ(run_quorvel({"-o", out, "-g", small, "-g", small}).status, 0);
        const std::set<std::string> earlier = names_in(ats);
        const Bytes earlier_aob = read_file(ats + "/ATS_02_1.AOB");
        const std::string err_path = dir.file("err" + std::to_string(sig));
        const pid_t pid = spawn_quorvel({"-o", out, "-g", big}, err_path);
        ASSERT_GE(pid, 0);
        // Wait until the audio object has grown past its first batches.
        wait_for_size(ats + "/ATS_01_1.AOB.quorvel-new", 4u << 20);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(names_in(ats), earlier);
        EXPECT_EQ(read_file(ats + "/ATS_02_1.AOB"), earlier_aob);
        const Bytes err = read_file(err_path);
        const std::string text(err.begin(), err.end());
        const std::string last = "ERR: Interrupted: removed the partial file set in " + ats + "\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    }
}

// ---- The three tools -----------------------------------------------------------

TEST(SafeRun, HelpVersionAndBadUsage)
{
    const struct {
        const char* tool;
        const char* usage;  // start of the --help text
        Strings bad;        // an argument the tool does not know
        int bad_status;
    } cases[] = {
        {"quorvel", "USAGE: quorvel -pp NNN -o OUTPUT_DIRECTORY", {"-x"}, 1},
        {"quorvel-verify", "USAGE: quorvel-verify DIR|IMAGE.iso", {"dir", "--frobnicate"}, 2},
        {"quorvel-image", "USAGE: quorvel-image DIR IMAGE.iso", {"dir", "image.iso", "--frobnicate"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const RunResult help = run_quorvel({"--help"}, c.tool);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        EXPECT_EQ(help.err, "");
        const RunResult version = run_quorvel({"--version"}, c.tool);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(c.tool) + " v0.1-cvs\n");
        EXPECT_EQ(version.err, "");
        const RunResult bad = run_quorvel(c.bad, c.tool);
        EXPECT_EQ(bad.status, c.bad_status);
        const std::string option = c.bad.back();
        EXPECT_NE(bad.err.find("ERR: Unknown option " + option + "\nTry " + c.tool + " --help\n"), std::string::npos)
            << bad.err;
    }
}

}  // namespace
