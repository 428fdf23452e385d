/*
 * Makes input data in memory and moves it to and from disk. Samples travel as interleaved int32_t
 * values: test_signal computes them, pcm_le turns them into bytes and make_wav puts a 44-byte
 * header in front, while write_flac hands the samples themselves to libFLAC. A second route builds
 * RIFF data piece by piece, with append_le beneath riff_chunk and wav_fmt_body, and riff_file
 * joining the finished chunks. Size fields on that route can be set to disagree with the bytes
 * behind them. The functions share no state; read_file, write_file and write_flac report failure
 * by throwing.
 */
#include "inputs.h"

#include <FLAC/stream_encoder.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in the same failed state as a failed write, so this one test
    // covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // lstat looks at the entry itself, so a symlink whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path)
{
    struct stat st;
    // stat follows symlinks, so a link gives the size of its target; -1 keeps a failure apart from
    // an empty file's 0.
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

std::vector<int32_t> test_signal(int64_t frames, int channels, int bits, uint32_t seed)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
    // The largest positive value, 32767 for 16 bits. The tone reaches 0.75 of it and the noise
    // 0.1, so a sample stays within 0.85 of full scale, 27852 here, and cannot overflow.
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    uint32_t noise = seed * 2654435761u + 12345u;
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The generator steps once per sample in unsigned arithmetic that wraps modulo 2^32,
            // so a seed gives the same noise on each run. Swapping the two loops would change the
            // signal.
            noise = noise * 1664525u + 1013904223u;
            // Channel 0 gets 440 Hz, channel 1 550 Hz and so on, counted at 44100 frames per
            // second whatever rate the samples are later labelled with.
            double tone = std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * static_cast<double>(i) / 44100.0);
            // The upper 24 bits scaled to [0, 1), then moved to [-0.1, 0.1).
            double dither = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.2;
            double v = (0.75 * tone + dither) * full;
            samples[static_cast<size_t>(i * channels + c)] = static_cast<int32_t>(std::lround(v));
        }
    }
    return samples;
}

Bytes slice(const Bytes& b, size_t off, size_t len)
{
    if (off + len > b.size())
        return Bytes{};
    return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
}

Bytes pcm_le(const std::vector<int32_t>& samples, int bits)
{
    const size_t width = static_cast<size_t>(bits / 8);
    Bytes out(samples.size() * width);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Shifting the unsigned form yields the two's complement bytes: -2 at 16 bits becomes FE
        // FF, and the upper bytes are dropped.
        uint32_t v = static_cast<uint32_t>(samples[i]);
        for (size_t b = 0; b < width; ++b)
            out[i * width + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return out;
}

namespace {

// Overwrites two bytes that must already exist and keeps only the low 16 bits of v.
void put_le16(Bytes& b, size_t off, uint32_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes make_wav_raw(int bits, int channels, uint32_t rate, uint32_t data_size, const Bytes& data)
{
    Bytes b(44 + data.size(), 0);
    // With no data b ends at 44, so &b[44] would index past its end.
    if (!data.empty())
        std::memcpy(&b[44], data.data(), data.size());
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size, hence 36 of the 44 header bytes.
    // It follows the real data length even when data_size states another.
    put_le32(b, 4, static_cast<uint32_t>(36 + data.size()));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put_le32(b, 16, 16);
    put_le16(b, 20, 1);
    put_le16(b, 22, static_cast<uint32_t>(channels));
    put_le32(b, 24, rate);
    // One frame in bytes: 2 channels of 24 bits give 6, and at 48000 Hz a byte rate of 288000.
    const uint32_t align = static_cast<uint32_t>(channels * (bits / 8));
    put_le32(b, 28, rate * align);
    put_le16(b, 32, align);
    put_le16(b, 34, static_cast<uint32_t>(bits));
    std::memcpy(&b[36], "data", 4);
    put_le32(b, 40, data_size);
    return b;
}

Bytes make_wav(int bits, int channels, int rate, const std::vector<int32_t>& samples)
{
    Bytes data = pcm_le(samples, bits);
    Bytes wav = make_wav_raw(bits, channels, static_cast<uint32_t>(rate), static_cast<uint32_t>(data.size()), data);
    if (data.size() % 2)
        wav.push_back(0);  // RIFF pad byte
    return wav;
}

void write_flac(const std::string& path, int bits, int channels, int rate, const std::vector<int32_t>& samples,
                bool unknown_length, unsigned blocksize)
{
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    if (!enc)
        throw std::runtime_error("FLAC encoder");
    // libFLAC accepts these settings only before the encoder is initialised.
    FLAC__stream_encoder_set_channels(enc, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(enc, static_cast<unsigned>(bits));
    FLAC__stream_encoder_set_sample_rate(enc, static_cast<unsigned>(rate));
    FLAC__stream_encoder_set_compression_level(enc, 5);
    FLAC__stream_encoder_set_blocksize(enc, blocksize);
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    if (!unknown_length)
        FLAC__stream_encoder_set_total_samples_estimate(enc, static_cast<FLAC__uint64>(frames));

    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        throw std::runtime_error("cannot create " + path);
    if (unknown_length) {
        // An encoder writing to a pipe cannot seek back to fill in the
        // length: STREAMINFO keeps 0 total samples. A write-only stream
        // without seek callbacks behaves exactly so.
        auto write_cb = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                           void* cd) -> FLAC__StreamEncoderWriteStatus {
            return std::fwrite(buffer, 1, bytes, static_cast<FILE*>(cd)) == bytes
                       ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                       : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        };
        // The three null callbacks are seek, tell and metadata; fp comes back to write_cb as cd.
        if (FLAC__stream_encoder_init_stream(enc, write_cb, nullptr, nullptr, nullptr, fp) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw std::runtime_error("FLAC encoder init");
    } else {
        if (FLAC__stream_encoder_init_FILE(enc, fp, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw std::runtime_error("FLAC encoder init");
    }
    // pos and n count frames, so the sample pointer moves by channels for each: 4800 frames go in
    // as 4096 and then 704.
    const size_t chunk = 4096;
    for (size_t pos = 0; pos < static_cast<size_t>(frames);) {
        size_t n = std::min(chunk, static_cast<size_t>(frames) - pos);
        if (!FLAC__stream_encoder_process_interleaved(enc, samples.data() + pos * static_cast<size_t>(channels),
                                                      static_cast<uint32_t>(n)))
            throw std::runtime_error("FLAC encode");
        pos += n;
    }
    FLAC__stream_encoder_finish(enc);  // closes fp when it was handed over with init_FILE
    FLAC__stream_encoder_delete(enc);
    // init_stream leaves fp with this function. It is closed only after finish, which still writes
    // the last block through write_cb.
    if (unknown_length)
        std::fclose(fp);
}

void append_le(Bytes& b, uint64_t v, int bytes)
{
    // bytes may be at most 8, since shifting a 64-bit value by 64 is undefined.
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The pad byte depends on the real body, not on the stated size: a 3-byte body gives 12 bytes in
// total, with 3 in the size field unless size overrides it.
Bytes riff_chunk(const char* tag, const Bytes& body, int64_t size)
{
    Bytes b(tag, tag + 4);
    append_le(b, size < 0 ? body.size() : static_cast<uint64_t>(size), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}

Bytes riff_file(const char* magic, const char* form, const std::vector<Bytes>& chunks, uint32_t riff_size)
{
    Bytes b(magic, magic + 4);
    append_le(b, riff_size, 4);
    b.insert(b.end(), form, form + 4);
    for (const Bytes& chunk : chunks)
        b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

Bytes wav_fmt_body(uint16_t tag, int channels, uint32_t rate, int bits, int align)
{
    // Only a negative align is replaced, so 0 is written as given. 2 channels of 24 bits give 6.
    if (align < 0)
        align = channels * bits / 8;
    Bytes b;
    append_le(b, tag, 2);
    append_le(b, static_cast<uint64_t>(channels), 2);
    append_le(b, rate, 4);
    append_le(b, rate * static_cast<uint32_t>(align), 4);
    append_le(b, static_cast<uint64_t>(align), 2);
    append_le(b, static_cast<uint64_t>(bits), 2);
    return b;
}
