// The progress line of a run's passes: drawn in place when standard
// error is a terminal, erased before every other message, and absent when
// standard error is a pipe.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Runs quorvel with a pseudo-terminal as its standard input, output and
// error, and returns every byte it wrote there. The terminal is raw, so the
// bytes arrive exactly as written (no newline translation).
std::string run_in_terminal(const Strings& args, int* status)
{
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 50;
    int master = -1;
    const std::string program = std::string(QUORVEL_BINARY_DIR) + "/quorvel";
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0)
        return {};
    if (pid == 0)
        exec_program(program, args);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program has closed the terminal
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

// A drawn line is "\r" TEXT "\033[K"; an erase is the same with no text.
struct Drawing {
    size_t at;
    size_t length;
    std::string text;
};

std::vector<Drawing> drawings(const std::string& terminal)
{
    std::vector<Drawing> out;
    for (size_t i = terminal.find('\r'); i != std::string::npos; i = terminal.find('\r', i + 1)) {
        const size_t end = terminal.find_first_of("\r\n\033", i + 1);
        if (end == std::string::npos || terminal.compare(end, 3, "\033[K") != 0)
            continue;
        out.push_back({i, end + 3 - i, terminal.substr(i + 1, end - i - 1)});
        i = end + 2;
    }
    return out;
}

// "audio zone: group 1 track 01: 1.2 of 3.2 MB (37%), 812.5 MB/s, 0:00:00 left"
bool is_progress_line(const std::string& text)
{
    int track = 0, percent = 0, hours = 0, minutes = 0, seconds = 0, used = 0;
    double done = 0, rate = 0;
    const int fields =
        std::sscanf(text.c_str(), "audio zone: group 1 track %2d: %lf of 3.2 MB (%d%%), %lf MB/s, %d:%2d:%2d left%n",
                    &track, &done, &percent, &rate, &hours, &minutes, &seconds, &used);
    return fields == 7 && used == static_cast<int>(text.size()) && (track == 1 || track == 2) &&
           text.compare(26, 1, "0") == 0;
}

TEST(ProgressLine, DrawnOnATerminalErasedBeforeEveryMessageAbsentInAPipe)
{
    TempDir dir;
    // Two tracks of 1.6 MB each: several batches of packs per track.
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    write_file(a, make_wav(16, 2, 44100, test_signal(400000, 2, 16, 1)));
    write_file(b, make_wav(16, 2, 44100, test_signal(400000, 2, 16, 2)));
    const std::string disc = dir.file("disc");
    const Strings args = {"-o", disc, "-g", a, b};

    int status = -1;
    const std::string terminal = run_in_terminal(args, &status);
    ASSERT_EQ(status, 0) << terminal;
    std::filesystem::remove_all(disc);
    const RunResult piped = run_quorvel(args);
    ASSERT_EQ(piped.status, 0) << piped.err;

    // In a pipe: not a byte of the progress line.
    EXPECT_EQ(piped.err.find_first_of("\r\033"), std::string::npos);

    // On the terminal: at least one line, each of the expected form, and no
    // other text while a line is on the screen.
    int drawn = 0;
    bool shown = false;
    size_t pos = 0;
    std::string without;  // the terminal's output with every drawing taken out
    for (const Drawing& d : drawings(terminal)) {
        EXPECT_FALSE(shown && d.at > pos) << "text printed over the progress line: "
                                          << terminal.substr(pos, d.at - pos);
        without += terminal.substr(pos, d.at - pos);
        if (!d.text.empty()) {
            EXPECT_TRUE(is_progress_line(d.text)) << d.text;
            ++drawn;
        }
        shown = !d.text.empty();
        pos = d.at + d.length;
    }
    without += terminal.substr(pos);
    EXPECT_GE(drawn, 1);
    EXPECT_FALSE(shown) << "the last progress line was not erased";

    // Without the drawing, the terminal saw exactly what the pipe saw.
    EXPECT_EQ(without, piped.err);
    EXPECT_EQ(lines_starting(piped.err, "INFO: Processing").size(), 2u);
}

// With a video zone, each pass names itself: the audio zone's line also
// estimates the whole run, the video zone's conversion has a line of its
// own.
TEST(ProgressLine, EachPassNamedWithTheRunEstimatedFirst)
{
    TempDir dir;
    const std::string a = dir.file("a.wav");
    write_file(a, make_wav(16, 2, 48000, test_signal(400000, 2, 16, 1)));
    int status = -1;
    const std::string terminal = run_in_terminal({"--video-zone", "-o", dir.file("disc"), "-g", a}, &status);
    ASSERT_EQ(status, 0) << terminal;
    int audio = 0, video = 0;
    for (const Drawing& d : drawings(terminal)) {
        if (d.text.rfind("audio zone: group 1 track 01: ", 0) == 0) {
            EXPECT_NE(d.text.find(" left, the run about "), std::string::npos) << d.text;
            ++audio;
        } else if (d.text.rfind("video zone: converting: group 1 track 01: ", 0) == 0) {
            EXPECT_EQ(d.text.find("the run"), std::string::npos) << d.text;
            ++video;
        } else {
            EXPECT_TRUE(d.text.empty()) << d.text;
        }
    }
    EXPECT_GE(audio, 1);
    EXPECT_GE(video, 1);
}

}  // namespace
