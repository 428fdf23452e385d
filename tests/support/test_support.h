// Helpers for the tests: temporary directories, generated WAV and FLAC
// inputs, and running the real binaries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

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

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
int64_t file_size(const std::string& path);

// Deterministic test signal: `frames` sample frames of `channels`
// interleaved samples, each a signed `bits`-bit value (full range, a mix of
// tones and noise so that every byte position varies).
std::vector<int32_t> test_signal(int64_t frames, int channels, int bits, uint32_t seed = 1);

// Interleaved samples as little-endian bytes of bits/8 bytes each.
Bytes pcm_le(const std::vector<int32_t>& samples, int bits);

// `len` bytes of `b` from `off`; empty when they run past its end.
Bytes slice(const Bytes& b, size_t off, size_t len);

// A canonical 44-byte-header PCM WAV file.
Bytes make_wav(int bits, int channels, int rate, const std::vector<int32_t>& samples);
// Any header fields set by hand: a canonical header with these values and
// `data` behind it.
Bytes make_wav_raw(int bits, int channels, uint32_t rate, uint32_t data_size, const Bytes& data);

// Hand-built RIFF files, for inputs no tool writes.
// A little-endian integer of `bytes` bytes, appended.
void append_le(Bytes& b, uint64_t v, int bytes);
// One chunk: tag, 32-bit size (the body's, or `size` when the field is to
// lie), body, and a pad byte after an odd body.
Bytes riff_chunk(const char* tag, const Bytes& body, int64_t size = -1);
// Magic ("RIFF", "RF64", ...), a size field of `riff_size`, the form type
// and the chunks.
Bytes riff_file(const char* magic, const char* form, const std::vector<Bytes>& chunks,
                uint32_t riff_size = 0xFFFFFFFF);
// The 16-byte body of a "fmt " chunk; `align` defaults to what bits and
// channels imply.
Bytes wav_fmt_body(uint16_t tag, int channels, uint32_t rate, int bits, int align = -1);

// FLAC through libFLAC's stream encoder. With `unknown_length` the
// STREAMINFO states 0 total samples, as when encoding from a pipe.
void write_flac(const std::string& path, int bits, int channels, int rate, const std::vector<int32_t>& samples,
                bool unknown_length = false, unsigned blocksize = 4096);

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
