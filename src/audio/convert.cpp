/*
 * Turns interleaved doubles of full scale 1.0 into little-endian integer samples, through a
 * resampler when the input and output rates differ. A caller makes a Converter with
 * converter_open, feeds it through converter_put and finishes with converter_end; the last two
 * append to the caller's byte vector. Samples from both pass through quantise, which counts the
 * sample frames written and drops those beyond the announced length. converter_end then fills up
 * what falls short, so the total comes out exact.
 */
#include "audio/convert.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace {

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

}  // namespace

struct Converter {
    int32_t channels = 0;
    int32_t bits = 0;
    bool dither = false;
    uint32_t state = 0;      // the dither's xorshift generator
    // Counted in sample frames at the output rate, as resampled_length gives them, not in input
    // frames.
    int64_t frames = 0;      // to be delivered in all
    int64_t delivered = 0;
    double ratio = 1;
    std::unique_ptr<soxr, SoxrDeleter> resampler;  // null: the rate stays
    std::vector<double> resampled;

    // The next number of the sequence, at least 0 and below 1. A zero state would stay zero
    // through all three shifts, so the state must start non-zero.
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 4294967296.0;
    }
};

void ConverterDeleter::operator()(Converter* c) const
{
    delete c;
}

int32_t nearest_dvd_rate(int32_t rate)
{
    // The family follows from divisibility by 11025: 22050 goes up to 44100, and 32000 to 48000.
    // Between two steps the nearer one wins and a tie goes up: 64000 gives 48000, 72000 gives
    // 96000.
    const bool cd = rate % 11025 == 0;
    const int32_t base = cd ? 44100 : 48000;
    if (rate <= base)
        return base;
    if (rate >= 4 * base)
        return 4 * base;
    return rate <= 2 * base ? (rate - base < 2 * base - rate ? base : 2 * base)
                            : (rate - 2 * base < 4 * base - rate ? 2 * base : 4 * base);
}

// Adding half the divisor before dividing rounds to nearest in integers: 1000 frames from 48000 to
// 44100 Hz are 918.75, and 88248000 / 96000 gives 919.
int64_t resampled_length(int64_t frames, int32_t inrate, int32_t outrate)
{
    if (inrate == outrate)
        return frames;
    // At most 2^35 frames (13 h at 705.6 kHz) times 2 x 192000: within 64 bits.
    return (frames * outrate * 2 + inrate) / (2 * int64_t{inrate});
}

ConverterPtr converter_open(int32_t channels, int32_t inrate, int32_t outrate, int32_t bits, bool dither,
                            uint32_t seed, int64_t frames, std::string* error)
{
    ConverterPtr c(new Converter);
    c->channels = channels;
    c->bits = bits;
    c->dither = dither;
    // A seed of 0 would make every dither value 0, so a fixed non-zero constant replaces it.
    c->state = seed ? seed : 0x2545F491;
    c->frames = frames;
    if (inrate != outrate) {
        soxr_error_t e = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        c->resampler.reset(soxr_create(inrate, outrate, static_cast<unsigned>(channels), &e, &io, &quality, nullptr));
        if (e || !c->resampler) {
            *error = e ? e : "the resampler cannot be made";
            return nullptr;
        }
        c->ratio = static_cast<double>(outrate) / inrate;
    }
    return c;
}

namespace {

void quantise(Converter* c, const double* in, int64_t n, std::vector<uint8_t>* out)
{
    // Surplus frames are cut here, so no caller has to watch the announced length.
    n = std::min(n, c->frames - c->delivered);
    if (n <= 0)
        return;
    const int width = c->bits / 8;
    const double scale = std::ldexp(1.0, c->bits - 1);
    const double top = scale - 1;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n * c->channels * width));
    uint8_t* o = out->data() + at;
    for (int64_t i = 0; i < n * c->channels; ++i) {
        double v = in[i] * scale;
        // The difference of two uniform values lies between -1 and 1 step with a triangular
        // distribution. It is added after scaling, where 1.0 is one step of the output.
        if (c->dither)
            v += c->uniform() - c->uniform();
        v = std::nearbyint(v);
        // Clamping comes after dither and rounding, since either can push a value over the edge.
        // In 16 bits, 1.0 scales to 32768 and is held at 32767, while -1.0 fits as -32768.
        v = v > top ? top : v < -scale ? -scale : v;
        const uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(v));
        for (int b = 0; b < width; ++b)
            *o++ = static_cast<uint8_t>(s >> (8 * b));
    }
    c->delivered += n;
}

}  // namespace

void converter_put(Converter* c, const double* samples, int64_t n, std::vector<uint8_t>* out)
{
    if (!c->resampler) {
        quantise(c, samples, n, out);
        return;
    }
    // Room for the output this input should give, plus a margin. It need not hold everything,
    // because the loop calls again with the input not yet taken.
    const size_t cap = static_cast<size_t>(static_cast<double>(n) * c->ratio) + 64;
    c->resampled.resize(cap * static_cast<size_t>(c->channels));
    size_t offset = 0;
    while (offset < static_cast<size_t>(n)) {
        size_t idone = 0, odone = 0;
        soxr_process(c->resampler.get(), samples + offset * static_cast<size_t>(c->channels),
                     static_cast<size_t>(n) - offset, &idone, c->resampled.data(), cap, &odone);
        quantise(c, c->resampled.data(), static_cast<int64_t>(odone), out);
        offset += idone;
        // Neither input taken nor output given means no progress, and the loop would never end.
        if (idone == 0 && odone == 0)
            break;
    }
}

void converter_end(Converter* c, std::vector<uint8_t>* out)
{
    if (c->resampler) {
        const size_t cap = 4096;
        c->resampled.resize(cap * static_cast<size_t>(c->channels));
        for (;;) {
            size_t odone = 0;
            // A null input tells soxr that no more will come, so it hands out the samples it still
            // holds, in blocks, until a call gives none.
            soxr_process(c->resampler.get(), nullptr, 0, nullptr, c->resampled.data(), cap, &odone);
            if (odone == 0)
                break;
            quantise(c, c->resampled.data(), static_cast<int64_t>(odone), out);
        }
    }
    // The resampler's output ends within a frame or two of the exact length.
    if (c->delivered < c->frames) {
        // Zero bytes are silence in signed samples. With 2 stereo frames missing in 16 bits, 2 x 2
        // x 2 = 8 bytes are added.
        const int64_t missing = c->frames - c->delivered;
        out->resize(out->size() + static_cast<size_t>(missing * c->channels * (c->bits / 8)), 0);
        c->delivered = c->frames;
    }
}
