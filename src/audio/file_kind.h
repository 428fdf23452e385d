// What a file is, from its first bytes and its kind, before and besides the
// WAV and FLAC probes: the FLAC marker, the signatures of other audio,
// container and non-audio formats, MPEG audio and text, which are never
// taken as headerless PCM; and files that are not regular files. Also the
// small file helpers the probes share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Up to n bytes at `offset`; how many were read.
size_t read_at(std::FILE* f, int64_t offset, uint8_t* buffer, size_t n);
// The four bytes at p are `tag`.
bool tag_is(const uint8_t* p, const char* tag);

enum class FlacMarker { UNREADABLE, ABSENT, PRESENT };
// "fLaC" at the start of the file, or behind an ID3v2 tag (which libFLAC
// skips).
FlacMarker flac_marker(const char* path);

// Why a file that is neither WAV nor FLAC is not headerless PCM either (the
// text of its refusal: "an AIFF file, which cannot be read; ..."), or empty.
std::string foreign_format(const char* path);

// What a file that is neither a regular file nor a directory is, or null.
const char* special_file_kind(const char* path);
