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

// Why a file is not audio at all (pictures, documents, archives, programs,
// MPEG streams, disc images, text): "a JPEG image, not audio"; or empty.
std::string non_audio_kind(const char* path);

// Why a file that nothing can read is not headerless PCM either (an audio
// format announced by its first bytes, MPEG audio), or empty.
std::string foreign_format(const char* path);

// The lossy codec whose bitstream 16-bit stereo PCM carries (IEC 61937
// bursts of AC-3, DTS, MPEG audio or AAC; DTS in 14- or 16-bit words as on
// a DTS-CD), or null. `pcm` is the start of the audio, little-endian.
const char* compressed_bitstream(const uint8_t* pcm, size_t n);

// What a file that is neither a regular file nor a directory is, or null.
const char* special_file_kind(const char* path);
