// --convert: audio that no DVD-Audio format holds brought to the nearest
// one that does. Rates through libsoxr at its very-high-quality setting;
// samples quantised to 16 or 24 bits, with triangular dither of one step
// where the word length shrinks or the rate changes (a fixed seed per
// track, so that every run gives the same bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Converter;
struct ConverterDeleter {
    void operator()(Converter* c) const;
};
using ConverterPtr = std::unique_ptr<Converter, ConverterDeleter>;

// The rate DVD-Audio holds nearest to `rate` in its family (multiples of
// 44100 or of 48000 Hz): lower rates go up to 44.1 or 48 kHz, higher ones
// down to 176.4 or 192 kHz.
int32_t nearest_dvd_rate(int32_t rate);
// Sample frames after resampling `frames` from `inrate` to `outrate`:
// round(frames x out / in).
int64_t resampled_length(int64_t frames, int32_t inrate, int32_t outrate);

// A conversion of `channels` channels from `inrate` to `outrate` Hz (equal:
// no resampling) to `bits`-bit samples, `frames` sample frames in all.
// Null with the reason in `error` when the resampler cannot be made.
ConverterPtr converter_open(int32_t channels, int32_t inrate, int32_t outrate, int32_t bits, bool dither,
                            uint32_t seed, int64_t frames, std::string* error);
// Takes `n` sample frames (interleaved, full scale 1.0) and appends what is
// ready as little-endian interleaved samples of bits / 8 bytes.
void converter_put(Converter* c, const double* samples, int64_t n, std::vector<uint8_t>* out);
// The end of the input: the rest, to exactly the frames announced (cut, or
// completed with silence).
void converter_end(Converter* c, std::vector<uint8_t>* out);
