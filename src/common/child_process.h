// Running outside programs (genisoimage, ffmpeg, mplex, dvdauthor): found on
// PATH, started with an argument vector (no shell), their output collected;
// and the private temporary files and directories their work goes through.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs `args` (args[0] the program's path) with no shell, in `cwd` unless it
// is empty, its standard output and error collected (the first MiB of
// them); returns the exit status (-1 for a signal). The child is the run
// owner's while it runs: a signal stops it.
int run_collecting(const std::vector<std::string>& args, std::string* output, const std::string& cwd = "");

// The executable `name` in a directory of PATH; empty when there is none.
std::string find_on_path(const std::string& name);

// `name` from PATH; ends the run with one "ERR: " line naming the Debian
// package that provides it when it is not there.
std::string require_program(const std::string& name, const char* package);

// Prints a program's collected output, each line indented by two spaces.
void print_program_output(const std::string& output);

// Runs `args`; when the program fails, prints "ERR: ... failed" with its
// output (and a work directory whose file system is full) and ends the run.
void run_or_fail(const std::vector<std::string>& args, const std::string& cwd = "");

// A program running beside the run's own work, its output collected on a
// thread of its own. One that is never finished (a failure elsewhere) is
// stopped (SIGTERM to its process group) and waited for when it goes.
struct RunningProgram {
    std::vector<std::string> args;
    pid_t pid = -1;
    std::string output;
    std::thread reader;
    std::atomic<bool> exited{false};  // its output ended: it is ending
    RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();
};

// Starts `args` in `cwd` with its standard input from `in` (-1: nothing)
// and the descriptors `pass` as its 3, 4, ...; `in` and `pass` are closed
// here once the program has them.
void program_start(RunningProgram* p, const std::vector<std::string>& args, const std::string& cwd, int in = -1,
                   const std::vector<int>& pass = {});
// Waits for the program's end; when it failed (or `ok` is false), reports
// it as run_or_fail does and ends the run.
void program_finish_or_fail(RunningProgram* p, bool ok = true);

// Runs `args` as run_or_fail does, its standard input the read end of a
// pipe whose write end `feed` is given while the program runs (and closed
// after it): the program takes what `feed` writes as it is written. `feed`
// returns false when the program stopped reading (EPIPE): then the
// program's failure is reported. `pass` as for program_start.
void run_fed_or_fail(const std::vector<std::string>& args, const std::function<bool(int fd)>& feed,
                     const std::string& cwd = "", const std::vector<int>& pass = {});

// A temporary file, registered with the run's owner and removed when it goes
// (by a failure's unwinding, or by a signal), unless it is forgotten.
struct TempFile {
    std::string path;
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    // From now on the file is not removed.
    void forget();
};

// mkstemp from a template ending in "XXXXXX"; the file goes into `file`.
// Ends the run when it cannot.
void make_temp_file(TempFile* file, std::string tmpl);

// A private (mode 0700) work directory in the output directory, registered
// with the run's owner and removed with everything in it when it goes.
struct WorkDir {
    std::string path;
    WorkDir() = default;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir();
};

// Creates the directory in `parent`; ends the run when it cannot.
void work_dir_create(WorkDir* dir, const std::string& parent);
