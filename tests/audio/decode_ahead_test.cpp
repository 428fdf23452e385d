// Reading ahead on worker threads: the same deliveries, bytes and messages,
// in the same order, as the sequential reader, for FLAC streams cut into
// sample ranges anywhere (frame boundaries, inside frames, at the last
// sample), for damaged streams, and for the tracks that are read whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/decode_ahead.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "common/messages.h"
#include "test_support.h"

namespace {

// Deliveries and messages in the order they happen: "n <count>" after each
// delivery, the message lines in between.
struct Log {
    std::string events;
    Bytes bytes;
    int takeovers = 0;  // tracks the reading thread read on by itself
};

void log_message(void* context, const char* prefix, std::string text)
{
    static_cast<Log*>(context)->events += std::string(prefix ? prefix : "") + text;
}

// Requests as the audio object writer makes them: 65536 minus what it holds.
constexpr int32_t REQUESTS[] = {65536, 63552, 65535, 61536, 64000, 65532};

TrackInfo probed(const std::string& path)
{
    TrackInfo t{};
    t.filename = path.c_str();
    flac_error_messages = 1;
    testing::internal::CaptureStderr();
    probe_track(&t);
    testing::internal::GetCapturedStderr();
    return t;
}

// How a group's tracks are opened, read and closed: by the sequential
// reader (no `ahead`), or through the workers.
struct Reader {
    DecodeAhead* ahead = nullptr;
};

int open_track(Reader* r, TrackInfo* t, int index)
{
    return r->ahead ? decode_ahead_open(r->ahead, t, index) : track_open(t);
}

int32_t read_track(Reader* r, TrackInfo* t, uint8_t* dest, int32_t request)
{
    return r->ahead ? decode_ahead_read(r->ahead, t, dest, request) : track_read(t, dest, request);
}

void close_track(Reader* r, TrackInfo* t)
{
    if (r->ahead)
        decode_ahead_close(r->ahead, t);
    else
        track_close(t);
}

// Reads the tracks one after the other, to their ends, with requests as
// the audio object writer makes them.
void read_group(Reader* reader, std::vector<TrackInfo> tracks, Log* log)
{
    MessageSink sink{log_message, log, false};
    const MessageSink* previous = set_thread_message_sink(&sink);
    Bytes dest(MAX_TRACK_REQUEST);
    try {
        for (size_t k = 0; k < tracks.size(); ++k) {
            TrackInfo& t = tracks[k];
            log->events += "open " + std::to_string(open_track(reader, &t, static_cast<int>(k))) + "\n";
            for (size_t i = 0;; ++i) {
                const int32_t n = read_track(reader, &t, dest.data(), REQUESTS[i % std::size(REQUESTS)]);
                log->events += "n " + std::to_string(n) + "\n";
                log->bytes.insert(log->bytes.end(), dest.begin(), dest.begin() + n);
                if (n == 0)
                    break;
            }
            close_track(reader, &t);
        }
    } catch (const RunAborted&) {
        log->events += "aborted\n";
    }
    log->events += "status " + std::to_string(run_exit_status()) + "\n";
    set_thread_message_sink(previous);
}

Log read_sequentially(const std::vector<TrackInfo>& tracks)
{
    Log log;
    reset_run_status();
    Reader reader;
    read_group(&reader, tracks, &log);
    return log;
}

Log read_ahead(const std::vector<TrackInfo>& tracks, const RangePlan& plan, int workers)
{
    Log log;
    reset_run_status();
    DecodeAheadPtr p = decode_ahead_start(tracks.data(), static_cast<int>(tracks.size()), workers, plan);
    Reader reader{p.get()};
    read_group(&reader, tracks, &log);
    log.takeovers = decode_ahead_takeovers(p.get());
    return log;
}

enum class Shape { CLEAN, DAMAGED_INSIDE, ID3V1_BEHIND, CUT_SHORT, OTHER_MD5 };

struct RangeCase {
    const char* what;
    int bits, channels;
    int64_t frames;
    unsigned blocksize;
    std::vector<int64_t> starts;  // where the ranges begin
    Shape shape;
};

TEST(DecodeAhead, RangesDeliverWhatTheSequentialReadDelivers)
{
    const RangeCase cases[] = {
        {"16-bit stereo: cuts on frame boundaries, inside frames, at the last sample", 16, 2, 50000, 4096,
         {0, 4096, 6000, 8192, 8193, 30001, 49999}, Shape::CLEAN},
        {"24-bit stereo, odd length: the last range completes the last unit", 24, 2, 12345, 1152,
         {0, 1152, 5000, 12344}, Shape::CLEAN},
        {"24-bit mono, odd length, a one-sample first range", 24, 1, 4097, 1024, {0, 1, 2048, 4096}, Shape::CLEAN},
        {"16-bit mono, one range per frame", 16, 1, 9000, 1000, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000},
         Shape::CLEAN},
        {"24-bit 5.1, odd length, cuts inside frames", 24, 6, 9001, 1152, {0, 1000, 4608, 9000}, Shape::CLEAN},
        {"16-bit three channels, cuts on frame boundaries", 16, 3, 12288, 4096, {0, 4096, 8192}, Shape::CLEAN},
        {"damage inside the second range: the sequential reader takes over", 16, 2, 40000, 4096,
         {0, 10000, 20000, 30000}, Shape::DAMAGED_INSIDE},
        {"an ID3v1 tag behind the last range", 16, 2, 20000, 4096, {0, 7000, 14000}, Shape::ID3V1_BEHIND},
        {"a stream cut inside its last range", 24, 2, 20001, 2048, {0, 5000, 15000}, Shape::CUT_SHORT},
        {"audio unlike the MD5 signature of its STREAMINFO", 16, 2, 30000, 4096, {0, 10000, 20000},
         Shape::OTHER_MD5},
    };
    TempDir dir;
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("track.flac");
        std::vector<int32_t> samples = test_signal(c.frames, c.channels, c.bits);
        write_flac(path, c.bits, c.channels, 44100, samples, false, c.blocksize);
        Bytes b = read_file(path);
        if (c.shape == Shape::DAMAGED_INSIDE) {
            for (size_t i = b.size() * 3 / 8; i < b.size() * 3 / 8 + 64; ++i)
                b[i] ^= 0xA5;
        } else if (c.shape == Shape::OTHER_MD5) {
            b[8 + 18 + 5] ^= 0x01;  // "fLaC", the block header, then the MD5 at byte 18 of STREAMINFO
        } else if (c.shape == Shape::ID3V1_BEHIND) {
            Bytes tag(128, 0);
            std::memcpy(tag.data(), "TAG", 3);
            b.insert(b.end(), tag.begin(), tag.end());
        }
        write_file(path, b);
        const TrackInfo t = probed(path);
        if (c.shape == Shape::CUT_SHORT) {
            // Cut after probing: the reader finds fewer frames than probed.
            b.resize(b.size() * 9 / 10);
            write_file(path, b);
        }
        const Log sequential = read_sequentially({t});
        if (c.shape == Shape::CLEAN) {
            // The true samples, little-endian, and the repeated last frame
            // of an odd 24-bit track.
            if (c.bits == 24 && c.frames % 2 == 1)
                samples.insert(samples.end(), samples.end() - c.channels, samples.end());
            EXPECT_EQ(sequential.bytes, pcm_le(samples, c.bits));
        }
        for (int workers : {1, 2, 5}) {
            SCOPED_TRACE(workers);
            const Log ahead = read_ahead({t}, RangePlan{c.starts}, workers);
            EXPECT_EQ(ahead.events, sequential.events);
            EXPECT_TRUE(ahead.bytes == sequential.bytes);
            if (c.shape != Shape::CUT_SHORT) {  // found by a read that aborts
                EXPECT_EQ(ahead.takeovers, c.shape == Shape::CLEAN ? 0 : 1);
            }
        }
    }
}

// Which tracks are cut into ranges: only FLAC streams long enough, whose
// stated length is what probing measured, with nothing behind the audio.
TEST(DecodeAhead, OnlyStreamsOfTrustedLengthAreCut)
{
    TempDir dir;
    const int64_t frames = 2'200'000;  // 8.4 MiB of 16-bit stereo: two ranges or more
    const std::vector<int32_t> samples = test_signal(frames, 2, 16);
    const std::string stated = dir.file("stated.flac");
    const std::string unknown = dir.file("unknown.flac");
    const std::string tagged = dir.file("tagged.flac");
    const std::string wav = dir.file("long.wav");
    write_flac(stated, 16, 2, 44100, samples);
    write_flac(unknown, 16, 2, 44100, samples, true);
    Bytes b = read_file(stated);
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    b.insert(b.end(), tag.begin(), tag.end());
    write_file(tagged, b);
    write_file(wav, make_wav(16, 2, 44100, samples));
    const std::string shortflac = dir.file("short.flac");
    write_flac(shortflac, 16, 2, 44100, std::vector<int32_t>(samples.begin(), samples.begin() + 2 * 100000));

    const std::vector<TrackInfo> tracks = {probed(stated), probed(unknown), probed(tagged), probed(wav),
                                           probed(shortflac)};
    const RangePlan plan = plan_ranges(tracks.data(), 5);
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_GE(plan[0].size(), 2u);
    for (size_t k = 1; k < plan[0].size(); ++k)
        EXPECT_LT(plan[0][k - 1], plan[0][k]);
    EXPECT_EQ(plan[0].back() < frames, true);
    for (size_t t = 1; t < 5; ++t)
        EXPECT_EQ(plan[t], std::vector<int64_t>{0}) << t;

    // The cut stream and the four whole ones read ahead together, as one group.
    const Log sequential = read_sequentially(tracks);
    const Log ahead = read_ahead(tracks, plan, 4);
    EXPECT_EQ(ahead.events, sequential.events);
    EXPECT_TRUE(ahead.bytes == sequential.bytes);
    EXPECT_EQ(ahead.takeovers, 0);
    EXPECT_EQ(sequential.bytes.size(), 4 * samples.size() * 2 + 100000 * 4u);
}

// More tracks than workers, each longer than the blocks they are read in:
// the workers ahead fill their share of the blocks while the reader still
// takes bytes from one block of the track it is on and needs the next.
TEST(DecodeAhead, ManyTracksAheadOfTheReader)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int k = 0; k < 12; ++k) {
        paths.push_back(dir.file("t" + std::to_string(k) + (k % 3 == 2 ? ".flac" : ".wav")));
        const std::vector<int32_t> samples = test_signal(600000 + 977 * k, 2, 16, static_cast<uint32_t>(k + 1));
        if (k % 3 == 2)
            write_flac(paths.back(), 16, 2, 44100, samples);
        else
            write_file(paths.back(), make_wav(16, 2, 44100, samples));
    }
    std::vector<TrackInfo> tracks;
    for (const std::string& path : paths)
        tracks.push_back(probed(path));
    const Log sequential_whole = read_sequentially(tracks);
    EXPECT_EQ(lines_starting(sequential_whole.events, "ERR: "), std::vector<std::string>{});
    const Log ahead_whole = read_ahead(tracks, plan_ranges(tracks.data(), static_cast<int>(tracks.size())), 8);
    EXPECT_EQ(ahead_whole.events, sequential_whole.events);
    EXPECT_TRUE(ahead_whole.bytes == sequential_whole.bytes);

    // A WAV file cut after probing ends the run where the sequential read
    // finds it short, with what was read before it delivered.
    Bytes cut = read_file(paths[7]);
    cut.resize(cut.size() - 100000);
    write_file(paths[7], cut);
    const Log sequential = read_sequentially(tracks);
    EXPECT_EQ(lines_starting(sequential.events, "ERR: ").size(), 1u) << sequential.events;
    const Log ahead = read_ahead(tracks, plan_ranges(tracks.data(), static_cast<int>(tracks.size())), 8);
    EXPECT_EQ(ahead.events, sequential.events);
    EXPECT_TRUE(ahead.bytes == sequential.bytes);
}

}  // namespace
