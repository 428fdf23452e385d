// What a run owns: both zones as one set, written under temporary names and
// installed whole; signals at each phase (reached with stand-in programs on
// PATH that say when they run); the set written only where it was taken;
// refused runs that leave nothing; the leftovers of a killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "dvd_video_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Everything under `dir` with its bytes, for "left exactly as it was".
std::map<std::string, Bytes> tree_bytes(const std::string& dir)
{
    std::map<std::string, Bytes> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
    return tree;
}

// Names left by a run under a temporary name or in a work directory.
Strings leftovers(const std::string& out)
{
    Strings found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".quorvel-") != std::string::npos)
            found.push_back(fs::relative(it->path(), out).string());
    }
    return found;
}

std::string wav48(const TempDir& dir, const std::string& name, int64_t frames, uint32_t seed = 1)
{
    const std::string path = dir.file(name);
    write_file(path, make_wav(16, 2, 48000, test_signal(frames, 2, 16, seed)));
    return path;
}

std::string sparse_raw(const TempDir& dir, const std::string& name, int64_t bytes)
{
    const std::string path = dir.file(name);
    write_file(path, {});
    fs::resize_file(path, static_cast<uintmax_t>(bytes));
    return path;
}

struct SpawnOptions {
    std::string tool = "quorvel";
    std::string path_prefix;  // put before PATH: the stand-in programs
    bool ignore_hup = false;  // as nohup starts it
    int stderr_fd = -1;       // else standard error goes to err_path
};

pid_t spawn(const Strings& args, const std::string& err_path, const SpawnOptions& o = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!o.path_prefix.empty()) {
            const char* path = getenv("PATH");
            setenv("PATH", (o.path_prefix + ":" + (path ? path : "")).c_str(), 1);
        }
        if (o.ignore_hup)
            signal(SIGHUP, SIG_IGN);
        const int fd = o.stderr_fd >= 0 ? o.stderr_fd : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, STDERR_FILENO);
        exec_program(std::string(QUORVEL_BINARY_DIR) + "/" + o.tool, args);
    }
    return pid;
}

int exit_status_of(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (up to a minute) until `path` exists with at least `bytes` bytes.
bool wait_for(const std::string& path, uintmax_t bytes = 0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        if (!ec && size >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string text_of(const std::string& path)
{
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// A directory of stand-in programs: `name` runs `body` (a shell script).
std::string stand_in(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string bin = dir.file("bin");
    fs::create_directories(bin);
    const std::string path = bin + "/" + name;
    const std::string text = "#!/bin/sh\n" + body;
    write_file(path, Bytes(text.begin(), text.end()));
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return bin;
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

// Runs `body` in a child process with a tmpfs of `size` mounted at `mnt` in
// a mount namespace of its own (gone with the child); the child's exit
// status is `body`'s result, 77 where the machine allows no namespace.
int in_small_file_system(const std::string& mnt, const char* size, const std::function<int()>& body)
{
    fs::create_directories(mnt);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            _exit(77);
        _exit(body());
    }
    return exit_status_of(pid);
}

}  // namespace

// A run without --video-zone removes an earlier video zone, in the one
// warning that lists the earlier set's files; the image and verify then see
// no video zone. The "Disc:" line and the summary count both zones.
TEST(RunOwner, EarlierVideoZoneGoesWithTheSet)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 48000 * 2, 1), b = wav48(dir, "b.wav", 48000 * 2, 2);
    const std::string out = dir.file("out");
    const RunResult first = run_quorvel({"--video-zone", "-o", out, "-g", a});
    ASSERT_EQ(first.status, 0) << first.err;
    const Strings disc = lines_starting(first.err, "Disc: 1 group");
    ASSERT_EQ(disc.size(), 1u);
    EXPECT_TRUE(line_matches(disc[0], "Disc: 1 group, 1 track, 0:00:02.00, 0.00 GB (audio 0.00 GB, video about 0.00 "
                                      "GB) of a 4.70 GB single-layer DVD (0%)"))
        << disc[0];
    // The summary: every byte of both zones.
    int64_t bytes = 0;
    for (const char* zone : {"/AUDIO_TS", "/VIDEO_TS"})
        for (const std::string& name : names_in(out + zone))
            bytes += file_size(out + zone + "/" + name);
    EXPECT_NE(first.err.find("the set holds " + std::to_string(bytes) + " bytes"), std::string::npos) << first.err;

    const RunResult second = run_quorvel({"-o", out, "-g", b});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(lines_starting(second.err, "WARNING: Removed"),
              Strings{"WARNING: Removed files of an earlier set from " + out +
                      ": VIDEO_TS/VIDEO_TS.BUP, VIDEO_TS/VIDEO_TS.IFO, VIDEO_TS/VTS_01_0.BUP, VIDEO_TS/VTS_01_0.IFO, "
                      "VIDEO_TS/VTS_01_1.VOB"});
    EXPECT_TRUE(names_in(out + "/VIDEO_TS").empty());
    const RunResult v = run_quorvel({out, "--against", b}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(v.out.find("video zone"), std::string::npos) << v.out;
    if (have_tool("genisoimage")) {
        const RunResult m = run_quorvel({out, dir.file("d.iso")}, "quorvel-image");
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(m.err.find("VIDEO_TS/"), std::string::npos) << m.err;
    }
}

// The video zone takes its samples from the audio objects the run wrote: an
// input replaced while the first group is being multiplexed reaches
// neither zone.
TEST(RunOwner, BothZonesFromOneRead)
{
    TempDir dir;
    const std::vector<int32_t> original = test_signal(48000, 2, 16, 7);
    const std::string a = wav48(dir, "a.wav", 24000, 1), b = dir.file("b.wav");
    write_file(b, make_wav(16, 2, 48000, original));
    const std::string other = wav48(dir, "other.wav", 48000, 99), kept = dir.file("b-original.wav");
    write_file(kept, make_wav(16, 2, 48000, original));
    const std::string mplex = find_on_path("mplex");
    ASSERT_FALSE(mplex.empty());
    const std::string bin = stand_in(dir, "mplex",
                                     "[ -e " + dir.file("done") + " ] || { touch " + dir.file("done") + "; cp " +
                                         other + " " + b + "; }\nexec " + mplex + " \"$@\"\n");
    const std::string out = dir.file("out");
    SpawnOptions o;
    o.path_prefix = bin;
    const pid_t pid = spawn({"--video-zone", "-o", out, "-g", a, "-g", b}, dir.file("err"), o);
    ASSERT_EQ(exit_status_of(pid), 0) << text_of(dir.file("err"));
    ASSERT_TRUE(file_exists(dir.file("done")));
    std::vector<DvdTitle> titles;
    ASSERT_EQ(read_dvd_video(out, &titles), "");
    ASSERT_EQ(titles.size(), 2u);
    ASSERT_GE(titles[1].samples.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), titles[1].samples.begin()));
    // The audio zone holds the original too.
    const RunResult v = run_quorvel({out, "--against", a, kept}, "quorvel-verify");
    EXPECT_EQ(v.status, 0) << v.out;
}

// A signal at each phase of a run with a video zone: the run stops the
// program it is running (and its process group), removes what it wrote and
// its work directory, leaves the earlier set as it was and ends with 128 +
// the signal's number.
TEST(RunOwner, SignalAtEachPhaseKeepsTheEarlierSet)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 48000, 1), b = wav48(dir, "b.wav", 48000, 2);
    const std::string big = sparse_raw(dir, "big.raw", 1000000000);
    const std::string pidfile = dir.file("child.pid");
    const std::string wait_here = "echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "\nexec sleep 60\n";
    const struct {
        const char* phase;
        std::string program;  // the stand-in that waits; empty: the run's own work, seen by `grows`
        std::string grows;    // a file of the run's, relative to OUT ("*" for the work directory)
        int sig;
    } cases[] = {
        {"audio zone", "", "AUDIO_TS/ATS_01_1.AOB.quorvel-new", SIGINT},
        {"video zone's audio (resampled, through mplex into dvdauthor)", "", "*/dvd/VIDEO_TS/VTS_01_1.VOB", SIGTERM},
        {"title cards (ffmpeg)", "ffmpeg", "", SIGTERM},
        {"multiplexing (mplex)", "mplex", "", SIGHUP},
        {"navigation (dvdauthor)", "dvdauthor", "", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        TempDir run;
        const std::string out = run.file("out");
        ASSERT_EQ(run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel", {"--video-zone", "-o", out, "-g", a, b})
                      .status,
                  0);
        const std::map<std::string, Bytes> earlier = tree_bytes(out);
        fs::remove(pidfile);
        SpawnOptions o;
        if (!c.program.empty())
            o.path_prefix = stand_in(run, c.program, wait_here);
        const pid_t pid = spawn({"--video-zone", "-o", out, "-g", c.program.empty() ? big : b}, run.file("err"), o);
        if (c.grows.empty()) {
            ASSERT_TRUE(wait_for(pidfile)) << text_of(run.file("err"));
        } else if (c.grows[0] == '*') {
            // Work directories have names of their own (and a run may make
            // more than one): the file is looked for in each.
            bool grown = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!grown && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& name : names_in(out)) {
                    std::error_code ec;
                    grown = grown || (name.compare(0, 14, ".quorvel-work-") == 0 &&
                                      fs::file_size(out + "/" + name + c.grows.substr(1), ec) >= (4u << 20) && !ec);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(grown) << text_of(run.file("err"));
        } else {
            ASSERT_TRUE(wait_for(out + "/" + c.grows, 4u << 20)) << text_of(run.file("err"));
        }
        const pid_t child = c.program.empty() ? 0 : std::stoi(text_of(pidfile));
        kill(pid, c.sig);
        EXPECT_EQ(exit_status_of(pid), 128 + c.sig);
        if (child > 0) {
            EXPECT_FALSE(alive(child)) << "the stand-in " << c.program << " still runs";
        }
        EXPECT_EQ(tree_bytes(out), earlier);
        EXPECT_EQ(leftovers(out), Strings{});
        const std::string err = text_of(run.file("err"));
        EXPECT_NE(err.find("ERR: Interrupted: removed the partial file set in " + out + "/AUDIO_TS\n"),
                  std::string::npos)
            << err;
    }
}

// Under nohup a hangup does not end the run, and a closed standard error
// (a reader that went away) does not either: both sets are complete.
TEST(RunOwner, IgnoredHangupAndClosedStandardError)
{
    TempDir dir;
    const std::string big = sparse_raw(dir, "big.raw", 400000000);
    {
        const std::string out = dir.file("nohup");
        SpawnOptions o;
        o.ignore_hup = true;
        const pid_t pid = spawn({"-o", out, "-g", big}, dir.file("err"), o);
        ASSERT_TRUE(wait_for(out + "/AUDIO_TS/ATS_01_1.AOB.quorvel-new", 1u << 20));
        kill(pid, SIGHUP);
        EXPECT_EQ(exit_status_of(pid), 0) << text_of(dir.file("err"));
        EXPECT_TRUE(file_exists(out + "/AUDIO_TS/AUDIO_PP.IFO"));
    }
    {
        const std::string out = dir.file("pipe");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        SpawnOptions o;
        o.stderr_fd = fds[1];
        const pid_t pid = spawn({"-o", out, "-g", big}, "", o);
        close(fds[1]);
        EXPECT_EQ(exit_status_of(pid), 0);
        // 400000000 bytes: 1984 + 199999 x 2000 + 16.
        EXPECT_EQ(file_size(out + "/AUDIO_TS/ATS_01_1.AOB"), int64_t{200001} * 2048);
        EXPECT_EQ(leftovers(out), Strings{});
    }
}

// AUDIO_TS swapped for a link while the run writes: the rest of the set
// still goes into the directory the run took, the link's target stays as
// it was. Links there from the start are refused; the output directory
// itself may be a link.
TEST(RunOwner, SetIsWrittenOnlyWhereItWasTaken)
{
    TempDir dir;
    const std::string big = sparse_raw(dir, "big.raw", 1000000000);
    const std::string target = dir.file("target");
    fs::create_directory(target);
    write_file(target + "/precious", Bytes{'k'});
    const std::string out = dir.file("out");
    const pid_t pid = spawn({"-o", out, "-g", big}, dir.file("err"));
    ASSERT_TRUE(wait_for(out + "/AUDIO_TS/ATS_01_1.AOB.quorvel-new", 1u << 20));
    fs::rename(out + "/AUDIO_TS", out + "/moved");
    fs::create_directory_symlink(target, out + "/AUDIO_TS");
    EXPECT_EQ(exit_status_of(pid), 0) << text_of(dir.file("err"));
    EXPECT_EQ(names_in(target), std::set<std::string>{"precious"});
    EXPECT_EQ(names_in(out + "/moved"),
              (std::set<std::string>{"ATS_01_0.BUP", "ATS_01_0.IFO", "ATS_01_1.AOB", "AUDIO_PP.IFO", "AUDIO_TS.BUP",
                                     "AUDIO_TS.IFO"}));

    const std::string small = wav48(dir, "a.wav", 4800);
    for (const char* zone : {"AUDIO_TS", "VIDEO_TS"}) {
        SCOPED_TRACE(zone);
        const std::string linked = dir.file(std::string("linked-") + zone);
        fs::create_directory(linked);
        fs::create_directory_symlink(target, linked + "/" + zone);
        const RunResult r = run_quorvel({"--video-zone", "-o", linked, "-g", small});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "),
                  Strings{"ERR: " + linked + "/" + zone + " is a symbolic link; the set is never written through links"});
        EXPECT_EQ(names_in(target), std::set<std::string>{"precious"});
    }
    const std::string real = dir.file("real");
    fs::create_directory(real);
    fs::create_directory_symlink(real, dir.file("via-link"));
    ASSERT_EQ(run_quorvel({"-o", dir.file("via-link"), "-g", small}).status, 0);
    EXPECT_TRUE(file_exists(real + "/AUDIO_TS/AUDIO_TS.IFO"));
}

// quorvel-verify and quorvel-image keep off a set a run is writing.
TEST(RunOwner, ReadersWaitForTheRun)
{
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string a = wav48(dir, "a.wav", 4800);
    ASSERT_EQ(run_quorvel({"-o", out, "-g", a}).status, 0);
    // The run is held in its video zone by a stand-in dvdauthor that waits.
    const std::string pidfile = dir.file("child.pid");
    SpawnOptions o;
    o.path_prefix = stand_in(dir, "dvdauthor",
                             "echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "\nexec sleep 60\n");
    const pid_t pid = spawn({"--video-zone", "-o", out, "-g", a}, dir.file("err"), o);
    ASSERT_TRUE(wait_for(pidfile)) << text_of(dir.file("err"));
    const RunResult v = run_quorvel({out}, "quorvel-verify");
    const RunResult m = run_quorvel({out, dir.file("d.iso")}, "quorvel-image");
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_status_of(pid), 128 + SIGTERM);
    const std::string busy = "ERR: " + out + "/AUDIO_TS is in use by another quorvel run";
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(lines_starting(v.err, "ERR: "), Strings{busy});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(lines_starting(m.err, "ERR: "), Strings{busy});
    EXPECT_FALSE(file_exists(dir.file("d.iso")));
}

// A refused run leaves the file system as it found it: no output directory.
TEST(RunOwner, RefusedRunMakesNoDirectory)
{
    TempDir dir;
    const std::string good = wav48(dir, "a.wav", 4800);
    const std::string mp3 = dir.file("x.mp3");
    write_file(mp3, Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
    const struct {
        const char* what;
        Strings args;
    } cases[] = {
        {"missing input", {"-g", dir.file("missing.wav")}},
        {"refused format", {"-g", good, mp3}},
        {"--tv without --video-zone", {"--tv", "pal", "-g", good}},
        {"missing cover", {"--video-zone", "--cover", dir.file("none.png"), "-g", good}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out");
        Strings args = {"-o", out + "/inner"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::create_directory(out);
        const RunResult r = run_quorvel(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(names_in(out), std::set<std::string>{});
        fs::remove(out);
    }
}

// A run killed outright leaves its temporary names and work directory; the
// next run into the directory removes them in one warning.
TEST(RunOwner, KilledRunsLeftoversAreRemovedByTheNext)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 4800);
    const std::string pidfile = dir.file("child.pid");
    const std::string bin =
        stand_in(dir, "mplex", "echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "\nexec sleep 60\n");
    const std::string out = dir.file("out");
    SpawnOptions o;
    o.path_prefix = bin;
    const pid_t pid = spawn({"--video-zone", "-o", out, "-g", a}, dir.file("err"), o);
    ASSERT_TRUE(wait_for(pidfile));
    kill(pid, SIGKILL);
    EXPECT_EQ(exit_status_of(pid), -1);
    kill(std::stoi(text_of(pidfile)), SIGKILL);
    const Strings left = leftovers(out);
    ASSERT_FALSE(left.empty());

    const RunResult r = run_quorvel({"-o", out, "-g", a});
    ASSERT_EQ(r.status, 0) << r.err;
    const Strings warnings = lines_starting(r.err, "WARNING: Removed what an interrupted run left in ");
    ASSERT_EQ(warnings.size(), 1u) << r.err;
    for (const char* expected : {"AUDIO_TS/ATS_01_1.AOB.quorvel-new", "AUDIO_TS/AUDIO_PP.IFO.quorvel-new",
                                 ".quorvel-work-"})
        EXPECT_NE(warnings[0].find(expected), std::string::npos) << warnings[0];
    EXPECT_EQ(leftovers(out), Strings{});
}

// Small file systems (a tmpfs in a mount namespace of the child's own;
// skipped where the machine allows none). Room for the audio zone but not
// for the video zone and its work files: refused before anything is
// written, naming what is needed and what is free.
TEST(RunOwner, NoRoomForTheVideoZone)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 48000 * 12);  // 2.3 MB of audio
    const std::string mnt = dir.file("mnt"), err = dir.file("err");
    const int status = in_small_file_system(mnt, "4m", [&] {
        const RunResult r =
            run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel", {"--video-zone", "-o", mnt + "/out", "-g", a});
        write_file(err, Bytes(r.err.begin(), r.err.end()));
        std::error_code ec;
        return r.status == 1 && !fs::exists(mnt + "/out", ec) ? 0 : 1;
    });
    if (status == 77)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(status, 0) << "the run did not fail, or left its directory";
    const Strings errors = lines_starting(text_of(err), "ERR: ");
    ASSERT_EQ(errors.size(), 1u) << text_of(err);
    const std::string head = "ERR: Not enough space in " + mnt + "/out/AUDIO_TS: the set and its work files need ";
    ASSERT_TRUE(line_matches(errors[0], head + "*")) << errors[0];
    // Audio 2.5 MB, the video zone about 3 MB, its work files (the still
    // video, the pictures) about 1.7 MB.
    const std::string rest = errors[0].substr(head.size());
    EXPECT_GT(std::stoll(rest), 6500000) << errors[0];
    EXPECT_LE(std::stoll(rest.substr(rest.find(", ") + 2)), 4194304) << errors[0];
    EXPECT_EQ(rest.substr(rest.rfind(' ')), " free") << errors[0];
}

// Room for the new set only once the earlier one is gone: a warning, and
// the set replaced in place.
TEST(RunOwner, ReplacedInPlaceWhenBothSetsDoNotFit)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 48000 * 12, 1), b = wav48(dir, "b.wav", 48000 * 12, 2);
    const std::string mnt = dir.file("mnt"), err = dir.file("err");
    const std::string quorvel = std::string(QUORVEL_BINARY_DIR) + "/quorvel";
    const int status = in_small_file_system(mnt, "4m", [&] {
        if (run_program(quorvel, {"-o", mnt + "/out", "-g", a}).status != 0)
            return 2;
        const RunResult r = run_program(quorvel, {"-o", mnt + "/out", "-g", b});
        write_file(err, Bytes(r.err.begin(), r.err.end()));
        if (r.status != 0)
            return 3;
        return run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel-verify", {mnt + "/out", "--against", b})
                           .status == 0
                   ? 0
                   : 4;
    });
    if (status == 77)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(status, 0) << "2, 3: a run failed; 4: the set does not verify\n" << text_of(err);
    const Strings warnings = lines_starting(text_of(err), "WARNING: Not enough space in ");
    ASSERT_EQ(warnings.size(), 1u) << text_of(err);
    EXPECT_TRUE(line_matches(warnings[0], "WARNING: Not enough space in " + mnt +
                                              "/out/AUDIO_TS to keep the earlier set until the new one is complete "
                                              "(the set needs *"))
        << warnings[0];
}

// A program that fails because the work directory's file system is full
// (a stand-in mplex that fills it): the error says so, with the bytes free.
TEST(RunOwner, FullWorkFileSystemIsNamed)
{
    TempDir dir;
    const std::string a = wav48(dir, "a.wav", 48000);
    const std::string bin = stand_in(dir, "mplex",
                                     "while [ \"$1\" != -o ]; do shift; done\n"
                                     "dd if=/dev/zero of=\"$2.fill\" bs=64k 2>/dev/null\nexit 1\n");
    const std::string mnt = dir.file("mnt"), err = dir.file("err");
    const int status = in_small_file_system(mnt, "16m", [&] {
        const RunResult r = run_program("env", {"PATH=" + bin + ":" + getenv("PATH"),
                                                std::string(QUORVEL_BINARY_DIR) + "/quorvel", "--video-zone", "-o",
                                                mnt + "/out", "-g", a});
        write_file(err, Bytes(r.err.begin(), r.err.end()));
        std::error_code ec;
        return r.status == 1 && !fs::exists(mnt + "/out", ec) ? 0 : 1;
    });
    if (status == 77)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(status, 0) << text_of(err);
    const Strings errors = lines_starting(text_of(err), "ERR: The file system of " + mnt + "/out/.quorvel-work-");
    ASSERT_EQ(errors.size(), 1u) << text_of(err);
    EXPECT_NE(errors[0].find(" is full ("), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].substr(errors[0].size() - 12), " bytes free)") << errors[0];
}

// quorvel-verify --extract interrupted removes the WAV files it was writing.
TEST(RunOwner, InterruptedExtractLeavesNoFiles)
{
    TempDir dir;
    const std::string out = dir.file("out"), wavs = dir.file("wavs");
    ASSERT_EQ(run_program(std::string(QUORVEL_BINARY_DIR) + "/quorvel",
                          {"-o", out, "-g", sparse_raw(dir, "big.raw", 1000000000)})
                  .status,
              0);
    SpawnOptions o;
    o.tool = "quorvel-verify";
    const pid_t pid = spawn({out, "--extract", wavs}, dir.file("err"), o);
    ASSERT_TRUE(wait_for(wavs + "/g1_t01.wav", 1u << 20));
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_status_of(pid), 128 + SIGTERM);
    EXPECT_EQ(names_in(wavs), std::set<std::string>{});
}
