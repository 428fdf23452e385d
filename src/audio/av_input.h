// Inputs that neither quorvel's WAV reader nor its FLAC reader takes, through
// FFmpeg's libavformat and libavcodec: what a file is (recognised by its
// content only, never by its name), whether its codec is lossless, and its
// decoded samples as little-endian interleaved 16- or 24-bit bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AvInput;
struct AvInputDeleter {
    void operator()(AvInput* p) const;
};
using AvInputPtr = std::unique_ptr<AvInput, AvInputDeleter>;

// Probe scores at or above this (above AVPROBE_SCORE_RETRY) recognise a format.
constexpr int AV_MIN_PROBE_SCORE = 26;
// The bytes of a file's start the content probe looks at.
constexpr size_t AV_PROBE_BYTES = 1 << 20;

enum class AvCodecKind {
    LOSSLESS,  // on the list of lossless codecs
    LOSSY,     // anything else: refused
};

// What libavformat and libavcodec say about a file's audio stream.
struct AvFacts {
    std::string container;  // the demuxer's long name ("Audio IFF")
    std::string codec;      // the codec's name as the user knows it ("ALAC", "AC-3")
    AvCodecKind kind = AvCodecKind::LOSSY;
    std::string lossywhy;   // why a codec on the list is lossy in this file (WavPack hybrid)
    int32_t channels = 0;
    int32_t samplerate = 0;
    uint32_t channelmask = 0;  // the layout as a WAVE_FORMAT_EXTENSIBLE mask; 0: standard order
    int64_t statedframes = -1; // a PCM container's length from its data size; -1: not known
    bool dsd = false;          // 1-bit DSD (decoded to floating point at 1/8 of its rate)
    bool pcm = false;          // uncompressed PCM of some kind
};

// Opens the file for decoding when libavformat recognises its content as a
// format with an audio stream. Null when nothing recognises it (the file
// may then be headerless PCM); `error` is set when it is recognised but
// cannot be opened. Its decoder uses `threads` threads (0: av_set_jobs's).
AvInputPtr av_input_open(const char* path, std::string* error, int threads = 0);
AvFacts av_input_facts(const AvInput* input);

// The sample format of the decoded frames.
enum class AvSamples {
    S16,    // 16 bits or fewer, exact in 16
    S24,    // 17 to 24 bits, exact in 24
    S32,    // 32-bit integers; 24-bit when every low byte is zero
    U8,     // 8-bit unsigned
    FLOAT,  // floating point
    OTHER,
};

// Decodes the next frame: 1 a frame is ready, 0 the stream has ended, -1
// a read or decoding error (its text in `error`).
int av_input_next(AvInput* input, std::string* error);
// The ready frame: its sample frames, sample format, channels, rate.
int64_t av_frame_length(const AvInput* input);
AvSamples av_frame_samples(const AvInput* input);
int32_t av_frame_channels(const AvInput* input);
int32_t av_frame_rate(const AvInput* input);
// True when the frame's samples are all 24-bit values: 32-bit integers with
// a zero low byte, floating-point values that are whole multiples of 2^-23.
bool av_frame_fits_24_bits(const AvInput* input);
// Appends sample frames [first, first + count) of the ready frame to `out`
// as interleaved values of full scale 1.0.
void av_frame_to_double(const AvInput* input, int64_t first, int64_t count, std::vector<double>* out);
// Appends sample frames [first, first + count) of the ready frame to `out`
// as little-endian interleaved samples of `width` bytes (2 or 3).
void av_frame_interleave(const AvInput* input, int64_t first, int64_t count, int32_t width, std::vector<uint8_t>* out);

// A stream decoded to its end: its length, sample format and layout.
struct AvMeasure {
    std::string error;        // a read or decoding error (the text after the file's name)
    int64_t frames = 0;       // sample frames (a PCM container's stated length when it has one)
    int32_t channels = 0;
    int32_t samplerate = 0;
    AvSamples samples = AvSamples::OTHER;
    bool fits24 = true;       // 32-bit or floating-point samples: all 24-bit values
    int64_t changeframe = -1; // the sample frame at which the channels or the rate change (-1: never)
    int32_t changechannels = 0;
    int32_t changerate = 0;
};
// Decodes the rest of the input (opened and not yet decoded).
AvMeasure av_measure(AvInput* input);

// Threads a decoder may use, and the files measured at once by
// av_measure_ahead ("--jobs"; 1 by default).
void av_set_jobs(int jobs);
// Measures the files among `paths` that only libavcodec reads, several at
// once, keeping the results for av_take_measure. Reports nothing: a file
// that fails is measured again, and reported, by its probe.
void av_measure_ahead(const std::vector<std::string>& paths);
// The measure of a file made ahead (and unchanged since), taken out.
bool av_take_measure(const char* path, AvMeasure* measure);

// The file's tags (libavformat's metadata of the container and the stream),
// by lower-case key; empty when there is none.
std::string av_input_tag(const AvInput* input, const char* key);
// An attached picture (cover art), the image file's bytes; empty when none.
std::vector<uint8_t> av_input_picture(const AvInput* input);
