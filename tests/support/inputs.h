// Generated inputs for the tests and the demo: deterministic signals, WAV
// files (canonical and hand-built RIFF), FLAC files through libFLAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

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
