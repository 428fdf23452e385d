// Inputs that stand for whole files of a disc: navigation files and disc
// images are mostly zeros, so a fuzz input lists only the bytes that are
// not, and the harness writes the file (or files) they describe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/messages.h"

// Reads little-endian fields from the front of the input.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool has(size_t n) const { return size - at >= n; }
    uint32_t take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes && at < size; ++i)
            v |= uint32_t{data[at++]} << (8 * i);
        return v;
    }
};

// A fresh directory for this process's files, removed (with its files) at
// exit.
inline const std::string& fuzz_dir()
{
    static const std::string path = [] {
        std::string p = "/tmp/quorvel-fuzz-" + std::to_string(getpid()) + ".d";
        std::filesystem::create_directories(p);
        return p;
    }();
    // Registered after `path` exists, so it runs before `path` goes.
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(fuzz_dir(), ec);
    }) == 0;
    (void)removed_at_exit;
    return path;
}

// Writes a file of `size` bytes, zero but where `pieces` say: each piece is
// a 32-bit offset, a 16-bit length and that many bytes. With a non-zero
// `period` every piece is repeated at every multiple of it (the copies of a
// block). Stops at the end of the input.
inline void write_sparse_file(const std::string& path, uint64_t size, FuzzBytes* in, int pieces, uint64_t period)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        __builtin_trap();
    for (int p = 0; p < pieces && in->has(6); ++p) {
        const uint64_t offset = in->take(4);
        size_t length = in->take(2);
        if (length > in->size - in->at)
            length = in->size - in->at;
        const uint8_t* bytes = in->data + in->at;
        in->at += length;
        for (uint64_t copy = offset; copy < size; copy += period) {
            const size_t n = static_cast<size_t>(length < size - copy ? length : size - copy);
            if (pwrite(fd, bytes, n, static_cast<off_t>(copy)) != static_cast<ssize_t>(n))
                __builtin_trap();
            if (period == 0)
                break;
        }
    }
    close(fd);
}
