// The sample reader: the input's samples in whole sample units, the
// completion of a track's last unit, and FLAC decoding errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <FLAC/stream_encoder.h>

#include <string>

#include "audio/probe.h"
#include "audio/track_reader.h"
#include "common/messages.h"
#include "test_support.h"

namespace {

enum class Kind { WAV, WAV_WITH_TRAILING_CHUNK, RAW_WITH_ODD_BYTE, FLAC, FLAC_ID3V1 };

struct ReadCase {
    const char* what;
    Kind kind;
    int bits, channels;
    int64_t frames;
    bool warns;  // "WARN: Padding track with 1 sample" at the end of the track
};

void make_input(const std::string& path, const ReadCase& c, const std::vector<int32_t>& samples)
{
    switch (c.kind) {
    case Kind::WAV:
        write_file(path, make_wav(c.bits, c.channels, 48000, samples));
        break;
    case Kind::WAV_WITH_TRAILING_CHUNK: {
        Bytes b = make_wav(c.bits, c.channels, 48000, samples);
        const Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0};
        b.insert(b.end(), list.begin(), list.end());
        write_file(path, b);
        break;
    }
    case Kind::RAW_WITH_ODD_BYTE: {
        Bytes b = pcm_le(samples, 16);
        b.push_back(0x5A);
        write_file(path, b);
        break;
    }
    case Kind::FLAC:
        write_flac(path, c.bits, c.channels, 48000, samples, false, 1152);
        break;
    case Kind::FLAC_ID3V1: {
        write_flac(path, c.bits, c.channels, 48000, samples);
        Bytes b = read_file(path);
        Bytes tag(128, ' ');
        tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
        b.insert(b.end(), tag.begin(), tag.end());
        write_file(path, b);
        break;
    }
    }
}

struct ReadResult {
    Bytes bytes;
    std::string err;
    bool aligned = true;  // every delivery a whole number of sample units
    bool aborted = false; // an "ERR: " line ended the read
};

// Reads an open track to its end; true when an "ERR: " line ended the read.
bool read_until_aborted(TrackInfo* t)
{
    Bytes dest(65536);
    try {
        while (track_read(t, dest.data(), 65536) > 0) {
        }
    } catch (const RunAborted&) {
        return true;
    }
    return false;
}

// Probes and reads a whole track with requests of varying sizes, as the
// audio object writer makes them (65536 minus what it still holds).
ReadResult read_track(const std::string& path)
{
    TrackInfo t{};
    t.filename = path.c_str();
    flac_error_messages = 1;
    reset_run_status();
    testing::internal::CaptureStderr();
    probe_track(&t);
    testing::internal::GetCapturedStderr();

    ReadResult r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(track_open(&t), 0);
    Bytes dest(MAX_TRACK_REQUEST);
    const int32_t requests[] = {1, 65536, 65535, 1000, 7, 4097, 65532};
    try {
        for (size_t i = 0;; ++i) {
            const int32_t request = requests[i % std::size(requests)];
            const int32_t n = track_read(&t, dest.data(), request);
            EXPECT_LE(n, request - request % t.sampleunitsize);
            if (n % t.sampleunitsize != 0)
                r.aligned = false;
            if (n == 0 && request >= t.sampleunitsize)
                break;
            r.bytes.insert(r.bytes.end(), dest.begin(), dest.begin() + n);
        }
        EXPECT_EQ(track_read(&t, dest.data(), 65536), 0);
    } catch (const RunAborted&) {
        r.aborted = true;
    }
    track_close(&t);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(TrackReader, DeliversWholeTracksInInputOrder)
{
    const ReadCase cases[] = {
        {"16-bit stereo WAV", Kind::WAV, 16, 2, 40001, false},
        {"16-bit mono WAV", Kind::WAV, 16, 1, 777, false},
        {"24-bit stereo WAV, even frames", Kind::WAV, 24, 2, 30000, false},
        {"24-bit stereo WAV, odd frames: last frame repeated", Kind::WAV, 24, 2, 30001, true},
        {"24-bit stereo WAV, odd frames, reads stop at the data chunk", Kind::WAV_WITH_TRAILING_CHUNK, 24, 2, 10001,
         true},
        {"24-bit mono WAV, odd samples: last sample repeated", Kind::WAV, 24, 1, 20001, true},
        {"raw file with a byte short of a frame: byte dropped", Kind::RAW_WITH_ODD_BYTE, 16, 2, 5000, true},
        {"16-bit stereo FLAC", Kind::FLAC, 16, 2, 50000, false},
        {"24-bit stereo FLAC, odd frames", Kind::FLAC, 24, 2, 12345, true},
        {"24-bit mono FLAC, odd samples", Kind::FLAC, 24, 1, 4097, true},
        {"24-bit 5.1 WAV, odd frames: last frame repeated", Kind::WAV, 24, 6, 7001, true},
        {"16-bit 3-channel WAV, odd frames: last frame repeated", Kind::WAV, 16, 3, 9999, true},
        {"16-bit 5-channel FLAC, even frames", Kind::FLAC, 16, 5, 6000, false},
        {"24-bit 4-channel FLAC, odd frames", Kind::FLAC, 24, 4, 4097, true},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("track");
        std::vector<int32_t> samples = test_signal(c.frames, c.channels, c.bits);
        make_input(path, c, samples);
        const ReadResult r = read_track(path);
        if (c.frames % 2 && (c.bits == 24 || c.channels > 2))  // completed by the last frame once more
            samples.insert(samples.end(), samples.end() - c.channels, samples.end());
        EXPECT_EQ(r.bytes, pcm_le(samples, c.bits));
        EXPECT_TRUE(r.aligned);
        EXPECT_EQ(r.err, c.warns ? "WARN: Padding track with 1 sample: " + path + "\n" : "");
        EXPECT_EQ(run_exit_status(), 0);
    }
}

// The largest legal FLAC frame (65535 sample frames of 24-bit stereo) fits
// behind a full request.
TEST(TrackReader, LargestFlacFrame)
{
    TempDir dir;
    const std::string path = dir.file("big.flac");
    const int64_t frames = 3 * 65535;  // odd: the last unit is completed
    std::vector<int32_t> samples = test_signal(frames, 2, 24);
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 24);
    FLAC__stream_encoder_set_sample_rate(enc, 96000);
    FLAC__stream_encoder_set_streamable_subset(enc, false);
    FLAC__stream_encoder_set_blocksize(enc, 65535);
    ASSERT_EQ(FLAC__stream_encoder_init_file(enc, path.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(enc, samples.data(), static_cast<uint32_t>(frames)));
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);

    const ReadResult r = read_track(path);
    samples.insert(samples.end(), samples.end() - 2, samples.end());
    EXPECT_EQ(r.bytes, pcm_le(samples, 24));
    EXPECT_EQ(r.err, "WARN: Padding track with 1 sample: " + path + "\n");
    EXPECT_EQ(run_exit_status(), 0);
}

// An ID3v1 tag behind the last frame makes libFLAC lose sync after all the
// audio: a warning, not an error. Damage inside the audio is an error that
// does not stop the decoding but fails the run.
TEST(TrackReader, FlacErrorsAfterAndInsideTheAudio)
{
    TempDir dir;
    const std::string path = dir.file("tagged.flac");
    std::vector<int32_t> samples = test_signal(20000, 2, 16);
    make_input(path, {"", Kind::FLAC_ID3V1, 16, 2, 20000, false}, samples);
    ReadResult r = read_track(path);
    EXPECT_EQ(r.bytes, pcm_le(samples, 16));
    EXPECT_EQ(lines_starting(r.err, "ERR: "), std::vector<std::string>{});
    ASSERT_EQ(lines_starting(r.err, "WARN: ").size(), 1u) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: ")[0].rfind("WARN: " + path + ": ignoring data after the last sample", 0),
              0u);
    EXPECT_EQ(run_exit_status(), 0);

    const std::string damaged = dir.file("damaged.flac");
    write_flac(damaged, 16, 2, 44100, samples);
    Bytes b = read_file(damaged);
    for (size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i)
        b[i] ^= 0xA5;
    write_file(damaged, b);
    r = read_track(damaged);
    EXPECT_FALSE(lines_starting(r.err, "ERR: FLAC error callback called.").empty()) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: "), std::vector<std::string>{});
    EXPECT_EQ(run_exit_status(), 1);
}

// Encoded to a pipe, a stream states no length, and the length measured at
// probing ends wherever the file does: a cut inside a frame then looks like
// data after the last sample. It is taken as harmless only when the file
// ends with an ID3v1 tag.
TEST(TrackReader, FlacOfUnknownLengthCutOrTagged)
{
    TempDir dir;
    const std::vector<int32_t> samples = test_signal(20000, 2, 16);
    const std::string tagged = dir.file("tagged.flac");
    write_flac(tagged, 16, 2, 44100, samples, true);
    Bytes b = read_file(tagged);
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    b.insert(b.end(), tag.begin(), tag.end());
    write_file(tagged, b);
    ReadResult r = read_track(tagged);
    EXPECT_EQ(r.bytes, pcm_le(samples, 16));
    EXPECT_EQ(lines_starting(r.err, "ERR: "), std::vector<std::string>{}) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: ").size(), 1u) << r.err;
    EXPECT_EQ(run_exit_status(), 0);

    const std::string cut = dir.file("cut.flac");
    write_flac(cut, 16, 2, 44100, samples, true);
    b = read_file(cut);
    b.resize(b.size() * 3 / 4);
    write_file(cut, b);
    r = read_track(cut);
    EXPECT_FALSE(lines_starting(r.err, "ERR: FLAC error callback called.").empty()) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: "), std::vector<std::string>{}) << r.err;
    EXPECT_EQ(run_exit_status(), 1);
}

// A WAV file cut short after it was probed: the disc's sizes no longer fit
// its audio, so the run ends instead of writing a shorter track.
TEST(TrackReader, WavShorterThanWhenProbedEndsTheRun)
{
    TempDir dir;
    const std::string path = dir.file("shrinks.wav");
    write_file(path, make_wav(16, 2, 44100, test_signal(50000, 2, 16)));
    TrackInfo t{};
    t.filename = path.c_str();
    testing::internal::CaptureStderr();
    probe_track(&t);
    Bytes b = read_file(path);
    b.resize(44 + 100000);
    write_file(path, b);
    ASSERT_EQ(track_open(&t), 0);
    const bool aborted = read_until_aborted(&t);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(lines_starting(err, "ERR: "),
              std::vector<std::string>{"ERR: " + path +
                                       " ended after 100000 of its 200000 audio bytes: the file changed after it "
                                       "was read"});
    track_close(&t);
}

// The same for FLAC: a stream that ends short of the sample frames it was
// probed with, cut at a frame boundary or replaced by a shorter stream.
TEST(TrackReader, FlacShorterThanWhenProbedEndsTheRun)
{
    TempDir dir;
    const std::vector<int32_t> samples = test_signal(5 * 4096, 2, 16);
    const struct {
        const char* what;
        std::function<void(const std::string&)> shorten;
        long long frames;  // sample frames the changed file delivers
    } cases[] = {
        {"cut after its third frame",
         [&](const std::string& p) {
             // 4096-frame blocks of a stream stating its length; the length
             // of the first three frames is found by encoding them alone.
             const std::string three = dir.file("three.flac");
             write_flac(three, 16, 2, 44100, {samples.begin(), samples.begin() + 3 * 4096 * 2}, false, 4096);
             const Bytes whole = read_file(p);
             const Bytes head = read_file(three);
             ASSERT_TRUE(std::equal(head.begin() + 42, head.end(), whole.begin() + 42));
             write_file(p, Bytes(whole.begin(), whole.begin() + long(head.size())));
         },
         3 * 4096},
        {"replaced by a shorter stream",
         [&](const std::string& p) {
             write_flac(p, 16, 2, 44100, {samples.begin(), samples.begin() + 1000 * 2}, false, 4096);
         },
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("shrinks.flac");
        write_flac(path, 16, 2, 44100, samples, false, 4096);
        TrackInfo t{};
        t.filename = path.c_str();
        testing::internal::CaptureStderr();
        probe_track(&t);
        c.shorten(path);
        ASSERT_EQ(track_open(&t), 0);
        const bool aborted = read_until_aborted(&t);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(aborted);
        EXPECT_EQ(lines_starting(err, "ERR: "),
                  std::vector<std::string>{"ERR: " + path + " ended after " + std::to_string(c.frames) +
                                           " of its 20480 sample frames: the file changed after it was read, or "
                                           "it is damaged"});
        track_close(&t);
    }
}

// A stream holding more audio than its STREAMINFO states delivers the stated
// length, which the track's sizes and timestamps were made from.
TEST(TrackReader, FlacHoldingMoreThanItStates)
{
    TempDir dir;
    const std::string path = dir.file("short-header.flac");
    std::vector<int32_t> samples = test_signal(9000, 2, 16);
    write_flac(path, 16, 2, 44100, samples);
    Bytes b = read_file(path);
    // total samples: low 36 bits of bytes 21 to 25 of the file
    ASSERT_EQ(b[24], 0x23);
    ASSERT_EQ(b[25], 0x28);
    b[24] = 0x13;  // 9000 = 0x2328 becomes 5000 = 0x1388
    b[25] = 0x88;
    write_file(path, b);
    const ReadResult r = read_track(path);
    samples.resize(5000 * 2);
    EXPECT_EQ(r.bytes, pcm_le(samples, 16));
    EXPECT_EQ(r.err, "WARN: " + path + ": ignoring audio after the 5000 samples of the FLAC header\n");
    EXPECT_EQ(run_exit_status(), 0);
}

}  // namespace
