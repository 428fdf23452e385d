#include "audio/decode_ahead.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/track_reader.h"
#include "common/messages.h"
#include "common/worker_thread.h"

namespace {

constexpr int32_t BLOCK_BYTES = 256 * 1024;
// Decoded audio per range of a long FLAC stream: a range decodes in about
// 40 ms on one core, and a seek costs a few frames.
constexpr int64_t RANGE_BYTES = 4 * 1024 * 1024;
// Blocks one job may hold: a whole range, and a little more of a track read
// whole. WAV and raw input is only read a little ahead: reading is several
// times faster than writing.
constexpr int FLAC_JOB_BLOCKS = static_cast<int>(RANGE_BYTES / BLOCK_BYTES) + 2;
constexpr int WAV_BLOCKS = 8;

struct Message {
    int64_t position;    // in bytes of the track's delivered stream
    const char* prefix;  // as the sink received it
    std::string text;
};

struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size = 0;
    bool delivered = false;  // handed to the reader in all
    bool hashed = false;     // taken into the track's MD5
    bool busy = false;       // being hashed: stays where it is
};

struct Job {
    int track = 0;
    int64_t first = 0;  // sample frames [first, end) of a range; a whole track: 0, 0
    int64_t end = 0;
    bool whole = true;
    bool last = true;   // the track's last job
    bool flac = false;
    int64_t start = 0;  // byte position of the job's first byte in the track's stream
    // Shared with the reading thread, under the mutex:
    std::deque<Block> blocks;    // published, not yet delivered (or not yet hashed)
    int64_t popped = 0;          // blocks gone from the front of `blocks`
    bool hashing = false;        // its blocks go into the track's MD5 before they are released
    int64_t published = 0;       // bytes published in all
    bool done = false;
    bool clean = true;           // false: nothing beyond `published` can be trusted
    bool abandoned = false;      // the reader went past the job
    int held = 0;                // blocks taken, published or being filled
    std::vector<Message> messages;  // the reader's messages while reading, in order
};

struct TrackEntry {
    TrackInfo probed{};
    int firstjob = 0;
    int njobs = 1;
    // Under the mutex:
    bool opened = false;
    int openresult = 1;
    TrackInfo afteropen{};
    std::vector<Message> openmessages;
    std::vector<Message> closemessages;
    // A track read in ranges: the MD5 of its audio, taken in track order by
    // the hashing thread, against the one its STREAMINFO carries.
    bool hashing = false;
    bool hashdone = false;
    bool hashok = true;
};

// The reading thread's place; only that thread uses it.
struct Reading {
    int track = -1;
    int job = 0;             // the job being delivered from (index into jobs)
    int64_t consumed = 0;    // bytes of the track delivered
    int64_t block = 0;       // the block being delivered from, counted from the job's first
    int32_t blockoffset = 0; // bytes of it delivered
    size_t nextmessage = 0;  // first message of the current job not yet replayed
    bool ended = false;
    bool takenover = false;  // the sequential reader on this thread reads the rest
    TrackInfo sequential{};
};

}  // namespace

struct DecodeAhead {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TrackEntry> tracks;
    std::deque<Job> jobs;  // never moved once made
    int nextjob = 0;          // the next job a worker takes
    int head = 0;             // the job being delivered: it may always take a block
    bool stop = false;
    int flacheld = 0, wavheld = 0;
    int flaccap = 0;
    std::vector<std::unique_ptr<uint8_t[]>> spare;
    std::vector<std::thread> workers;
    std::vector<std::thread> hashers;
    size_t nexthashed = 0;   // the next track a hashing thread takes
    Reading reading;
    int takeovers = 0;
};

namespace {

// ---- blocks ----------------------------------------------------------------

// A block for the job, once its budget allows; null when the job is no
// longer wanted.
Block take_block(DecodeAhead* p, int j)
{
    std::unique_lock<std::mutex> lock(p->mutex);
    Job& job = p->jobs[j];
    int* held = job.flac ? &p->flacheld : &p->wavheld;
    const int cap = job.flac ? p->flaccap : WAV_BLOCKS;
    const int jobcap = job.flac ? FLAC_JOB_BLOCKS : WAV_BLOCKS;
    // Jobs behind the one being delivered leave two blocks for it, so it can
    // always go on: one the reader is taking bytes from, one being filled.
    p->changed.wait(lock, [&] {
        return p->stop || job.abandoned || (job.held < jobcap && *held < cap - (j == p->head ? 0 : 2));
    });
    Block b;
    if (p->stop || job.abandoned)
        return b;
    ++job.held;
    ++*held;
    if (!p->spare.empty()) {
        b.bytes = std::move(p->spare.back());
        p->spare.pop_back();
    } else {
        b.bytes.reset(new uint8_t[BLOCK_BYTES]);
    }
    return b;
}

void give_back_locked(DecodeAhead* p, Job& job, Block* b)
{
    --job.held;
    --*(job.flac ? &p->flacheld : &p->wavheld);
    p->spare.push_back(std::move(b->bytes));
    p->changed.notify_all();
}

// Releases the blocks at the front that are delivered and, where the track
// is hashed, hashed.
void drop_spent_locked(DecodeAhead* p, Job& job)
{
    while (!job.blocks.empty() && job.blocks.front().delivered && (job.blocks.front().hashed || !job.hashing)) {
        give_back_locked(p, job, &job.blocks.front());
        job.blocks.pop_front();
        ++job.popped;
    }
}

// Releases the blocks of a job that is given up, but a block being hashed.
void release_abandoned_locked(DecodeAhead* p, Job& job)
{
    while (!job.blocks.empty() && !job.blocks.front().busy) {
        give_back_locked(p, job, &job.blocks.front());
        job.blocks.pop_front();
        ++job.popped;
    }
}

// Hands a filled block to the reading thread (an empty one goes back).
void publish(DecodeAhead* p, int j, Block* b)
{
    std::lock_guard<std::mutex> lock(p->mutex);
    Job& job = p->jobs[j];
    if (b->size == 0 || job.abandoned) {
        give_back_locked(p, job, b);
        return;
    }
    job.published += b->size;
    job.blocks.push_back(std::move(*b));
    p->changed.notify_all();
}

void finish_job(DecodeAhead* p, int j, bool clean)
{
    std::lock_guard<std::mutex> lock(p->mutex);
    p->jobs[j].done = true;
    p->jobs[j].clean = p->jobs[j].clean && clean;
    p->changed.notify_all();
}

// ---- messages of the workers -----------------------------------------------

struct Capture {
    DecodeAhead* p;
    std::vector<Message>* into;  // null: a message makes the job unclean
    const TrackInfo* track;      // whose position a message has
    int64_t position = -1;       // or this fixed position
    int job = 0;
    bool reading = false;        // messages of a read: the track is open
};

void capture_message(void* context, const char* prefix, std::string text)
{
    Capture* c = static_cast<Capture*>(context);
    // A read that fails closes its track and then says why: the reading
    // thread reads the track itself from there and says it again.
    if (c->reading && !c->track->reader)
        return;
    const int64_t position = c->position >= 0 ? c->position : track_position(c->track);
    std::lock_guard<std::mutex> lock(c->p->mutex);
    if (c->into)
        c->into->push_back(Message{position, prefix, std::move(text)});
    else
        c->p->jobs[c->job].clean = false;
}

void drop_message(void*, const char*, std::string) {}

// Takes this thread's messages while it lasts.
struct SinkScope {
    MessageSink sink;
    const MessageSink* previous;
    explicit SinkScope(void (*accept)(void*, const char*, std::string), void* context)
        : sink{accept, context, true}, previous(set_thread_message_sink(&sink))
    {
    }
    ~SinkScope() { set_thread_message_sink(previous); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
};

// Opens a copy of the track as the reading thread's open would, and records
// the result for it.
int open_for_record(DecodeAhead* p, int t, TrackInfo* info)
{
    TrackEntry& entry = p->tracks[t];
    std::vector<Message> messages;
    int rc = 1;
    {
        Capture c{p, &messages, info};
        SinkScope scope(capture_message, &c);
        try {
            rc = track_open(info);
        } catch (const RunAborted&) {
            rc = 1;
        }
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    entry.afteropen = *info;
    entry.afteropen.reader = nullptr;
    entry.openresult = rc;
    entry.openmessages = std::move(messages);
    entry.opened = true;
    p->changed.notify_all();
    return rc;
}

// ---- a track read whole --------------------------------------------------

void run_whole(DecodeAhead* p, int j)
{
    Job& job = p->jobs[j];
    TrackEntry& entry = p->tracks[job.track];
    TrackInfo info = entry.probed;
    info.reader = nullptr;
    if (open_for_record(p, job.track, &info) != 0) {
        finish_job(p, j, true);
        return;
    }
    const int32_t unit = std::max<int32_t>(info.sampleunitsize, 1);
    const int32_t most = job.flac ? MAX_TRACK_REQUEST : BLOCK_BYTES;
    bool clean = true;
    {
        Capture c{p, &job.messages, &info};
        c.reading = true;
        SinkScope scope(capture_message, &c);
        try {
            for (bool end = false; !end;) {
                Block b = take_block(p, j);
                if (!b.bytes) {
                    clean = false;
                    break;
                }
                while (b.size <= BLOCK_BYTES - unit) {
                    const int32_t n =
                        track_read(&info, b.bytes.get() + b.size, std::min(most, BLOCK_BYTES - b.size));
                    if (n == 0) {
                        end = true;
                        break;
                    }
                    b.size += n;
                }
                publish(p, j, &b);
            }
        } catch (const RunAborted&) {
            // The reader closed the track; its thread reads it again and
            // reports the failure where it happens.
            clean = false;
        }
    }
    std::vector<Message> closing;
    {
        Capture c{p, &closing, &info};
        SinkScope scope(clean ? capture_message : drop_message, &c);
        track_close(&info);
    }
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        entry.closemessages = std::move(closing);
    }
    finish_job(p, j, clean);
}

// ---- a range of a FLAC stream ---------------------------------------------

struct RangeDecode {
    const TrackInfo* track;
    int64_t next;       // the next sample frame wanted
    int64_t end;
    bool bad = false;   // anything the sequential read would not have met
    std::vector<uint8_t> pending;  // decoded bytes not yet in a block
};

FLAC__StreamDecoderWriteStatus range_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* client_data)
{
    RangeDecode* rd = static_cast<RangeDecode*>(client_data);
    if (!flac_frame_mismatch(rd->track, frame->header).empty() ||
        frame->header.number.sample_number != static_cast<uint64_t>(rd->next) || rd->next >= rd->end) {
        rd->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t keep = static_cast<uint32_t>(std::min<int64_t>(frame->header.blocksize, rd->end - rd->next));
    const int32_t width = rd->track->bitspersample / 8;
    const size_t at = rd->pending.size();
    rd->pending.resize(at + size_t{keep} * frame->header.channels * static_cast<size_t>(width));
    flac_interleave(rd->pending.data() + at, width, keep, frame->header.channels, buffer);
    rd->next += keep;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void range_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

void range_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client_data)
{
    static_cast<RangeDecode*>(client_data)->bad = true;
}

// Copies the decoded bytes into blocks. A full block is published when the
// next byte needs room, so the last block is never empty.
bool move_pending(DecodeAhead* p, int j, RangeDecode* rd, Block* b)
{
    size_t at = 0;
    while (at < rd->pending.size()) {
        if (b->bytes && b->size == BLOCK_BYTES) {
            publish(p, j, b);
            *b = Block{};
        }
        if (!b->bytes) {
            *b = take_block(p, j);
            if (!b->bytes)
                return false;
        }
        const size_t n = std::min(rd->pending.size() - at, static_cast<size_t>(BLOCK_BYTES - b->size));
        std::memcpy(b->bytes.get() + b->size, rd->pending.data() + at, n);
        b->size += static_cast<int32_t>(n);
        at += n;
    }
    rd->pending.clear();
    return true;
}

bool decoder_failed(const FLAC__StreamDecoder* decoder)
{
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    return state != FLAC__STREAM_DECODER_SEARCH_FOR_METADATA && state != FLAC__STREAM_DECODER_READ_METADATA &&
           state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME &&
           state != FLAC__STREAM_DECODER_END_OF_STREAM;
}

void run_range(DecodeAhead* p, int j)
{
    Job& job = p->jobs[j];
    TrackEntry& entry = p->tracks[job.track];
    if (j == entry.firstjob) {
        // The track's fields as its open sets them, and the open's messages.
        TrackInfo opened = entry.probed;
        opened.reader = nullptr;
        const int rc = open_for_record(p, job.track, &opened);
        {
            SinkScope scope(drop_message, nullptr);
            track_close(&opened);
        }
        if (rc != 0) {
            finish_job(p, j, true);
            return;
        }
    }
    const TrackInfo& info = entry.probed;
    RangeDecode rd{&info, job.first, job.end, false, {}};
    Block b;
    bool clean = false;
    {
        Capture c{p, nullptr, &info};
        c.job = j;
        SinkScope scope(capture_message, &c);
        FlacDecoder decoder = flac_decoder_open(info.filename, range_write, range_metadata, range_error, &rd);
        FLAC__StreamDecoder* d = decoder.get();
        bool ok = d && FLAC__stream_decoder_process_until_end_of_metadata(d) &&
                  (job.first == 0 || FLAC__stream_decoder_seek_absolute(d, static_cast<FLAC__uint64>(job.first)));
        // The bytes of the last frame stay pending until the end.
        while (ok && !rd.bad && rd.next < rd.end)
            ok = move_pending(p, j, &rd, &b) && FLAC__stream_decoder_process_single(d) && !decoder_failed(d) &&
                 (rd.next == rd.end || FLAC__stream_decoder_get_state(d) != FLAC__STREAM_DECODER_END_OF_STREAM);
        if (ok && !rd.bad && job.last) {
            // The last range reads on to the stream's end, where the
            // sequential read would meet trailing data: nothing may come.
            while (ok && !rd.bad && FLAC__stream_decoder_get_state(d) != FLAC__STREAM_DECODER_END_OF_STREAM)
                ok = FLAC__stream_decoder_process_single(d) && !decoder_failed(d);
            ok = ok && FLAC__stream_decoder_finish(d);
        }
        ok = ok && !rd.bad && rd.next == rd.end;
        std::lock_guard<std::mutex> lock(p->mutex);
        clean = ok && job.clean;
    }
    if (clean && job.last) {
        // The completion of the track's last sample unit, as the sequential
        // read makes it at the end of the stream.
        const int32_t fb = info.channels * (info.bitspersample / 8);
        const int64_t total = job.end * fb;
        const int32_t partial = static_cast<int32_t>(total % std::max<int32_t>(info.sampleunitsize, 1));
        if (partial > 0 && rd.pending.size() >= static_cast<size_t>(partial)) {
            Capture c{p, &job.messages, &info, total};
            SinkScope scope(capture_message, &c);
            const size_t size = rd.pending.size();
            rd.pending.resize(size + static_cast<size_t>(partial));
            const int32_t n = complete_last_unit(&info, rd.pending.data() + size - partial, partial);
            rd.pending.resize(size - static_cast<size_t>(partial) + static_cast<size_t>(n));
        } else if (partial > 0) {
            clean = false;
        }
    }
    clean = clean && move_pending(p, j, &rd, &b);
    if (b.bytes)
        publish(p, j, &b);
    finish_job(p, j, clean);
}

// ---- the MD5 of tracks read in ranges -----------------------------------

// Takes the blocks of a hashed track in order, as they are published, and
// records whether the audio matches STREAMINFO's MD5; then the next track
// no other hashing thread has taken. A track the reader gave up on is left
// (the sequential reader checks it).
void hasher(DecodeAhead* p)
{
    for (;;) {
        size_t t;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            while (p->nexthashed < p->tracks.size() && !p->tracks[p->nexthashed].hashing)
                ++p->nexthashed;
            if (p->stop || p->nexthashed == p->tracks.size())
                return;
            t = p->nexthashed++;
        }
        TrackEntry& entry = p->tracks[t];
        AudioDigest digest;
        // The signature covers the stream's own frames, not the repeated
        // frame that completes the last unit.
        const int32_t fb = entry.probed.channels * (entry.probed.bitspersample / 8);
        int64_t left = p->jobs[entry.firstjob + entry.njobs - 1].end * fb;
        bool whole = true;
        for (int j = entry.firstjob; whole && j < entry.firstjob + entry.njobs; ++j) {
            Job& job = p->jobs[j];
            for (int64_t k = 0;;) {
                const uint8_t* bytes = nullptr;
                size_t n = 0;
                {
                    std::unique_lock<std::mutex> lock(p->mutex);
                    p->changed.wait(lock, [&] {
                        return p->stop || job.abandoned || k - job.popped < static_cast<int64_t>(job.blocks.size()) ||
                               job.done;
                    });
                    if (p->stop)
                        return;
                    if (job.abandoned || (k - job.popped >= static_cast<int64_t>(job.blocks.size()) && !job.clean)) {
                        whole = false;
                        break;
                    }
                    if (k - job.popped >= static_cast<int64_t>(job.blocks.size()))
                        break;  // done
                    Block& b = job.blocks[static_cast<size_t>(k - job.popped)];
                    bytes = b.bytes.get();
                    n = static_cast<size_t>(b.size);
                    b.busy = true;
                }
                n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
                digest_bytes(&digest, bytes, n);
                left -= static_cast<int64_t>(n);
                std::lock_guard<std::mutex> lock(p->mutex);
                Block& b = job.blocks[static_cast<size_t>(k - job.popped)];
                b.busy = false;
                b.hashed = true;
                if (job.abandoned)
                    release_abandoned_locked(p, job);
                else
                    drop_spent_locked(p, job);
                ++k;
            }
        }
        FLAC__StreamMetadata info;
        const bool ok = whole && FLAC__metadata_get_streaminfo(entry.probed.filename, &info) &&
                        digest_matches_signature(&digest, info.data.stream_info.md5sum);
        std::lock_guard<std::mutex> lock(p->mutex);
        entry.hashdone = true;
        entry.hashok = ok;
        for (int j = entry.firstjob; j < entry.firstjob + entry.njobs; ++j) {
            p->jobs[j].hashing = false;
            drop_spent_locked(p, p->jobs[j]);
        }
        p->changed.notify_all();
    }
}

void worker(DecodeAhead* p)
{
    for (;;) {
        int j;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            if (p->stop || p->nextjob >= static_cast<int>(p->jobs.size()))
                return;
            j = p->nextjob++;
            if (p->jobs[j].abandoned) {
                p->jobs[j].done = true;
                continue;
            }
        }
        try {
            if (p->jobs[j].whole)
                run_whole(p, j);
            else
                run_range(p, j);
        } catch (const std::exception&) {
            finish_job(p, j, false);
        }
    }
}

// ---- the reading thread ------------------------------------------------------

void replay(const std::vector<Message>& messages)
{
    for (const Message& m : messages)
        msg_replay(m.prefix, m.text);
}

// Gives up the jobs of the current track from `from` on.
void abandon_locked(DecodeAhead* p, int from)
{
    const TrackEntry& entry = p->tracks[p->reading.track];
    for (int j = from; j < entry.firstjob + entry.njobs; ++j) {
        Job& job = p->jobs[j];
        job.abandoned = true;
        job.hashing = false;
        release_abandoned_locked(p, job);
    }
    p->changed.notify_all();
}

// The rest of the track from the sequential reader on this thread: it reads
// and drops what has been delivered, then goes on as the only reader.
int take_over(DecodeAhead* p, TrackInfo* track, uint8_t* destination, int32_t request)
{
    Reading& r = p->reading;
    r.takenover = true;
    ++p->takeovers;
    r.sequential = p->tracks[r.track].probed;
    r.sequential.reader = nullptr;
    // Its messages up to here have been replayed from the worker's record.
    std::vector<Message> dropped;
    bool opened = false;
    try {
        Capture c{p, &dropped, &r.sequential};
        SinkScope scope(capture_message, &c);
        opened = track_open(&r.sequential) == 0;
        std::unique_ptr<uint8_t[]> scratch(new uint8_t[MAX_TRACK_REQUEST]);
        for (int64_t left = r.consumed; opened && left > 0;) {
            const int32_t n = track_read(&r.sequential, scratch.get(),
                                            static_cast<int32_t>(std::min<int64_t>(left, MAX_TRACK_REQUEST)));
            if (n <= 0)
                break;
            left -= n;
        }
    } catch (const RunAborted&) {
        // The file no longer reads as it did: what ended the read is the
        // last thing the reader said.
        track_close(&r.sequential);
        if (!dropped.empty())
            msg_replay(dropped.back().prefix, dropped.back().text);
        throw;
    }
    if (!opened) {
        replay(dropped);
        fatal("Could not open %s\n", track->filename);
    }
    return track_read(&r.sequential, destination, request);
}

}  // namespace

void DecodeAheadDeleter::operator()(DecodeAhead* p) const
{
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stop = true;
        p->changed.notify_all();
    }
    for (std::thread& t : p->workers)
        t.join();
    for (std::thread& t : p->hashers)
        t.join();
    track_close(&p->reading.sequential);
    delete p;
}

RangePlan plan_ranges(const TrackInfo* tracks, int ntracks)
{
    RangePlan plan(static_cast<size_t>(ntracks), std::vector<int64_t>{0});
    for (int t = 0; t < ntracks; ++t) {
        const TrackInfo& track = tracks[t];
        const int32_t fb = track.channels * (track.bitspersample / 8);
        if (track.type != TRACK_FLAC || fb <= 0 || track.databytes < 2 * RANGE_BYTES)
            continue;
        // Only a stream whose stated length holds, without a tag behind the
        // audio, has ends that do not need the sequential read.
        const int64_t frames = track.databytes / fb;
        FLAC__StreamMetadata info;
        if (!FLAC__metadata_get_streaminfo(track.filename, &info) ||
            !flac_length_trusted(static_cast<int64_t>(info.data.stream_info.total_samples), frames) ||
            file_ends_with_id3v1(track.filename))
            continue;
        // The first range comes in quarters: the reader, and the MD5 that
        // goes through the audio in order, can start sooner.
        const int64_t n = (track.databytes + RANGE_BYTES - 1) / RANGE_BYTES;
        for (int64_t q = 1; q < 4; ++q)
            plan[t].push_back(frames * q / (4 * n));
        for (int64_t i = 1; i < n; ++i)
            plan[t].push_back(frames * i / n);
    }
    return plan;
}

DecodeAheadPtr decode_ahead_start(const TrackInfo* tracks, int ntracks, int workers, const RangePlan& plan)
{
    DecodeAheadPtr p(new DecodeAhead);
    p->tracks.resize(static_cast<size_t>(ntracks));
    for (int t = 0; t < ntracks; ++t) {
        TrackEntry& entry = p->tracks[t];
        entry.probed = tracks[t];
        entry.probed.reader = nullptr;
        entry.firstjob = static_cast<int>(p->jobs.size());
        const int32_t fb = tracks[t].channels * (tracks[t].bitspersample / 8);
        const std::vector<int64_t>& starts = plan[t];
        const int64_t frames = fb > 0 ? tracks[t].databytes / fb : 0;
        const bool split = tracks[t].type == TRACK_FLAC && starts.size() > 1;
        entry.njobs = split ? static_cast<int>(starts.size()) : 1;
        for (int k = 0; k < entry.njobs; ++k) {
            Job& job = p->jobs.emplace_back();
            job.track = t;
            job.flac = tracks[t].type == TRACK_FLAC;
            job.whole = !split;
            job.last = k + 1 == entry.njobs;
            if (split) {
                job.first = starts[k];
                job.end = job.last ? frames : starts[k + 1];
                job.start = job.first * fb;
            }
        }
    }
    // A stream without an MD5 in its STREAMINFO (all zero) has nothing to be
    // checked against.
    int hashed = 0;
    for (TrackEntry& entry : p->tracks) {
        FLAC__StreamMetadata info;
        entry.hashing = entry.njobs > 1 && FLAC__metadata_get_streaminfo(entry.probed.filename, &info) &&
                        signature_given(info.data.stream_info.md5sum);
        for (int j = entry.firstjob; j < entry.firstjob + entry.njobs; ++j)
            p->jobs[j].hashing = entry.hashing;
        hashed += entry.hashing;
    }
    p->flaccap = std::max(workers, 2) * FLAC_JOB_BLOCKS;
    for (int i = 0; i < workers; ++i)
        p->workers.push_back(start_worker_thread(worker, p.get()));
    // MD5 is sequential within a track and takes about a fifth of the time
    // decoding does: a hashing thread for every few decoding ones.
    for (int i = 0; i < std::min(hashed, std::max(1, workers / 3)); ++i)
        p->hashers.push_back(start_worker_thread(hasher, p.get()));
    return p;
}

int decode_ahead_open(DecodeAhead* p, TrackInfo* track, int index)
{
    Reading& r = p->reading;
    track_close(&r.sequential);
    r = Reading{};
    r.track = index;
    std::vector<Message> messages;
    int rc;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        TrackEntry& entry = p->tracks[index];
        r.job = entry.firstjob;
        p->head = entry.firstjob;
        p->changed.notify_all();
        p->changed.wait(lock, [&] { return entry.opened; });
        // What the open sets in the track's record; the writer's fields stay.
        TrackInfo opened = entry.afteropen;
        opened.firstsector = track->firstsector;
        opened.lastsector = track->lastsector;
        opened.firstpts = track->firstpts;
        opened.reader = nullptr;
        *track = opened;
        messages = entry.openmessages;
        rc = entry.openresult;
    }
    replay(messages);
    return rc;
}

int decode_ahead_read(DecodeAhead* p, TrackInfo* track, uint8_t* destination, int32_t request)
{
    Reading& r = p->reading;
    if (r.takenover)
        return track_read(&r.sequential, destination, request);
    const int32_t unit = track->sampleunitsize;
    if (unit <= 0 || (track->bitspersample != 16 && track->bitspersample != 24))
        return take_over(p, track, destination, request);
    request -= request % unit;
    if (request <= 0 || r.ended)
        return 0;
    const int64_t want = r.consumed + request;
    const TrackEntry& entry = p->tracks[r.track];
    const int lastjob = entry.firstjob + entry.njobs - 1;

    std::vector<Message> messages;
    int32_t n = 0;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        // How far the published bytes reach without a gap, and whether the
        // track's end is known.
        bool takeover = false;
        bool atend = false;
        p->changed.wait(lock, [&] {
            int64_t reach = 0;
            for (int j = r.job; j <= lastjob; ++j) {
                const Job& job = p->jobs[j];
                reach = job.start + job.published;
                if (reach >= want)
                    return true;
                if (!job.done) {
                    // The job waited for may always take a block.
                    if (p->head != j) {
                        p->head = j;
                        p->changed.notify_all();
                    }
                    return false;
                }
                if (!job.clean) {
                    takeover = true;
                    return true;
                }
            }
            // The end of a hashed track waits for its MD5; audio unlike its
            // signature is left to the sequential read to report.
            if (entry.hashing && !entry.hashdone)
                return false;
            if (!entry.hashok)
                takeover = true;
            else
                atend = true;
            return true;
        });
        if (takeover) {
            abandon_locked(p, r.job);
        } else {
            // Deliver, job by job, with the messages made before `want`.
            while (n < request) {
                Job& job = p->jobs[r.job];
                while (r.nextmessage < job.messages.size() && job.messages[r.nextmessage].position < want)
                    messages.push_back(job.messages[r.nextmessage++]);
                const int64_t k = r.block - job.popped;
                if (k >= static_cast<int64_t>(job.blocks.size())) {
                    if (r.job == lastjob || !job.done)
                        break;
                    ++r.job;
                    r.block = 0;
                    r.nextmessage = 0;
                    p->head = r.job;
                    p->changed.notify_all();
                    continue;
                }
                Block& b = job.blocks[static_cast<size_t>(k)];
                const int32_t take = std::min(request - n, b.size - r.blockoffset);
                std::memcpy(destination + n, b.bytes.get() + r.blockoffset, static_cast<size_t>(take));
                n += take;
                r.blockoffset += take;
                if (r.blockoffset == b.size) {
                    r.blockoffset = 0;
                    ++r.block;
                    b.delivered = true;
                    drop_spent_locked(p, job);
                }
            }
            if (atend) {
                const Job& job = p->jobs[r.job];
                while (r.nextmessage < job.messages.size())
                    messages.push_back(job.messages[r.nextmessage++]);
                r.ended = true;
            }
        }
        if (takeover) {
            lock.unlock();
            return take_over(p, track, destination, request);
        }
    }
    r.consumed += n;
    replay(messages);
    return n;
}

void decode_ahead_close(DecodeAhead* p, TrackInfo* track)
{
    Reading& r = p->reading;
    track->reader = nullptr;
    if (r.takenover) {
        track_close(&r.sequential);
        return;
    }
    std::vector<Message> messages;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        const TrackEntry& entry = p->tracks[r.track];
        const Job& last = p->jobs[entry.firstjob + entry.njobs - 1];
        p->changed.wait(lock, [&] { return last.done; });
        messages = entry.closemessages;
        abandon_locked(p, entry.firstjob);
    }
    replay(messages);
}

int decode_ahead_takeovers(const DecodeAhead* p)
{
    return p->takeovers;
}
