// Decoding a range of a long FLAC stream on a worker, and the MD5 of a
// track read in ranges, taken over its ranges in track order.
#include <FLAC/metadata.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/decode_ahead_internal.h"
#include "audio/track_reader.h"
#include "common/messages.h"

namespace decode_ahead_detail {

namespace {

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

}  // namespace

void run_range(DecodeAhead* p, int j)
{
    Job& job = p->jobs[static_cast<size_t>(j)];
    TrackEntry& entry = p->tracks[static_cast<size_t>(job.track)];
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
    // Sample frames of the stream: a cue sheet's track starts inside it.
    const int64_t base = info.firstframe;
    RangeDecode rd{&info, base + job.first, base + job.end, false, {}};
    Block b;
    bool clean = false;
    {
        Capture c{p, nullptr, &info};
        c.job = j;
        SinkScope scope(capture_message, &c);
        FlacDecoder decoder = flac_decoder_open(info.filename, range_write, range_metadata, range_error, &rd);
        FLAC__StreamDecoder* d = decoder.get();
        bool ok = d && FLAC__stream_decoder_process_until_end_of_metadata(d) &&
                  (rd.next == 0 || FLAC__stream_decoder_seek_absolute(d, static_cast<FLAC__uint64>(rd.next)));
        // The bytes of the last frame stay pending until the end.
        while (ok && !rd.bad && rd.next < rd.end)
            ok = move_pending(p, j, &rd, &b) && FLAC__stream_decoder_process_single(d) && !decoder_failed(d) &&
                 (rd.next == rd.end || FLAC__stream_decoder_get_state(d) != FLAC__STREAM_DECODER_END_OF_STREAM);
        if (ok && !rd.bad && job.last && !info.part) {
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
        int64_t left = p->jobs[static_cast<size_t>(entry.firstjob + entry.njobs - 1)].end * fb;
        bool whole = true;
        for (int j = entry.firstjob; whole && j < entry.firstjob + entry.njobs; ++j) {
            Job& job = p->jobs[static_cast<size_t>(j)];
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
            p->jobs[static_cast<size_t>(j)].hashing = false;
            drop_spent_locked(p, p->jobs[static_cast<size_t>(j)]);
        }
        p->changed.notify_all();
    }
}

}  // namespace decode_ahead_detail
