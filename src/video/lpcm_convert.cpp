#include "video/lpcm_convert.h"

#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aob/aob_files.h"
#include "aob/aob_reader.h"
#include "aob/mlp_decode.h"
#include "common/bytes.h"
#include "common/constants.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/run_owner.h"

namespace {

constexpr int64_t CHUNK_FRAMES = 16384;
constexpr int64_t LPCM_FRAMES_PER_SECOND = 600;

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};
using Resampler = std::unique_ptr<soxr, SoxrDeleter>;

// Frames on their way to the multiplexer's pipe, at the output depth and
// channel count.
struct LpcmSink {
    int fd = -1;
    bool closed = false;  // the reader went away: the rest is dropped
    VideoAudioFormat format{};
    std::vector<int32_t> pending;  // whole frames not yet written
    // Counts frames already written; those still pending are not included until a flush.
    int64_t frames = 0;
    std::string packed;
};

void sink_write(LpcmSink* sink, const char* data, size_t size)
{
    while (size > 0 && !sink->closed) {
        const ssize_t n = write(sink->fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            sink->closed = true;
            return;
        }
        if (n < 0)
            fatal("Can not write the video zone's audio: %s\n", std::strerror(errno));
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void sink_flush(LpcmSink* sink, bool last)
{
    const int64_t ch = sink->format.channels;
    int64_t n = static_cast<int64_t>(sink->pending.size()) / ch;
    if (last) {
        // mplex takes whole LPCM audio frames of 1/600 s and drops a part
        // frame at the end: the stream ends with silence up to a whole one.
        const int64_t unit = sink->format.samplerate / LPCM_FRAMES_PER_SECOND;
        const int64_t pad = (unit - (sink->frames + n) % unit) % unit;
        sink->pending.insert(sink->pending.end(), static_cast<size_t>(pad * ch), 0);
        n += pad;
    }
    if (sink->format.bitspersample != 16)
        n -= n % 2;
    if (n == 0)
        return;
    sink->packed.clear();
    pack_dvd_video_lpcm(sink->pending.data(), n, sink->format, &sink->packed);
    sink_write(sink, sink->packed.data(), sink->packed.size());
    // At most one frame (of a pair at 24 bits) stays behind.
    sink->pending.erase(sink->pending.begin(), sink->pending.begin() + n * ch);
    sink->frames += n;
}

// Room for `frames` more frames at the end of the pending ones; the caller
// fills it and calls sink_added.
int32_t* sink_room(LpcmSink* sink, int64_t frames)
{
    const size_t at = sink->pending.size();
    sink->pending.resize(at + static_cast<size_t>(frames * sink->format.channels));
    return sink->pending.data() + at;
}

void sink_added(LpcmSink* sink)
{
    if (static_cast<int64_t>(sink->pending.size()) >= CHUNK_FRAMES * sink->format.channels)
        sink_flush(sink, false);
}


// A group's audio as the audio zone holds it: the packs of the group's
// audio objects, read back in order, each pack's audio turned back into the
// input's order (little-endian samples, channels as in the input).
struct PackSource {
    std::string audio_ts_dir;
    int group = 0;
    int file = 0;  // the audio object being read, from 1
    int fd = -1;
    std::vector<uint8_t> batch;
    size_t packs = 0, next = 0;  // packs in `batch`, the next one to parse
    int64_t pack_number = 0;     // group-relative, for messages
    const uint8_t* audio = nullptr;
    size_t audio_left = 0;  // audio bytes of the current pack not yet taken
    MlpStreamReader mlp;    // an MLP group's packs, decoded

    PackSource() = default;
    PackSource(const PackSource&) = delete;
    PackSource& operator=(const PackSource&) = delete;
    ~PackSource()
    {
        if (fd >= 0)
            close(fd);
    }
};

constexpr size_t SOURCE_BATCH_PACKS = 256;

// The next pack of the group into `batch`; false after the last one.
bool source_next_pack(PackSource* s, const AudioFormat& format)
{
    while (s->next == s->packs) {
        if (s->fd < 0) {
            const std::string path = s->audio_ts_dir + "/" + aob_file_name(s->group, ++s->file);
            s->fd = owner_open_written(path);
            if (s->fd < 0 && errno == ENOENT)
                return false;
            if (s->fd < 0)
                fatal("Can not read %s: %s\n", path.c_str(), std::strerror(errno));
        }
        s->batch.resize(SOURCE_BATCH_PACKS * SECTOR_SIZE);
        ssize_t n;
        while ((n = read(s->fd, s->batch.data(), s->batch.size())) < 0 && errno == EINTR) {
        }
        if (n < 0)
            fatal("Can not read %s: %s\n", aob_file_name(s->group, s->file).c_str(), std::strerror(errno));
        if (n == 0) {
            close(s->fd);
            s->fd = -1;
            continue;
        }
        s->packs = static_cast<size_t>(n) / SECTOR_SIZE;
        s->next = 0;
    }
    uint8_t* pack = s->batch.data() + s->next++ * SECTOR_SIZE;
    PackFields fields;
    ReadFault fault;
    if (!parse_pack(pack, &fields, &fault))
        fatal("%s: pack %lld can not be read back: %s\n", aob_file_name(s->group, s->file).c_str(),
              static_cast<long long>(s->pack_number), fault.what.c_str());
    ++s->pack_number;
    if (fields.mlp) {
        if (fields.system_header)
            mlp_reader_start_stream(&s->mlp);
        mlp_reader_feed(&s->mlp, pack + fields.audio_offset, fields.audio_bytes);
        s->audio_left = 0;
        return true;
    }
    restore_pack_audio(pack, fields, format);
    s->audio = pack + fields.audio_offset;
    s->audio_left = fields.audio_bytes;
    return true;
}

// Exactly `n` audio bytes of the stream; ends the run when the packs end
// before.
void source_take(PackSource* s, uint8_t* dst, size_t n, const AudioFormat& format)
{
    while (n > 0) {
        if (s->audio_left == 0 && !source_next_pack(s, format))
            fatal("The audio objects of group %d end before its last track\n", s->group);
        const size_t k = std::min(n, s->audio_left);
        if (dst) {
            std::memcpy(dst, s->audio, k);
            dst += k;
        }
        s->audio += k;
        s->audio_left -= k;
        n -= k;
    }
}

// Exactly `frames` decoded frames of an MLP stream (samples in the upper
// 24 bits); ends the run when the packs end before.
void source_take_mlp(PackSource* s, int32_t* out, int64_t frames, int channels, const AudioFormat& format)
{
    const size_t want = static_cast<size_t>(frames);
    while (mlp_reader_frames(&s->mlp, channels) < want)
        if (!source_next_pack(s, format))
            fatal("The audio objects of group %d end before its last track\n", s->group);
    mlp_reader_take(&s->mlp, out, want, channels);
}

// The tracks of one run (one stream), taken one after another as
// interleaved samples of the input's depth, without the padding frames of
// the audio zone.
struct RunReader {
    PackSource* source = nullptr;
    TrackInfo* tracks = nullptr;
    int first = 0, count = 0;
    int group = 0;
    int current = -1;   // index within the run, -1 before the first
    int64_t left = 0;   // frames left of the current track
    std::vector<uint8_t> bytes;
};

// Up to `max` frames into `out`; 0 at the end of the run.
int64_t run_read(RunReader* r, int32_t* out, int64_t max)
{
    while (r->current < r->count) {
        TrackInfo* track = r->current >= 0 ? &r->tracks[r->first + r->current] : nullptr;
        const AudioFormat format = audio_format_of(r->tracks[r->first]);
        if (track && r->left > 0 && format.coding == CODING_MLP) {
            // 24-bit samples, whatever the input's depth (run_bits); the
            // stream's padding after the run's last track is dropped with
            // the next stream.
            const int64_t got = std::min(max, r->left);
            source_take_mlp(r->source, out, got, track->channels, format);
            for (int64_t i = 0; i < got * track->channels; ++i)
                out[i] >>= 8;
            r->left -= got;
            progress_advance(r->group, r->first + r->current + 1, got * track->channels * (track->bitspersample / 8));
            return got;
        }
        if (track && r->left > 0) {
            const int64_t bps = track->bitspersample / 8;
            const int64_t frame_bytes = bps * track->channels;
            const int64_t got = std::min(max, r->left);
            r->bytes.resize(static_cast<size_t>(got * frame_bytes));
            source_take(r->source, r->bytes.data(), r->bytes.size(), format);
            const int64_t samples = got * track->channels;
            const uint8_t* p = r->bytes.data();
            for (int64_t i = 0; i < samples; ++i, p += bps)
                out[i] = bps == 2 ? static_cast<int16_t>(load_le16(p))
                                  : static_cast<int32_t>((uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 |
                                                          uint32_t{p[2]} << 24)) >> 8;
            r->left -= got;
            if (r->left == 0)  // the padding frame the stream holds after the track
                source_take(r->source, nullptr,
                            static_cast<size_t>(track->numbytes - track_frames(track) * frame_bytes), format);
            progress_advance(r->group, r->first + r->current + 1, got * frame_bytes);
            return got;
        }
        ++r->current;
        if (r->current < r->count) {
            track = &r->tracks[r->first + r->current];
            r->left = track_frames(track);
            if (r->left == 0)
                source_take(r->source, nullptr, static_cast<size_t>(track->numbytes), format);
        }
    }
    // What an MLP stream decodes to after its title is the encoder's padding.
    if (audio_format_of(r->tracks[r->first]).coding == CODING_MLP)
        mlp_reader_start_stream(&r->source->mlp);
    return 0;
}

// Input samples to output samples at the same rate: wider, and mono doubled.
void widen(const int32_t* in, int64_t frames, int in_channels, int in_bits, const VideoAudioFormat& f,
           int32_t* out)
{
    const int shift = f.bitspersample - in_bits;
    if (shift == 0 && in_channels == f.channels) {
        std::memcpy(out, in, static_cast<size_t>(frames * f.channels) * sizeof *in);
        return;
    }
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            const int32_t v = in[i * in_channels + (in_channels == 1 ? 0 : c)];
            out[i * f.channels + c] =
                shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << shift) : v >> -shift;
        }
}

// Quantises resampled samples (full scale 1.0) to the output depth: at 16
// bits with triangular dither of one step, at 24 bits by rounding.
struct Quantiser {
    // The generator needs a state other than zero, since zero would only produce zeros. The fixed
    // seed starts each resampled run with the same sequence.
    uint32_t state = 0x2545F491;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 4294967296.0;
    }
};

void quantise(const double* in, int64_t frames, int in_channels, const VideoAudioFormat& f, Quantiser* q,
              int32_t* out)
{
    const double scale = std::ldexp(1.0, f.bitspersample - 1);
    const double top = scale - 1;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < in_channels; ++c) {
            double v = in[i * in_channels + c] * scale;
            if (f.bitspersample == 16)
                v += q->next() - q->next();
            v = std::nearbyint(v);
            v = v > top ? top : v < -scale ? -scale : v;
            const int32_t s = static_cast<int32_t>(v);
            if (in_channels == 1)
                for (int k = 0; k < f.channels; ++k)
                    out[i * f.channels + k] = s;
            else
                out[i * f.channels + c] = s;
        }
}

// The depth of the samples run_read gives for a run: the input's, 24 bits
// for MLP (whose runs may join 16- and 24-bit inputs).
int run_bits(const TrackInfo& first)
{
    return first.coding == CODING_MLP ? 24 : first.bitspersample;
}

void convert_run(RunReader* r, LpcmSink* sink)
{
    const TrackInfo& first = r->tracks[r->first];
    const int ch = first.channels;
    const VideoAudioFormat& f = sink->format;
    std::vector<int32_t> in(static_cast<size_t>(CHUNK_FRAMES * ch));
    if (first.samplerate == f.samplerate) {
        for (int64_t n; (n = run_read(r, in.data(), CHUNK_FRAMES)) > 0;) {
            widen(in.data(), n, ch, run_bits(first), f, sink_room(sink, n));
            sink_added(sink);
        }
        return;
    }

    int64_t in_frames = 0;
    for (int i = 0; i < r->count; ++i)
        in_frames += track_frames(&r->tracks[r->first + i]);
    const int64_t target = resampled_frames(in_frames, first.samplerate, f.samplerate);
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    Resampler resampler(soxr_create(first.samplerate, f.samplerate, static_cast<unsigned>(ch), &error, &io,
                                    &quality, nullptr));
    if (error || !resampler)
        fatal("Can not set up the resampler (%d to %d Hz): %s\n", first.samplerate, f.samplerate,
              error ? error : "unknown error");
    const size_t out_cap = static_cast<size_t>(CHUNK_FRAMES * f.samplerate / first.samplerate + 64);
    std::vector<double> resampled(out_cap * static_cast<size_t>(ch));
    Quantiser q;
    int64_t written = 0;
    const auto take = [&](size_t n) {
        const int64_t keep = std::min<int64_t>(static_cast<int64_t>(n), target - written);
        if (keep <= 0)
            return;
        quantise(resampled.data(), keep, ch, f, &q, sink_room(sink, keep));
        sink_added(sink);
        written += keep;
    };
    const int shift = 32 - run_bits(first);
    for (int64_t n; (n = run_read(r, in.data(), CHUNK_FRAMES)) > 0;) {
        for (int64_t i = 0; i < n * ch; ++i)
            in[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<uint32_t>(in[static_cast<size_t>(i)]) << shift);
        size_t offset = 0;
        while (offset < static_cast<size_t>(n)) {
            size_t idone = 0, odone = 0;
            error = soxr_process(resampler.get(), in.data() + offset * static_cast<size_t>(ch),
                                 static_cast<size_t>(n) - offset, &idone, resampled.data(), out_cap, &odone);
            if (error)
                fatal("Resampling failed: %s\n", error);
            take(odone);
            offset += idone;
        }
    }
    for (;;) {
        size_t odone = 0;
        error = soxr_process(resampler.get(), nullptr, 0, nullptr, resampled.data(), out_cap, &odone);
        if (error)
            fatal("Resampling failed: %s\n", error);
        if (odone == 0)
            break;
        take(odone);
    }
    // The resampler's output ends within a frame or two of the exact length.
    if (written < target) {
        int32_t* silence = sink_room(sink, target - written);
        std::fill(silence, silence + (target - written) * f.channels, 0);
        sink_added(sink);
    }
}

}  // namespace

void pack_dvd_video_lpcm(const int32_t* samples, int64_t frames, const VideoAudioFormat& format, std::string* out)
{
    const int ch = format.channels;
    const size_t start = out->size();
    if (format.bitspersample == 16) {
        out->resize(start + static_cast<size_t>(frames * ch * 2));
        uint8_t* p = reinterpret_cast<uint8_t*>(out->data()) + start;
        for (int64_t i = 0; i < frames * ch; ++i, p += 2)
            store_be16(p, static_cast<uint16_t>(samples[i]));
        return;
    }
    if (format.bitspersample != 24)
        fatal("%d-bit DVD-Video LPCM is not written by this version\n", format.bitspersample);
    // Per pair of frames: the upper 16 bits of every sample, then the low
    // bytes in the same order.
    out->resize(start + static_cast<size_t>(frames * ch * 3));
    uint8_t* p = reinterpret_cast<uint8_t*>(out->data()) + start;
    // For stereo, a pair is 12 bytes: four samples' upper halves in bytes 0 to 7, their low bytes
    // in 8 to 11. A first sample 0x123456 puts 12 34 at the start and 56 at byte 8. An odd last
    // frame would not be packed, which is why the caller passes an even count.
    for (int64_t i = 0; i + 1 < frames; i += 2) {
        const int32_t* s = samples + i * ch;
        for (int k = 0; k < 2 * ch; ++k) {
            const uint32_t v = static_cast<uint32_t>(s[k]);
            p[2 * k] = static_cast<uint8_t>(v >> 16);
            p[2 * k + 1] = static_cast<uint8_t>(v >> 8);
            p[4 * ch + k] = static_cast<uint8_t>(v);
        }
        p += 6 * ch;
    }
}

bool write_video_lpcm(int fd, const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks,
                      const VideoAudioFormat& format)
{
    LpcmSink sink;
    sink.fd = fd;
    sink.format = format;
    PackSource source;
    source.audio_ts_dir = audio_ts_dir;
    source.group = group;
    for (int t = 0; t < ntracks;) {
        int end = t + 1;
        while (end < ntracks && same_format(tracks[end - 1], tracks[end]))
            ++end;
        RunReader r;
        r.source = &source;
        r.tracks = tracks;
        r.first = t;
        r.count = end - t;
        r.group = group;
        convert_run(&r, &sink);
        // A stream ends with its last pack: what is left of it (a repeated
        // odd 16-bit frame) is no track's.
        source.audio_left = 0;
        t = end;
    }
    sink_flush(&sink, true);
    return !sink.closed;
}
