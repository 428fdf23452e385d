// Cutting a group's audio into streams of packs and writing them into the
// files ATS_nn_1.AOB, ATS_nn_2.AOB, ...
//
// Consecutive tracks of one format form one stream: their audio runs on
// without a gap and pack numbers and timestamps run on. A change of format
// writes what is pending as the stream's last pack and starts a new stream
// at pack 0. Sector numbers are pack numbers counted over the whole group.
//
// Audio waits in one 65536-byte buffer as a window [start, start + pending);
// it is moved to the front only before a read, when less than one pack's
// worth is left. It waits there as the input had it, little-endian: each
// pack rearranges its audio into DVD-Audio sample order while copying it in,
// so every audio byte is copied once between the read and the write. Packs
// are built straight into a batch buffer that is written in one piece when
// it is full, before a file change and at the end.
#include "aob/aob_files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "aob/audio_pack.h"
#include "aob/mlp_files.h"
#include "aob/ps_headers.h"
#include "audio/decode_ahead.h"
#include "audio/track_reader.h"
#include "common/constants.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/progress.h"
#include "common/write_behind.h"

namespace {

constexpr int32_t AUDIO_BUFFER_SIZE = 65536;
constexpr size_t BATCH_PACKS = 256;  // 512 KiB per write: the batch stays in the cache
constexpr int WRITE_BUFFERS = 4;     // batches being written or waiting, with more than one thread

struct AobWriter {
    std::string audio_ts_dir;
    int group = 0;
    OutputFile file;
    int32_t filenumber = 0;

    std::unique_ptr<uint8_t[]> audio;
    int32_t start = 0;          // first pending byte in `audio`
    int32_t bytesinbuffer = 0;  // pending bytes

    // With more than one thread: the tracks are read ahead, and the batches
    // written, on threads of their own.
    DecodeAhead* ahead = nullptr;
    WriteBehind* behind = nullptr;
    TrackInfo* tracks = nullptr;

    std::unique_ptr<uint8_t[]> ownbatch;
    uint8_t* batch = nullptr;
    size_t batchpacks = 0;
    int32_t batchaudio = 0;  // audio bytes in the batch, for the progress line
    int track = 0;           // the current track, 1-based, for the progress line

    int32_t grouppacks = 0;  // packs written in the group: the next pack's sector
    uint64_t pack = 0;       // the next pack's number within its stream
    int32_t streamsector = 0;  // the sector of the current stream's first pack
    uint64_t streamaudio = 0;  // audio bytes in the current stream's packs so far
    int32_t prevlast = -1;     // lastsector of the track before, -1 at a stream's start
    // When the continuity counter restarts: at a stream's first pack, and
    // when this marker is 0. It counts the full packs written since the
    // stream began, or since a track ended (it is then set to -1), so that
    // where tracks are joined the second full pack written after a track's
    // end restarts the counter. That is mostly, not always, the pack at the
    // next track's firstsector: after a track that ends exactly at a pack's
    // end, the next track starts one pack earlier.
    int32_t resetmarker = 0;
};

void open_next_file(AobWriter* w)
{
    ++w->filenumber;
    const std::string path = w->audio_ts_dir + "/" + aob_file_name(w->group, w->filenumber);
    if (w->behind)
        write_behind_open(w->behind, &w->file, path);
    else
        output_open(&w->file, path);
}

void close_file(AobWriter* w)
{
    if (w->behind)
        write_behind_close(w->behind, &w->file);
    else
        output_close(&w->file);
}

void write_batch(AobWriter* w)
{
    // Emptied first: a write that fails must not be tried again on the way out.
    const size_t packs = w->batchpacks;
    w->batchpacks = 0;
    if (w->behind) {
        write_behind_write(w->behind, &w->file, w->batch, packs * SECTOR_SIZE, w->group, w->track, w->batchaudio);
        w->batch = write_behind_buffer(w->behind);
    } else {
        output_write(&w->file, w->batch, packs * SECTOR_SIZE);
        progress_advance(w->group, w->track, w->batchaudio);
    }
    w->batchaudio = 0;
}

// Builds one pack from the pending audio and takes its bytes off the front.
// Pack k of the group goes into file k / AOB_PACKS_PER_FILE + 1.
void emit_pack(AobWriter* w, const AudioFormat* format, bool reset)
{
    if (w->grouppacks > 0 && w->grouppacks % AOB_PACKS_PER_FILE == 0) {
        write_batch(w);
        close_file(w);
        open_next_file(w);
    }
    uint8_t* dst = w->batch + w->batchpacks * SECTOR_SIZE;
    const int32_t used =
        build_audio_pack(dst, format, w->audio.get() + w->start, w->bytesinbuffer, w->pack, reset,
                         AudioOrder::little_endian);
    w->start += used;
    w->bytesinbuffer -= used;
    w->batchaudio += used;
    w->streamaudio += static_cast<uint64_t>(used);
    ++w->grouppacks;
    if (++w->batchpacks == BATCH_PACKS)
        write_batch(w);
}

// Moves the pending bytes to the front and fills the buffer behind them.
int32_t read_more(AobWriter* w, TrackInfo* track)
{
    if (w->start > 0) {
        std::memmove(w->audio.get(), w->audio.get() + w->start, static_cast<size_t>(w->bytesinbuffer));
        w->start = 0;
    }
    uint8_t* dst = w->audio.get() + w->bytesinbuffer;
    const int32_t request = AUDIO_BUFFER_SIZE - w->bytesinbuffer;
    const int32_t got = w->ahead ? decode_ahead_read(w->ahead, track, dst, request) : track_read(track, dst, request);
    w->bytesinbuffer += got;
    return got;
}

void open_track(AobWriter* w, TrackInfo* track)
{
    const int rc =
        w->ahead ? decode_ahead_open(w->ahead, track, static_cast<int>(track - w->tracks)) : track_open(track);
    if (rc != 0)
        fatal("Could not open %s\n", track->filename);
}

void close_track(AobWriter* w, TrackInfo* track)
{
    if (w->ahead)
        decode_ahead_close(w->ahead, track);
    else
        track_close(track);
}

// Writes the stream's pending bytes as its last pack. Readers of DVD-Audio
// LPCM take sample frames in pairs, so 16-bit audio that would end on an odd
// frame gets its last frame once more (two channel groups come in whole
// pairs already). A stream that never filled its first
// pack, but holds more than that pack takes, goes on into pack 1. Only a
// stream's first pack restarts the continuity counter here.
void flush_stream(AobWriter* w, const AudioFormat* format)
{
    // Every full pack holds an even number of 16-bit frames, so the parity
    // of the pending frames is that of the whole stream.
    const int32_t frame = frame_bytes(*format);
    if (format->bitspersample == 16 && w->bytesinbuffer >= frame && w->bytesinbuffer % frame == 0 &&
        (w->bytesinbuffer / frame) % 2 == 1) {
        // The last read moved the pending bytes, less than a pack, to the front.
        AOB_CHECK(w->start + w->bytesinbuffer + frame <= AUDIO_BUFFER_SIZE);
        uint8_t* end = w->audio.get() + w->start + w->bytesinbuffer;
        std::memcpy(end, end - frame, static_cast<size_t>(frame));
        w->bytesinbuffer += frame;
    }
    do {
        emit_pack(w, format, w->pack == 0);
        ++w->pack;
    } while (w->bytesinbuffer > 0);
}

// The stream pack that holds stream byte b: every pack before the last is full.
uint64_t pack_holding(const AudioFormat* format, uint64_t b)
{
    const uint64_t first = static_cast<uint64_t>(first_pack_payload(*format));
    return b < first ? 0 : 1 + (b - first) / static_cast<uint64_t>(ordinary_pack_payload(*format));
}

// The range of a track whose audio ends at stream byte `end`, once it is
// used up. Its last sector is the pack that holds its last byte. It starts
// at the pack after the previous track's last, unless all of it lies in
// that pack: then that pack is both its first and its last. A track that
// starts a stream starts at the stream's first pack. The first PTS is the
// stream position of the first sector's pack.
void place_track(AobWriter* w, TrackInfo* track, uint64_t end)
{
    const AudioFormat format = audio_format_of(*track);
    const int32_t last =
        end == 0 ? w->streamsector : w->streamsector + static_cast<int32_t>(pack_holding(&format, end - 1));
    if (w->prevlast < 0)
        track->firstsector = w->streamsector;
    else
        track->firstsector = last <= w->prevlast ? w->prevlast : w->prevlast + 1;
    track->lastsector = last < track->firstsector ? track->firstsector : last;
    track->firstpts = position_pts(&format, static_cast<uint64_t>(track->firstsector - w->streamsector));
    w->prevlast = track->lastsector;
}

void write_group(AobWriter* w, TrackInfo* tracks, int ntracks)
{
    open_next_file(w);
    TrackInfo* current = &tracks[0];
    w->track = 1;
    open_track(w, current);
    read_more(w, current);  // track_read refuses bit depths other than 16 and 24
    AudioFormat format = audio_format_of(*current);
    int32_t payload = ordinary_pack_payload(format);
    msg_info("Processing %s\n", current->filename);

    for (int t = 0;;) {
        if (w->bytesinbuffer >= payload) {
            emit_pack(w, &format, w->resetmarker == 0 || w->pack == 0);
            ++w->pack;
            ++w->resetmarker;
        }
        if (w->bytesinbuffer >= payload || read_more(w, current) > 0)
            continue;

        // The current track is used up: its audio ends with the pending bytes.
        place_track(w, current, w->streamaudio + static_cast<uint64_t>(w->bytesinbuffer));
        close_track(w, current);
        w->resetmarker = -1;
        if (t + 1 == ntracks) {
            if (w->bytesinbuffer > 0)
                flush_stream(w, &format);
            return;
        }
        TrackInfo* next = &tracks[++t];
        if (!same_format(*current, *next)) {
            flush_stream(w, &format);
            w->pack = 0;
            w->resetmarker = 0;
            w->start = 0;
            w->bytesinbuffer = 0;
            w->streamsector = w->grouppacks;
            w->streamaudio = 0;
            w->prevlast = -1;
            format = audio_format_of(*next);
            payload = ordinary_pack_payload(format);
        }
        current = next;
        w->track = t + 1;
        open_track(w, current);
        read_more(w, current);
        msg_info("Processing %s\n", current->filename);
    }
}

}  // namespace

namespace {

// Packs of one stream of `bytes` audio bytes; `last` when it ends the group.
int64_t stream_pack_count(const AudioFormat* format, int64_t bytes, bool last)
{
    const int64_t first = first_pack_payload(*format);
    const int64_t ordinary = ordinary_pack_payload(*format);
    int64_t packs = 0;
    int64_t pending = bytes;
    // The writing loop: full packs while an ordinary payload is pending.
    if (pending >= ordinary) {
        const int64_t rest = pending - first;
        packs = 1 + rest / ordinary;
        pending = rest % ordinary;
    }
    if (last && pending == 0)
        return packs;
    // flush_stream: the odd 16-bit frame repeated, then packs until empty.
    const int64_t frame = frame_bytes(*format);
    if (format->bitspersample == 16 && pending >= frame && pending % frame == 0 && (pending / frame) % 2 == 1)
        pending += frame;
    do {
        pending -= packs == 0 ? first : ordinary;
        ++packs;
    } while (pending > 0);
    return packs;
}

}  // namespace

int64_t group_pack_count(const TrackInfo* tracks, int ntracks)
{
    if (ntracks > 0 && tracks[0].coding == CODING_MLP)
        return mlp_group_pack_bound(tracks, ntracks);
    int64_t packs = 0;
    int64_t bytes = 0;
    for (int t = 0; t < ntracks; ++t) {
        bytes += tracks[t].numbytes;
        const bool last = t + 1 == ntracks;
        if (last || !same_format(tracks[t], tracks[t + 1])) {
            const AudioFormat format = audio_format_of(tracks[t]);
            packs += stream_pack_count(&format, bytes, last);
            bytes = 0;
        }
    }
    return packs;
}

int aob_file_count(int64_t packs)
{
    return static_cast<int>((packs + AOB_PACKS_PER_FILE - 1) / AOB_PACKS_PER_FILE);
}

std::string aob_file_name(int group, int m)
{
    char name[32];  // room for any two ints
    std::snprintf(name, sizeof name, "ATS_%02d_%d.AOB", group, m);
    return name;
}

namespace {

// Closes every track of a group when it goes: on the normal path they are
// closed already (a second close does nothing), on an error the open one is.
struct TracksClosed {
    TrackInfo* tracks;
    int ntracks;
    TracksClosed(TrackInfo* group_tracks, int count) : tracks(group_tracks), ntracks(count) {}
    TracksClosed(const TracksClosed&) = delete;
    TracksClosed& operator=(const TracksClosed&) = delete;
    ~TracksClosed()
    {
        for (int t = 0; t < ntracks; ++t)
            track_close(&tracks[t]);
    }
};

}  // namespace

int write_aob_files(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks, int jobs)
{
    AobWriter w;
    w.audio_ts_dir = audio_ts_dir;
    w.group = group;
    w.tracks = tracks;
    w.audio = std::make_unique<uint8_t[]>(AUDIO_BUFFER_SIZE);
    // The track being read when the run ends early is released on the way
    // out; the partial set itself is removed by the run, so packs still in
    // the batch are not written. With threads, what was handed to the
    // writing thread is written (and its messages printed) as it goes.
    const TracksClosed closed(tracks, ntracks);
    DecodeAheadPtr ahead;
    if (tracks[0].coding == CODING_MLP) {
        if (jobs > 1)
            ahead = decode_ahead_start(tracks, ntracks, jobs, plan_ranges(tracks, ntracks));
        write_mlp_group(audio_ts_dir, group, tracks, ntracks, ahead.get(), jobs);
        return 0;
    }
    WriteBehindPtr behind;
    if (jobs > 1) {
        // WAV and raw input only needs reading: one thread reads ahead while
        // the last track's file is being finished.
        const bool decoding =
            std::any_of(tracks, tracks + ntracks,
                        [](const TrackInfo& t) { return t.type == TRACK_FLAC || t.type == TRACK_AV; });
        ahead = decode_ahead_start(tracks, ntracks, decoding ? jobs : 2, plan_ranges(tracks, ntracks));
        behind = write_behind_start(WRITE_BUFFERS, BATCH_PACKS * SECTOR_SIZE);
        w.ahead = ahead.get();
        w.behind = behind.get();
        w.batch = write_behind_buffer(w.behind);
    } else {
        w.ownbatch = std::make_unique<uint8_t[]>(BATCH_PACKS * SECTOR_SIZE);
        w.batch = w.ownbatch.get();
    }
    write_group(&w, tracks, ntracks);
    write_batch(&w);
    close_file(&w);
    if (w.behind && !write_behind_wait(w.behind))
        throw RunAborted{};  // its "ERR: " line is out
    return 0;
}
