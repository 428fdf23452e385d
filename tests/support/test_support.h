// Helpers for the tests: temporary directories, running the real binaries,
// expected messages (the generated inputs are in inputs.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inputs.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunResult {
    int status = -1;   // exit status, or -1 when the process did not exit normally
    std::string err;   // everything written to standard error
    std::string out;   // everything written to standard output
};

// Runs a program with the arguments, no shell involved. `program` is a path.
RunResult run_program(const std::string& program, const std::vector<std::string>& args);
// In a forked child: replaces the process with `program` (looked up on PATH
// unless it holds a slash) and `args`; exits with 127 when that fails.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// Runs the built quorvel (or another built tool: "quorvel-verify", ...).
RunResult run_quorvel(const std::vector<std::string>& args, const std::string& tool = "quorvel");

// run_quorvel with the file-size limit lowered to `limit` bytes (SIGXFSZ
// ignored, so a write past it fails with "File too large").
RunResult run_with_file_size_limit(const std::vector<std::string>& args, uint64_t limit);

// Runs a built tool with its address space limited to `address_space` bytes
// (prlimit --as), so that a run needing more memory fails; sanitizer builds
// run it unlimited.
RunResult run_tool_limited(const std::string& tool, const std::vector<std::string>& args, uint64_t address_space);

// Lines of `text` that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

// Expected message lines: "%s" in `pattern` stands for the file name, and a
// trailing '*' matches any rest of the line.
std::string with_file(std::string pattern, const std::string& file);
bool line_matches(const std::string& line, const std::string& pattern);

// Runs cvlc with `args` and HOME at `home`; as an unprivileged user when the
// tests run as root (VLC refuses to run as root; setpriv then drops to
// nobody, so the files it reads and writes must be open to others).
RunResult run_cvlc(const std::string& home, const std::vector<std::string>& args);

// True when `tool` is found on PATH.
bool have_tool(const std::string& tool);

// The ISO 9660 side of an image as isoinfo -l lists it: the first sector of
// every regular file, by path without the leading slash and the version
// ("AUDIO_TS/ATS_01_0.IFO"). Directories are left out.
std::map<std::string, uint32_t> isoinfo_file_sectors(const std::string& image);
