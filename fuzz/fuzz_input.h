// What the input fuzz targets share: the fuzzed bytes as a file on disk
// (the probes and readers take path names), and reading a probed track to
// its end as the audio object writer does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/track_reader.h"
#include "common/track_table.h"
#include "common/messages.h"

inline const std::string& fuzz_input_path()
{
    static const std::string path = "/tmp/quorvel-fuzz-" + std::to_string(getpid());
    // Registered after `path` exists, so it runs before `path` goes.
    static const bool removed_at_exit = std::atexit([] { std::remove(fuzz_input_path().c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

inline void write_fuzz_input(const uint8_t* data, size_t size)
{
    std::FILE* fp = std::fopen(fuzz_input_path().c_str(), "wb");
    if (!fp)
        __builtin_trap();
    if (size && std::fwrite(data, 1, size, fp) != size)
        __builtin_trap();
    std::fclose(fp);
}

// The set-up of every input target: messages silenced, the bytes written to
// the input file, and a blank track naming that file.
inline TrackInfo fuzz_track(const uint8_t* data, size_t size)
{
    static const bool quiet = (set_messages_quiet(true), true);
    (void)quiet;
    write_fuzz_input(data, size);
    TrackInfo track{};
    track.filename = fuzz_input_path().c_str();
    return track;
}

// Reads the whole track through the sample reader and checks what the
// writer relies on: deliveries in whole sample units, no more than asked,
// and, when the track ends without an error, exactly the sample frames the
// probe announced (a last odd 24-bit mono sample completed to a whole unit). The request sizes vary as the audio
// object writer's do (65536 less what it still holds), and now and then drop
// below a sample unit, in a sequence drawn from the input itself so that a
// crash replays.
inline void read_whole_track(TrackInfo* track, const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> buffer(65536);
    const int64_t unit = track->sampleunitsize;
    const int64_t framebytes = track->channels * (track->bitspersample / 8);
    const int64_t announced = (track->numsamples * framebytes + unit - 1) / unit * unit;
    if (track_open(track) != 0)
        return;
    int64_t total = 0;
    uint32_t seed = static_cast<uint32_t>(size) * 2654435761u;
    for (size_t i = 0; i < size && i < 64; ++i)
        seed = seed * 31 + data[size - 1 - i];
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = seed >> 16;
        const int32_t request = pick % 8 == 0 ? static_cast<int32_t>(1 + pick % 13)
                                              : static_cast<int32_t>(65536 - (pick * 7) % 2017);
        const int n = track_read(track, buffer.data(), request);
        if (n == 0 && request < unit)
            continue;  // a request below one sample unit gets nothing
        if (n <= 0)
            break;
        if (n > request || n % track->sampleunitsize != 0)
            __builtin_trap();
        total += n;
        if (total > announced)
            __builtin_trap();
    }
    if (total != announced)
        __builtin_trap();
    track_close(track);
}

