// Output files whose every creation, write and close is checked. A failure
// prints one "ERR: " line naming the file and the system's reason and ends
// the run (throws RunAborted).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct OutputFile {
    std::FILE* fp = nullptr;
    std::string path;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes without checking: only reached on a failure path
};

// Creates or truncates the file.
void output_open(OutputFile* file, const std::string& path);
void output_write(OutputFile* file, const void* data, size_t size);
// Flushes and closes; a file that was never opened is left alone.
void output_close(OutputFile* file);

// Creates `path` and writes `size` bytes into it in one piece.
void write_whole_file(const std::string& path, const void* data, size_t size);
// Replaces the file at `path` with `size` bytes: written to "PATH.new" beside
// it, synced, then renamed over it, so a failure leaves the old file whole
// (and no "PATH.new" behind).
void replace_file(const std::string& path, const void* data, size_t size);
