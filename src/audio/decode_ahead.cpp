#include "audio/decode_ahead.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/decode_ahead_internal.h"
#include "audio/track_reader.h"
#include "common/messages.h"
#include "common/worker_thread.h"

using namespace decode_ahead_detail;

namespace decode_ahead_detail {

// ---- blocks ----------------------------------------------------------------

// A block for the job, once its budget allows; null when the job is no
// longer wanted.
Block take_block(DecodeAhead* p, int j)
{
    std::unique_lock<std::mutex> lock(p->mutex);
    Job& job = p->jobs[static_cast<size_t>(j)];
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
    Job& job = p->jobs[static_cast<size_t>(j)];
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
    p->jobs[static_cast<size_t>(j)].done = true;
    p->jobs[static_cast<size_t>(j)].clean = p->jobs[static_cast<size_t>(j)].clean && clean;
    p->changed.notify_all();
}

// ---- messages of the workers -----------------------------------------------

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
        c->p->jobs[static_cast<size_t>(c->job)].clean = false;
}

void drop_message(void*, const char*, std::string) {}

// Opens a copy of the track as the reading thread's open would, and records
// the result for it.
int open_for_record(DecodeAhead* p, int t, TrackInfo* info)
{
    TrackEntry& entry = p->tracks[static_cast<size_t>(t)];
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

}  // namespace decode_ahead_detail

namespace {

// ---- a track read whole --------------------------------------------------

void run_whole(DecodeAhead* p, int j)
{
    Job& job = p->jobs[static_cast<size_t>(j)];
    TrackEntry& entry = p->tracks[static_cast<size_t>(job.track)];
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

void worker(DecodeAhead* p)
{
    for (;;) {
        int j;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            if (p->stop || p->nextjob >= static_cast<int>(p->jobs.size()))
                return;
            j = p->nextjob++;
            if (p->jobs[static_cast<size_t>(j)].abandoned) {
                p->jobs[static_cast<size_t>(j)].done = true;
                continue;
            }
        }
        try {
            if (p->jobs[static_cast<size_t>(j)].whole)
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
    const TrackEntry& entry = p->tracks[static_cast<size_t>(p->reading.track)];
    for (int j = from; j < entry.firstjob + entry.njobs; ++j) {
        Job& job = p->jobs[static_cast<size_t>(j)];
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
    r.sequential = p->tracks[static_cast<size_t>(r.track)].probed;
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
        // audio, has ends that do not need the sequential read. A range of
        // the stream (a cue sheet's track) ends where its frames end.
        const int64_t frames = track.databytes / fb;
        FLAC__StreamMetadata info;
        if (!FLAC__metadata_get_streaminfo(track.filename, &info))
            continue;
        const int64_t stated = static_cast<int64_t>(info.data.stream_info.total_samples);
        if (track.part ? stated == 0 || track.firstframe + frames > stated
                       : !flac_length_trusted(stated, frames) || file_ends_with_id3v1(track.filename))
            continue;
        // The first range comes in quarters: the reader, and the MD5 that
        // goes through the audio in order, can start sooner.
        const int64_t n = (track.databytes + RANGE_BYTES - 1) / RANGE_BYTES;
        for (int64_t q = 1; q < 4; ++q)
            plan[static_cast<size_t>(t)].push_back(frames * q / (4 * n));
        for (int64_t i = 1; i < n; ++i)
            plan[static_cast<size_t>(t)].push_back(frames * i / n);
    }
    return plan;
}

DecodeAheadPtr decode_ahead_start(const TrackInfo* tracks, int ntracks, int workers, const RangePlan& plan)
{
    DecodeAheadPtr p(new DecodeAhead);
    p->tracks.resize(static_cast<size_t>(ntracks));
    for (int t = 0; t < ntracks; ++t) {
        TrackEntry& entry = p->tracks[static_cast<size_t>(t)];
        entry.probed = tracks[t];
        entry.probed.reader = nullptr;
        entry.firstjob = static_cast<int>(p->jobs.size());
        const int32_t fb = tracks[t].channels * (tracks[t].bitspersample / 8);
        const std::vector<int64_t>& starts = plan[static_cast<size_t>(t)];
        const int64_t frames = fb > 0 ? tracks[t].databytes / fb : 0;
        const bool split = tracks[t].type == TRACK_FLAC && starts.size() > 1;
        entry.njobs = split ? static_cast<int>(starts.size()) : 1;
        for (int k = 0; k < entry.njobs; ++k) {
            Job& job = p->jobs.emplace_back();
            job.track = t;
            job.flac = tracks[t].type == TRACK_FLAC || tracks[t].type == TRACK_AV;
            job.whole = !split;
            job.last = k + 1 == entry.njobs;
            if (split) {
                job.first = starts[static_cast<size_t>(k)];
                job.end = job.last ? frames : starts[static_cast<size_t>(k + 1)];
                job.start = job.first * fb;
            }
        }
    }
    // A stream without an MD5 in its STREAMINFO (all zero) has nothing to be
    // checked against.
    int hashed = 0;
    for (TrackEntry& entry : p->tracks) {
        FLAC__StreamMetadata info;
        entry.hashing = entry.njobs > 1 && !entry.probed.part &&
                        FLAC__metadata_get_streaminfo(entry.probed.filename, &info) &&
                        signature_given(info.data.stream_info.md5sum);
        for (int j = entry.firstjob; j < entry.firstjob + entry.njobs; ++j)
            p->jobs[static_cast<size_t>(j)].hashing = entry.hashing;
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
        TrackEntry& entry = p->tracks[static_cast<size_t>(index)];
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
    const TrackEntry& entry = p->tracks[static_cast<size_t>(r.track)];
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
                const Job& job = p->jobs[static_cast<size_t>(j)];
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
                Job& job = p->jobs[static_cast<size_t>(r.job)];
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
                const Job& job = p->jobs[static_cast<size_t>(r.job)];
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
        const TrackEntry& entry = p->tracks[static_cast<size_t>(r.track)];
        const Job& last = p->jobs[static_cast<size_t>(entry.firstjob + entry.njobs - 1)];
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
