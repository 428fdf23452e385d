// Running outside programs (genisoimage, ffmpeg, mplex, dvdauthor): found on
// PATH, started with an argument vector (no shell), their output collected;
// and the private temporary files and directories their work goes through.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

// Runs `args` (args[0] the program's path) with no shell, its standard output
// and error collected (the first MiB of them), in the directory `cwd` when it
// is not empty (so that the program is handed plain relative names); returns
// the exit status (-1 for a signal).
int run_collecting(const std::vector<std::string>& args, std::string* output, const std::string& cwd = "");

// The executable `name` in a directory of PATH; empty when there is none.
std::string find_on_path(const std::string& name);

// `name` from PATH; ends the run with one "ERR: " line naming the Debian
// package that provides it when it is not there.
std::string require_program(const std::string& name, const char* package);

// Prints a program's collected output, each line indented by two spaces.
void print_program_output(const std::string& output);

// Runs `args` (in `cwd`, as run_collecting); when the program fails, prints
// "ERR: ... failed" with its output and ends the run.
void run_or_fail(const std::vector<std::string>& args, const std::string& cwd = "");

// From now on SIGINT, SIGTERM and SIGHUP remove every TempFile in existence,
// stop the program run_collecting is running, and end the process by the
// signal. A signal the process was started with ignored (as under nohup)
// stays ignored.
void install_cleanup_handlers();

// A temporary file, removed when it goes (by a failure's unwinding, or by a
// signal once install_cleanup_handlers was called), unless it is forgotten.
struct TempFile {
    std::string path;
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    // Takes the file made at `made` into its care.
    void adopt(const std::string& made);
    // From now on the file is not removed.
    void forget();
};

// mkstemp from a template ending in "XXXXXX"; the file goes into `file`.
// Ends the run when it cannot.
void make_temp_file(TempFile* file, std::string tmpl);

// Runs `f` with the cleanup signals held off (for a rename that must not be
// cut in two by the removal of its source).
template <typename F>
void with_signals_held(F f);

// A private (mode 0700) directory under the system's temporary directory,
// removed with everything in it when it goes.
struct WorkDir {
    std::string path;
    WorkDir() = default;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir();
};

// Creates the directory ("quorvel-" + `what` + a unique suffix); ends the
// run when it cannot.
void work_dir_create(WorkDir* dir, const char* what);

// Holds the cleanup signals off while it lives.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

template <typename F>
void with_signals_held(F f)
{
    SignalsHeld held;
    f();
}
