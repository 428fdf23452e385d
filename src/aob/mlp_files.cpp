#include "aob/mlp_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "aob/aob_files.h"
#include "aob/audio_pack.h"
#include "aob/mlp_encode.h"
#include "aob/mlp_stream.h"
#include "aob/ps_headers.h"
#include "audio/decode_ahead.h"
#include "audio/track_reader.h"
#include "common/bytes.h"
#include "common/constants.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/progress.h"
#include "common/report_text.h"
#include "common/worker_thread.h"

namespace {

constexpr size_t BATCH_PACKS = 256;
constexpr int32_t READ_BYTES = 65536;
constexpr int32_t FIRST_PES_LENGTH = 2010;
constexpr int32_t ORDINARY_PES_LENGTH = 2028;
constexpr int32_t LAST_PES_OVERHEAD = 18;  // PES flags and PTS, the MLP sub-header
constexpr size_t SUBHEADER_SIZE = 4 + MLP_SUBHEADER_H;

// The group's files and the packs on their way into them.
struct GroupOutput {
    std::string audio_ts_dir;
    int group = 0;
    OutputFile file;
    int filenumber = 0;
    std::vector<uint8_t> batch = std::vector<uint8_t>(BATCH_PACKS * SECTOR_SIZE);
    size_t batchpacks = 0;
    int32_t grouppacks = 0;
};

void write_batch(GroupOutput* out)
{
    const size_t packs = out->batchpacks;
    out->batchpacks = 0;
    output_write(&out->file, out->batch.data(), packs * SECTOR_SIZE);
}

void open_next_file(GroupOutput* out)
{
    ++out->filenumber;
    output_open(&out->file, out->audio_ts_dir + "/" + aob_file_name(out->group, out->filenumber));
}

// Room for the next pack; the file changes every AOB_PACKS_PER_FILE packs.
uint8_t* next_pack(GroupOutput* out)
{
    if (out->grouppacks > 0 && out->grouppacks % AOB_PACKS_PER_FILE == 0) {
        write_batch(out);
        output_close(&out->file);
        open_next_file(out);
    }
    if (out->batchpacks == BATCH_PACKS)
        write_batch(out);
    ++out->grouppacks;
    return out->batch.data() + out->batchpacks++ * SECTOR_SIZE;
}

struct Unit {
    uint64_t offset;  // first byte in the stream
    uint64_t size;
    int64_t index;    // access units before it in the stream
};

// One title's stream: its access units as they come from the encoder,
// packed as soon as a pack's worth is pending.
struct MlpStream {
    GroupOutput* out = nullptr;
    TrackInfo* tracks = nullptr;  // the title's tracks
    int ntracks = 0;
    int32_t samplerate = 0;
    int32_t unitframes = 0;
    std::vector<int64_t> trackstart;  // first sample frame of each track in the title, then the title's end

    std::vector<uint8_t> pending;
    size_t start = 0;      // first pending byte in `pending`
    uint64_t offset = 0;   // its stream offset
    std::deque<Unit> units;  // units with bytes still pending
    int64_t nunits = 0;
    int substreams = 0;
    uint64_t lastmajor = 0;  // offset of the last major sync received
    int placedfirst = 0;     // tracks whose first sector is known
    int placedlast = 0;

    uint64_t pack = 0;
    int32_t streamsector = 0;
    uint8_t counter = 0;
    int64_t scr = 0;
    int64_t holder[4] = {};  // PTS of the unit holding the first byte of the last packs, by pack % 4

    uint64_t window[MLP_RATE_WINDOW] = {};
    uint64_t windowsum = 0;
};

size_t pending_bytes(const MlpStream* s)
{
    return s->pending.size() - s->start;
}

// The track of the title that holds sample frame `frame`.
int track_at(const MlpStream* s, int64_t frame)
{
    int t = 0;
    while (t + 1 < s->ntracks && s->trackstart[static_cast<size_t>(t) + 1] <= frame)
        ++t;
    return t;
}

int64_t unit_pts(const MlpStream* s, int64_t index)
{
    return mlp_frame_pts(index * s->unitframes, s->samplerate);
}

void check_rate(MlpStream* s, const Unit& u)
{
    uint64_t& slot = s->window[u.index % MLP_RATE_WINDOW];
    s->windowsum = s->windowsum - slot + u.size;
    slot = u.size;
    if (u.index + 1 < MLP_RATE_WINDOW)
        return;
    // bits x rate / (window frames) against the ceiling, in integers.
    const uint64_t frames = uint64_t{MLP_RATE_WINDOW} * static_cast<uint64_t>(s->unitframes);
    const uint64_t rate = static_cast<uint64_t>(s->samplerate);
    if (s->windowsum * 8 * rate <= static_cast<uint64_t>(MLP_MAX_BITRATE) * frames)
        return;
    // Named by the track that holds the unit that tipped the window, at the
    // window's start (or that track's, when the window began before it).
    const int64_t first = (u.index + 1 - MLP_RATE_WINDOW) * s->unitframes;
    const int t = track_at(s, u.index * s->unitframes);
    const int64_t ticks = std::max<int64_t>(first - s->trackstart[static_cast<size_t>(t)], 0) * 90000 / s->samplerate;
    fatal("%s: MLP needs %.2f Mbit/s at %s, more than the disc's 9.6 Mbit/s\n", s->tracks[t].filename,
          static_cast<double>(s->windowsum * 8 * rate) / static_cast<double>(frames) / 1e6,
          playing_time_text(ticks).c_str());
}

// Places the tracks that start or end in the unit just received.
void place_tracks(MlpStream* s, const Unit& u, bool major)
{
    if (major)
        s->lastmajor = u.offset;
    const int64_t end = (u.index + 1) * s->unitframes;  // frames up to the unit's end
    while (s->placedfirst < s->ntracks && s->trackstart[static_cast<size_t>(s->placedfirst)] < end) {
        TrackInfo* t = &s->tracks[s->placedfirst++];
        t->firstsector = s->streamsector + static_cast<int32_t>(mlp_pack_of(s->lastmajor));
        t->firstpts = mlp_frame_pts(s->trackstart[static_cast<size_t>(s->placedfirst) - 1], s->samplerate);
    }
    while (s->placedlast < s->ntracks && s->trackstart[static_cast<size_t>(s->placedlast) + 1] <= end) {
        TrackInfo* t = &s->tracks[s->placedlast++];
        t->lastsector = s->streamsector + static_cast<int32_t>(mlp_pack_of(u.offset + u.size - 1));
    }
}

// Room after the payload: padding packet when it can hold one, else stuffing.
void fill_gap(uint8_t* pack, size_t* pos, int32_t gap)
{
    if (gap >= static_cast<int32_t>(MIN_PADDING_PACKET))
        *pos += write_padding_packet(pack + *pos, static_cast<uint16_t>(gap));
}

int stuffing_for(int32_t gap)
{
    return gap < static_cast<int32_t>(MIN_PADDING_PACKET) ? gap : 0;
}

// Writes the stream's next pack from the pending bytes (n of them).
void emit_pack(MlpStream* s, int32_t n)
{
    while (!s->units.empty() && s->units.front().offset + s->units.front().size <= s->offset)
        s->units.pop_front();
    AOB_CHECK(!s->units.empty());
    // The unit that holds the pack's first byte, and the first that starts in it.
    const Unit& holding = s->units.front();
    uint16_t pointer = 0;
    int64_t ptsunit = holding.index + 1;
    for (const Unit& u : s->units) {
        if (u.offset >= s->offset + static_cast<uint64_t>(n))
            break;
        if (u.offset >= s->offset) {
            pointer = static_cast<uint16_t>(MLP_SUBHEADER_H - 1 + static_cast<int>(u.offset - s->offset));
            ptsunit = u.index;
            break;
        }
    }
    const int64_t pts = unit_pts(s, ptsunit);
    const uint64_t p = s->pack;
    if (p < 4)
        s->scr = static_cast<int64_t>(p * 442368000000ull / 10080000ull);
    else
        s->scr = std::max(s->scr + MLP_PACK_TICKS, 300 * s->holder[(p - 3) % 4]);
    s->holder[p % 4] = unit_pts(s, holding.index);

    uint8_t* pack = next_pack(s->out);
    size_t pos = 0;
    int32_t gap = 0;
    if (p == 0) {
        gap = MLP_FIRST_PAYLOAD - n;
        pos += write_pack_header(pack, static_cast<uint64_t>(s->scr), stuffing_for(gap));
        pos += write_system_header(pack + pos);
        pos += write_pes_header(pack + pos, static_cast<uint16_t>(FIRST_PES_LENGTH - gap), true, pts);
    } else if (n < MLP_ORDINARY_PAYLOAD) {
        gap = MLP_ORDINARY_PAYLOAD - n;
        pos += write_pack_header(pack, static_cast<uint64_t>(s->scr), stuffing_for(gap));
        pos += write_pes_header(pack + pos, static_cast<uint16_t>(n + LAST_PES_OVERHEAD), false, pts);
    } else {
        pos += write_pack_header(pack, static_cast<uint64_t>(s->scr));
        pos += write_pes_header(pack + pos, ORDINARY_PES_LENGTH, false, pts);
    }
    uint8_t* sub = pack + pos;
    sub[0] = MLP_SUBSTREAM_ID;
    sub[1] = s->counter;
    store_be16(sub + 2, MLP_SUBHEADER_H);
    store_be16(sub + 4, pointer);
    std::memset(sub + 6, 0, 4);
    pos += SUBHEADER_SIZE;
    std::memcpy(pack + pos, s->pending.data() + s->start, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    fill_gap(pack, &pos, gap);
    AOB_CHECK(pos == SECTOR_SIZE);

    s->counter = static_cast<uint8_t>((s->counter + 1) & MAX_CONTINUITY_COUNTER);
    s->start += static_cast<size_t>(n);
    s->offset += static_cast<uint64_t>(n);
    ++s->pack;
}

// Packs what fills whole packs; with `end`, the rest as well.
void pack_pending(MlpStream* s, bool end)
{
    for (;;) {
        const int32_t payload = s->pack == 0 ? MLP_FIRST_PAYLOAD : MLP_ORDINARY_PAYLOAD;
        const size_t n = pending_bytes(s);
        if (n >= static_cast<size_t>(payload))
            emit_pack(s, payload);
        else if (end && n > 0)
            emit_pack(s, static_cast<int32_t>(n));
        else
            break;
    }
    if (s->start > 1 << 16) {
        s->pending.erase(s->pending.begin(), s->pending.begin() + static_cast<std::ptrdiff_t>(s->start));
        s->start = 0;
    }
}

// The next access unit of the stream, placed at its index already.
void take_unit(MlpStream* s, const std::vector<uint8_t>& unit)
{
    MlpUnit parsed;
    const char* why = "";
    if (!parse_mlp_unit(unit.data(), unit.size(), &s->substreams, &parsed, &why) || parsed.length != unit.size())
        fatal("The MLP encoder gave an access unit this writer cannot read (%s)\n",
              parsed.length != unit.size() ? "not one unit per packet" : why);
    const Unit u{s->offset + pending_bytes(s), unit.size(), s->nunits++};
    s->pending.insert(s->pending.end(), unit.begin(), unit.end());
    s->units.push_back(u);
    check_rate(s, u);
    place_tracks(s, u, parsed.major_sync);
    pack_pending(s, false);
}

// Input samples (little-endian, 2 or 3 bytes) into the encoder's 32-bit
// samples, the value in the upper 24 bits.
void widen(const uint8_t* in, size_t samples, int width, int32_t* out)
{
    if (width == 2) {
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<int32_t>((uint32_t{in[2 * i]} << 16) | (uint32_t{in[2 * i + 1]} << 24));
    } else {
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<int32_t>((uint32_t{in[3 * i]} << 8) | (uint32_t{in[3 * i + 1]} << 16) |
                                          (uint32_t{in[3 * i + 2]} << 24));
    }
}

struct TitleReader {
    DecodeAhead* ahead;
    TrackInfo* grouptracks;
};

void open_track(const TitleReader& r, TrackInfo* track)
{
    const int rc = r.ahead ? decode_ahead_open(r.ahead, track, static_cast<int>(track - r.grouptracks))
                           : track_open(track);
    if (rc != 0)
        fatal("Could not open %s\n", track->filename);
}

int32_t read_track(const TitleReader& r, TrackInfo* track, uint8_t* dst, int32_t request)
{
    return r.ahead ? decode_ahead_read(r.ahead, track, dst, request) : track_read(track, dst, request);
}

void close_track(const TitleReader& r, TrackInfo* track)
{
    if (r.ahead)
        decode_ahead_close(r.ahead, track);
    else
        track_close(track);
}

// A title is encoded in pieces cut at access unit boundaries: one at each
// track's start (so that a major sync opens the unit holding its first
// sample) and one every PIECE_UNITS units (a multiple of the encoder's
// restart interval of 16, so that its major syncs stay where one encode
// puts them). The cuts depend on the title alone. Each piece is encoded on
// its own, on a worker thread when there are several, and its units are
// placed at their index in the stream (mlp_place_unit), which makes the
// joined stream what one continuous encode gives wherever the pieces are
// cut on the restart interval, and keeps every field a decoder checks
// running on at a track's cut. PIECES_AHEAD pieces are read ahead whatever
// the number of threads, so the messages come in the same order.
constexpr int64_t PIECE_UNITS = 1024;
constexpr size_t PIECES_AHEAD = 16;
constexpr int64_t RESTART_INTERVAL = 16;  // units between the encoder's major syncs
constexpr int64_t MIN_PIECE_UNITS = MLP_MIN_UNITS + 1;

struct Piece {
    int64_t firstunit = 0;
    int frames = 0;
    std::vector<int32_t> samples;  // interleaved, value in the upper 24 bits
    uint32_t tailcheck = 0;        // lossless check over its last restart period
    std::vector<std::vector<uint8_t>> units;
    bool done = false;
    std::exception_ptr failure;
};

struct PieceQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece*> waiting;
    bool closing = false;
};

void encode_piece(Piece* piece, int channels, int32_t samplerate, uint8_t lpcmcode)
{
    // The lossless check of the piece's last restart period (from its last
    // major sync), which the next piece's first restart header carries.
    const int unitframes = mlp_unit_frames(samplerate);
    const int units = (piece->frames + unitframes - 1) / unitframes;
    const size_t from = static_cast<size_t>((units - 1) / RESTART_INTERVAL * RESTART_INTERVAL * unitframes);
    piece->tailcheck = mlp_lossless_accumulate(0, piece->samples.data() + from * static_cast<size_t>(channels),
                                               static_cast<size_t>(piece->frames) - from, channels);

    const MlpEncoderPtr encoder = mlp_encoder_open(channels, samplerate, lpcmcode);
    const int unit = mlp_encoder_frame_size(encoder.get());
    std::vector<uint8_t> packet;
    for (int f = 0; f < piece->frames; f += unit) {
        const int n = std::min(unit, piece->frames - f);
        mlp_encoder_send(encoder.get(), piece->samples.data() + static_cast<size_t>(f) * static_cast<size_t>(channels), n);
        while (mlp_encoder_receive(encoder.get(), &packet))
            piece->units.push_back(packet);
    }
    mlp_encoder_finish(encoder.get());
    while (mlp_encoder_receive(encoder.get(), &packet))
        piece->units.push_back(packet);
}

// The workers of a title: each takes the oldest waiting piece.
struct PiecePool {
    PieceQueue queue;
    std::vector<std::thread> workers;
    int channels = 0;
    int32_t samplerate = 0;
    uint8_t lpcmcode = 0;
    PiecePool() = default;
    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;
    ~PiecePool()
    {
        {
            const std::lock_guard<std::mutex> hold(queue.lock);
            queue.closing = true;
            queue.waiting.clear();
        }
        queue.changed.notify_all();
        for (std::thread& t : workers)
            t.join();
    }
};

void work(PiecePool* pool)
{
    for (;;) {
        Piece* piece = nullptr;
        {
            std::unique_lock<std::mutex> hold(pool->queue.lock);
            pool->queue.changed.wait(hold, [&] { return pool->queue.closing || !pool->queue.waiting.empty(); });
            if (pool->queue.closing)
                return;
            piece = pool->queue.waiting.front();
            pool->queue.waiting.pop_front();
        }
        try {
            encode_piece(piece, pool->channels, pool->samplerate, pool->lpcmcode);
        } catch (...) {
            piece->failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> hold(pool->queue.lock);
            piece->done = true;
        }
        pool->queue.changed.notify_all();
    }
}

// The unit boundaries of the pieces of a title of `nunits` units. The
// encoder writes a broken stream of 15 units or fewer, so every piece has
// at least MIN_PIECE_UNITS: a track's cut too close to the one before it
// (or to the title's end) is left out, and so is a periodic cut too close
// to any other; the title itself is longer (probing refuses shorter ones).
std::vector<int64_t> piece_cuts(const MlpStream& s, int64_t nunits)
{
    std::vector<int64_t> cuts = {0};
    for (int t = 1; t < s.ntracks; ++t) {
        const int64_t cut = s.trackstart[static_cast<size_t>(t)] / s.unitframes;
        if (cut - cuts.back() >= MIN_PIECE_UNITS && nunits - cut >= MIN_PIECE_UNITS)
            cuts.push_back(cut);
    }
    std::vector<int64_t> all = cuts;
    size_t next = 1;  // the first track cut after the periodic one
    for (int64_t cut = PIECE_UNITS; cut < nunits; cut += PIECE_UNITS) {
        while (next < cuts.size() && cuts[next] <= cut)
            ++next;
        const int64_t before = cuts[next - 1];
        const int64_t after = next < cuts.size() ? cuts[next] : nunits;
        if (cut - before >= MIN_PIECE_UNITS && after - cut >= MIN_PIECE_UNITS)
            all.push_back(cut);
    }
    all.push_back(nunits);
    std::sort(all.begin(), all.end());
    return all;
}

// Reads the title's input sample by sample into the pieces, in order.
struct TitleInput {
    const TitleReader* reader;
    TrackInfo* tracks;
    int ntracks;
    int firsttrack;
    int group;
    int channels;
    int current = -1;      // the open track
    int64_t left = 0;      // its frames still to read
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(READ_BYTES));
    size_t have = 0, used = 0;  // bytes read and not yet taken
};

// Fills `out` with the next `frames` frames of the title.
void read_frames(TitleInput* in, int32_t* out, int64_t frames)
{
    while (frames > 0) {
        if (in->current < 0 || (in->left == 0 && in->used == in->have)) {
            if (in->current >= 0)
                close_track(*in->reader, &in->tracks[in->current]);
            ++in->current;
            AOB_CHECK(in->current < in->ntracks);
            TrackInfo* track = &in->tracks[in->current];
            open_track(*in->reader, track);
            msg_info("Processing %s\n", track->filename);
            in->left = track->numsamples;
            in->have = in->used = 0;
            if (in->left == 0)
                continue;
        }
        TrackInfo* track = &in->tracks[in->current];
        const int width = track->bitspersample / 8;
        const size_t framebytes = static_cast<size_t>(in->channels * width);
        if (in->used == in->have) {
            const int32_t got = read_track(*in->reader, track, in->bytes.data(),
                                           static_cast<int32_t>(static_cast<size_t>(READ_BYTES) / framebytes * framebytes));
            if (got <= 0)
                fatal("%s ended before its %lld sample frames\n", track->filename,
                      static_cast<long long>(track->numsamples));
            in->have = static_cast<size_t>(got);
            in->used = 0;
            progress_advance(in->group, in->firsttrack + in->current + 1, got);
        }
        const int64_t n = std::min({frames, in->left, static_cast<int64_t>((in->have - in->used) / framebytes)});
        widen(in->bytes.data() + in->used, static_cast<size_t>(n) * static_cast<size_t>(in->channels), width, out);
        out += n * in->channels;
        in->used += static_cast<size_t>(n) * framebytes;
        in->left -= n;
        frames -= n;
    }
}

void finish_input(TitleInput* in)
{
    if (in->current >= 0)
        close_track(*in->reader, &in->tracks[in->current]);
    // Tracks of no frames after the last read are still opened and closed.
    while (++in->current < in->ntracks) {
        TrackInfo* track = &in->tracks[in->current];
        open_track(*in->reader, track);
        msg_info("Processing %s\n", track->filename);
        close_track(*in->reader, track);
    }
}

void write_title(GroupOutput* out, const TitleReader& reader, TrackInfo* tracks, int ntracks, int firsttrack,
                 int jobs)
{
    MlpStream s;
    s.out = out;
    s.tracks = tracks;
    s.ntracks = ntracks;
    s.samplerate = tracks[0].samplerate;
    s.unitframes = mlp_unit_frames(s.samplerate);
    s.streamsector = out->grouppacks;
    s.trackstart.push_back(0);
    for (int t = 0; t < ntracks; ++t)
        s.trackstart.push_back(s.trackstart.back() + tracks[t].numsamples);
    const int64_t total = s.trackstart.back();
    const int64_t nunits = (total + s.unitframes - 1) / s.unitframes;
    const std::vector<int64_t> cuts = piece_cuts(s, nunits);

    const int channels = tracks[0].channels;
    std::deque<std::unique_ptr<Piece>> ahead;  // outlives the pool, whose workers may hold one
    PiecePool pool;
    pool.channels = channels;
    pool.samplerate = s.samplerate;
    pool.lpcmcode = channels == 1 ? 0 : channels == 2 ? 1 : tracks[0].channelassignment;
    const int threads = std::min<int>(jobs, static_cast<int>(PIECES_AHEAD));
    if (threads > 1)
        for (int i = 0; i < threads; ++i)
            pool.workers.push_back(start_worker_thread(work, &pool));

    TitleInput in{&reader, tracks, ntracks, firsttrack, out->group, channels};
    size_t next = 0;  // the next piece to read
    uint32_t before = 0;  // lossless check of the restart period before the oldest piece
    bool first = true;
    while (next + 1 < cuts.size() || !ahead.empty()) {
        // Read ahead.
        while (next + 1 < cuts.size() && ahead.size() < PIECES_AHEAD) {
            auto piece = std::make_unique<Piece>();
            piece->firstunit = cuts[next];
            const int64_t endframe = std::min(cuts[next + 1] * s.unitframes, total);
            piece->frames = static_cast<int>(endframe - cuts[next] * s.unitframes);
            piece->samples.resize(static_cast<size_t>(piece->frames) * static_cast<size_t>(channels));
            read_frames(&in, piece->samples.data(), piece->frames);
            if (threads > 1) {
                {
                    const std::lock_guard<std::mutex> hold(pool.queue.lock);
                    pool.queue.waiting.push_back(piece.get());
                }
                pool.queue.changed.notify_all();
            }
            ahead.push_back(std::move(piece));
            ++next;
        }
        // The oldest piece into the stream.
        Piece* piece = ahead.front().get();
        if (threads > 1) {
            std::unique_lock<std::mutex> hold(pool.queue.lock);
            pool.queue.changed.wait(hold, [&] { return piece->done; });
        } else {
            encode_piece(piece, channels, s.samplerate, pool.lpcmcode);
        }
        if (piece->failure)
            std::rethrow_exception(piece->failure);
        for (size_t i = 0; i < piece->units.size(); ++i) {
            const int lossless = i == 0 && !first ? mlp_lossless_byte(before) : -1;
            if (!mlp_place_unit(piece->units[i].data(), piece->units[i].size(), piece->firstunit + static_cast<int64_t>(i),
                                s.unitframes, lossless))
                fatal("The MLP encoder gave an access unit this writer cannot place\n");
            take_unit(&s, piece->units[i]);
        }
        before = piece->tailcheck;
        first = false;
        ahead.pop_front();
    }
    finish_input(&in);
    pack_pending(&s, true);
    AOB_CHECK(s.placedfirst == ntracks && s.placedlast == ntracks);
}

}  // namespace

int64_t mlp_pack_of(uint64_t b)
{
    return b < static_cast<uint64_t>(MLP_FIRST_PAYLOAD)
               ? 0
               : 1 + static_cast<int64_t>((b - MLP_FIRST_PAYLOAD) / static_cast<uint64_t>(MLP_ORDINARY_PAYLOAD));
}

int64_t mlp_frame_pts(int64_t frame, int32_t samplerate)
{
    return STREAM_FIRST_PTS + frame * 90000 / samplerate;
}

int64_t mlp_group_pack_bound(const TrackInfo* tracks, int ntracks)
{
    int64_t packs = 0;
    for (int t = 0; t < ntracks;) {
        int end = t + 1;
        int64_t frames = tracks[t].numsamples;
        while (end < ntracks && same_format(tracks[end - 1], tracks[end]))
            frames += tracks[end++].numsamples;
        // Every window of 16 units holds at most the ceiling's bytes.
        const int64_t unitframes = mlp_unit_frames(tracks[t].samplerate);
        const int64_t windows = ((frames + unitframes - 1) / unitframes + MLP_RATE_WINDOW - 1) / MLP_RATE_WINDOW;
        const int64_t windowbytes =
            MLP_MAX_BITRATE / 8 * MLP_RATE_WINDOW * unitframes / tracks[t].samplerate + 1;
        packs += windows * windowbytes / MLP_ORDINARY_PAYLOAD + 2;
        t = end;
    }
    return packs;
}

void write_mlp_group(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks, DecodeAhead* ahead,
                     int jobs)
{
    GroupOutput out;
    out.audio_ts_dir = audio_ts_dir;
    out.group = group;
    open_next_file(&out);
    const TitleReader reader{ahead, tracks};
    for (int t = 0; t < ntracks;) {
        int end = t + 1;
        while (end < ntracks && same_format(tracks[end - 1], tracks[end]))
            ++end;
        write_title(&out, reader, tracks + t, end - t, t, jobs);
        t = end;
    }
    write_batch(&out);
    output_close(&out.file);
}
