// The progress line of the audio object phase: drawn in place when standard
// error is a terminal, erased before every other message, and absent when
// standard error is a pipe.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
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
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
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
const std::regex DRAWING("\r[^\r\n\033]*\033\\[K");
const std::regex PROGRESS_LINE(
    R"(Group 1 track 0[12]: [0-9]+\.[0-9] of 3\.2 MB \([0-9]+%\), [0-9]+\.[0-9] MB/s, [0-9]+:[0-9]{2} left)");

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
    for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), DRAWING); it != std::sregex_iterator();
         ++it) {
        const size_t at = static_cast<size_t>(it->position());
        EXPECT_FALSE(shown && at > pos) << "text printed over the progress line: "
                                        << terminal.substr(pos, at - pos);
        const std::string text = it->str().substr(1, it->length() - 4);
        if (!text.empty()) {
            EXPECT_TRUE(std::regex_match(text, PROGRESS_LINE)) << text;
            ++drawn;
        }
        shown = !text.empty();
        pos = at + static_cast<size_t>(it->length());
    }
    EXPECT_GE(drawn, 1);
    EXPECT_FALSE(shown) << "the last progress line was not erased";

    // Without the drawing, the terminal saw exactly what the pipe saw.
    EXPECT_EQ(std::regex_replace(terminal, DRAWING, ""), piped.err);
    EXPECT_EQ(lines_starting(piped.err, "INFO: Processing").size(), 2u);
}

}  // namespace
