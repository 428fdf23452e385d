#include "cli/verify_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "aob/aob_reader.h"
#include "audio/track_reader.h"
#include "common/bytes.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/worker_thread.h"
#include "cli/verify_feed.h"

namespace verifier {

namespace {

// The audio bytes of a group's packs, in stream order, as the pack check
// hands them over, turned back into the input's order (little-endian
// samples, channels as in the input).
struct AudioSource {
    FeedReader* feed;
    int group;  // index into Disc::groups
    uint8_t* pack = nullptr;
    const PackFields* fields = nullptr;
    size_t used = 0;   // audio bytes of the current pack already taken
    bool have = false;
    int64_t pack_number = -1;
};

// Takes up to `n` audio bytes of packs of `format` up to `last_pack`.
size_t take_audio(AudioSource* src, uint8_t* dst, size_t n, int64_t last_pack, const AudioFormat& format)
{
    size_t got = 0;
    while (got < n) {
        if (!src->have || src->used == src->fields->audio_bytes) {
            if (src->pack_number >= last_pack)
                break;
            if (!feed_next(src->feed, src->group, &src->pack, &src->fields, &src->have))
                break;
            ++src->pack_number;
            src->used = 0;
            if (!src->have)
                continue;  // reported by the pack check
            restore_pack_audio(src->pack, *src->fields, format);
        }
        size_t k = src->fields->audio_bytes - src->used;
        if (k > n - got)
            k = n - got;
        std::memcpy(dst + got, src->pack + src->fields->audio_offset + src->used, k);
        src->used += k;
        got += k;
    }
    return got;
}

int32_t sample_value(const uint8_t* le, int bits)
{
    uint32_t v = le[0] | (uint32_t{le[1]} << 8) | (bits == 24 ? uint32_t{le[2]} << 16 : 0);
    uint32_t sign = uint32_t{1} << (bits - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

constexpr size_t WAV_HEADER = 44;
constexpr size_t WAV_EXTENSIBLE_HEADER = 68;

size_t wav_header_size(const WavOut& w)
{
    return w.mask ? WAV_EXTENSIBLE_HEADER : WAV_HEADER;
}

void wav_header(uint8_t* h, const WavOut& w)
{
    // The KSDATAFORMAT_SUBTYPE_PCM GUID after its first two bytes (the tag).
    static const uint8_t PCM_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const uint32_t block = static_cast<uint32_t>(w.channels * w.bits / 8);
    const size_t size = wav_header_size(w);
    const uint32_t fmt_size = w.mask ? 40 : 16;
    std::memcpy(h, "RIFF", 4);
    store_le32(h + 4, static_cast<uint32_t>(size - 8 + w.bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    store_le32(h + 16, fmt_size);
    store_le16(h + 20, w.mask ? 0xFFFE : 1);
    store_le16(h + 22, static_cast<uint16_t>(w.channels));
    store_le32(h + 24, static_cast<uint32_t>(w.rate));
    store_le32(h + 28, static_cast<uint32_t>(w.rate) * block);
    store_le16(h + 32, static_cast<uint16_t>(block));
    store_le16(h + 34, static_cast<uint16_t>(w.bits));
    if (w.mask) {
        store_le16(h + 36, 22);                             // extension size
        store_le16(h + 38, static_cast<uint16_t>(w.bits));  // valid bits
        store_le32(h + 40, w.mask);                         // speakers
        store_le16(h + 44, 1);                              // sub-format: PCM
        std::memcpy(h + 46, PCM_GUID_TAIL, sizeof PCM_GUID_TAIL);
    }
    std::memcpy(h + size - 8, "data", 4);
    store_le32(h + size - 4, static_cast<uint32_t>(w.bytes));
}

template <class Step>
void extract_step(Step step)
{
    try {
        step();
    } catch (const RunAborted&) {
        throw ExtractFailed{};
    }
}

}  // namespace

void wav_open(WavOut* w, const std::string& path, const TrackInfo& fmt)
{
    w->bits = fmt.bitspersample;
    w->channels = fmt.channels;
    w->rate = fmt.samplerate;
    w->mask = fmt.channels > 2 ? mask_for_assignment(fmt.channelassignment) : 0;
    uint8_t h[WAV_EXTENSIBLE_HEADER] = {};
    output_open(&w->file, path);
    output_write(&w->file, h, wav_header_size(*w));
}

void wav_close(WavOut* w)
{
    uint8_t h[WAV_EXTENSIBLE_HEADER];
    wav_header(h, *w);
    if (std::fseek(w->file.fp, 0, SEEK_SET) != 0)
        fatal("Could not write %s: %s\n", w->file.path.c_str(), std::strerror(errno));
    output_write(&w->file, h, wav_header_size(*w));
    output_close(&w->file);
}

namespace {

struct AudioJob {
    const VerifyOptions* options;
    const std::vector<TrackInfo>* inputs;  // probed
    Checks* checks;
    size_t input_index = 0;
};

constexpr size_t CHUNK = 720 * 91;  // 65520: a multiple of every sample unit (2 to 36 bytes), at most MAX_TRACK_REQUEST

constexpr size_t INPUT_CHUNKS = 8;  // decoded ahead at most

// Messages of a thread that works ahead, kept for the thread that reports
// in order: the prefix (a literal of messages.cpp, or null) and the text.
using HeldMessages = std::vector<std::pair<const char*, std::string>>;

void hold_message(void* context, const char* prefix, std::string text)
{
    static_cast<HeldMessages*>(context)->emplace_back(prefix, std::move(text));
}

void replay(HeldMessages* messages)
{
    for (const auto& [prefix, text] : *messages)
        msg_replay(prefix, text);
    messages->clear();
}

// An input's audio, decoded ahead on a thread of its own: chunks of up to
// CHUNK bytes, as track_read gives them, a few at a time. What the reader
// says and throws comes out where it happened in the input.
struct InputChunk {
    std::vector<uint8_t> bytes;
    int n = 0;
    HeldMessages messages;  // what reading it said, printed when it is used
};

struct InputAhead;
void input_stop(InputAhead* ahead);

struct InputAhead {
    BoundedQueue<InputChunk> empty{INPUT_CHUNKS + 2};
    BoundedQueue<InputChunk> full{INPUT_CHUNKS};
    InputChunk held;  // the chunk the comparison works on
    std::thread reader;
    std::exception_ptr failure;
    HeldMessages failure_messages;

    InputAhead() = default;
    InputAhead(const InputAhead&) = delete;
    InputAhead& operator=(const InputAhead&) = delete;
    ~InputAhead() { input_stop(this); }
};

// Stops the decoding: after this the input is the caller's again.
void input_stop(InputAhead* ahead)
{
    queue_cancel(&ahead->empty);
    queue_cancel(&ahead->full);
    if (ahead->reader.joinable())
        ahead->reader.join();
}

void input_start(InputAhead* ahead, TrackInfo* input)
{
    for (size_t i = 0; i < INPUT_CHUNKS + 1; ++i) {
        InputChunk c;
        c.bytes.resize(CHUNK);
        queue_push(&ahead->empty, &c);
    }
    ahead->held.bytes.resize(CHUNK);
    ahead->reader = start_worker_thread([ahead, input] {
        InputChunk c;
        const MessageSink sink{hold_message, &c.messages, true};
        try {
            while (queue_pop(&ahead->empty, &c)) {
                const MessageSink* before = set_thread_message_sink(&sink);
                c.n = track_read(input, c.bytes.data(), static_cast<int32_t>(CHUNK));
                set_thread_message_sink(before);
                const bool end = c.n == 0;
                if (!queue_push(&ahead->full, &c) || end)
                    break;
            }
        } catch (...) {
            set_thread_message_sink(nullptr);
            ahead->failure = std::current_exception();
            ahead->failure_messages = std::move(c.messages);
        }
        queue_close(&ahead->full);
    });
}

// The next chunk (in ahead->held); 0 at the input's end.
int input_next(InputAhead* ahead)
{
    queue_push(&ahead->empty, &ahead->held);
    if (queue_pop(&ahead->full, &ahead->held)) {
        replay(&ahead->held.messages);
        return ahead->held.n;
    }
    input_stop(ahead);
    replay(&ahead->failure_messages);
    if (ahead->failure)
        std::rethrow_exception(ahead->failure);
    return 0;
}

// The first differing sample of two stretches of audio in input order,
// `offset` being the track bytes before them.
void report_difference(Checks* checks, const TrackInfo& fmt, const uint8_t* found, const uint8_t* expected,
                       uint64_t offset, int g, int t, const char* filename)
{
    const size_t width = static_cast<size_t>(fmt.bitspersample / 8);
    const size_t frame = static_cast<size_t>(fmt.channels) * width;
    size_t i = 0;
    while (found[i] == expected[i])
        ++i;
    const size_t at = i - i % width;
    const unsigned long long fr = (offset + at) / frame;
    const size_t channel = at % frame / width;
    report(checks, CHECK_AUDIO, "track %d/%02d: sample frame %llu, channel %zu: expected %d, found %d (%s)", g, t, fr,
           channel, sample_value(expected + at, fmt.bitspersample), sample_value(found + at, fmt.bitspersample),
           filename);
}

// One track of a stream: compares it with its input (when given) and writes
// it out (when asked). `last` marks the stream's last track, which takes the
// rest of the stream.
void process_track(AudioJob* job, AudioSource* src, const TrackInfo& stored, int g, int t, bool last,
                   int64_t stream_end)
{
    const TrackInfo fmt = format_track(stored);
    const AudioFormat af = audio_format_of(fmt);
    const size_t unit = static_cast<size_t>(fmt.sampleunitsize);
    const size_t frame = static_cast<size_t>(fmt.channels * fmt.bitspersample / 8);
    Checks* checks = job->checks;
    std::vector<uint8_t> a(CHUNK + 1), le(CHUNK);
    const uint8_t* b = nullptr;  // the input's bytes
    TrackInfo input{};
    bool compare = job->options->against;
    bool opened = false;
    if (compare) {
        input = (*job->inputs)[job->input_index++];
        if (!same_format(input, stored)) {
            // 3 to 6 channels also name their layout.
            auto layout = [](const TrackInfo& x) {
                return x.channels > 2 ? " (" + layout_name(x.channelassignment) + ")" : std::string();
            };
            report(checks, CHECK_AUDIO,
                   "track %d/%02d: %s is %d-bit %d Hz %d ch%s, the disc holds %d-bit %d Hz %d ch%s", g, t,
                   input.filename, input.bitspersample, input.samplerate, input.channels, layout(input).c_str(),
                   stored.bitspersample, stored.samplerate, stored.channels, layout(stored).c_str());
            compare = false;
        } else if (track_open(&input) != 0) {
            fatal("Could not open %s\n", input.filename);
        } else {
            opened = true;
        }
    }
    InputAhead ahead;  // ends before the input is closed
    if (compare)
        input_start(&ahead, &input);
    // Without an input, a track's length comes from its PTS length.
    uint64_t planned = 0;
    if (!compare && !last)
        planned = static_cast<uint64_t>(frames_for_ptslength(stored.ptslength, stored.samplerate,
                                                            static_cast<int32_t>(unit / frame))) * frame;
    WavOut wav;
    const bool extract = job->options->extract;
    if (extract) {
        char name[32];
        std::snprintf(name, sizeof name, "g%d_t%02d.wav", g, t);
        extract_step([&] { wav_open(&wav, job->options->extract_dir + "/" + name, fmt); });
    }
    uint8_t last_frame[18] = {};                   // the last frame read
    uint8_t wav_last[18] = {}, wav_prev[18] = {};  // the last two frames written
    uint64_t done = 0;
    bool differs = false;
    bool input_done = !compare;
    for (;;) {
        size_t want;
        if (!input_done) {
            const int n = input_next(&ahead);
            b = ahead.held.bytes.data();
            if (n == 0) {
                input_done = true;
                if (!last)
                    break;
                // The rest of the stream after the input's end: nothing, or
                // one repeated frame (the padding of a stream that ends on an
                // odd frame), which is not written out.
                size_t got = take_audio(src, a.data(), frame + 1, stream_end, af);
                bool padding = got == frame && done >= frame && std::memcmp(a.data(), last_frame, frame) == 0;
                if (got != 0 && !padding && !differs)
                    report(checks, CHECK_AUDIO, "track %d/%02d: the disc holds more audio after the end of %s", g, t,
                           input.filename);
                break;
            }
            want = static_cast<size_t>(n);
        } else if (!last) {
            if (done >= planned)
                break;
            want = planned - done < CHUNK ? static_cast<size_t>(planned - done) : CHUNK;
        } else {
            want = CHUNK;
        }
        size_t got = take_audio(src, a.data(), want, stream_end, af);
        if (compare && !differs) {
            if (std::memcmp(a.data(), b, got) != 0) {
                report_difference(checks, fmt, a.data(), b, done, g, t, input.filename);
                differs = true;
            } else if (got < want) {
                report(checks, CHECK_AUDIO, "track %d/%02d: the disc's audio ends after sample frame %llu, %s has more",
                       g, t, static_cast<unsigned long long>((done + got) / frame), input.filename);
                differs = true;
            }
        }
        if (extract) {
            size_t whole = got - got % unit;
            std::memcpy(le.data(), a.data(), whole);
            extract_step([&] { output_write(&wav.file, le.data(), whole); });
            wav.bytes += whole;
            if (whole >= 2 * frame)
                std::memcpy(wav_prev, le.data() + whole - 2 * frame, frame);
            else if (whole >= frame)
                std::memcpy(wav_prev, wav_last, frame);
            if (whole >= frame)
                std::memcpy(wav_last, le.data() + whole - frame, frame);
        }
        if (got >= frame)
            std::memcpy(last_frame, a.data() + got - frame, frame);
        done += got;
        if (got < want)
            break;
    }
    if (extract) {
        // The WAV file holds the track's own frames: with an input, as many
        // as the input holds; without, the padding frame that authoring may
        // add (a repeat of the frame before it) goes when the track's PTS
        // length does not count it.
        const int64_t stored_frames = static_cast<int64_t>(wav.bytes / frame);
        int64_t keep = stored_frames;
        auto ticks = [&](int64_t n) { return n * 90000 / fmt.samplerate; };
        if (compare)
            keep = std::min<int64_t>(stored_frames, input.databytes / static_cast<int64_t>(frame));
        else if (stored_frames >= 2 && ticks(stored_frames) != stored.ptslength &&
                 ticks(stored_frames - 1) == stored.ptslength && std::memcmp(wav_prev, wav_last, frame) == 0)
            keep = stored_frames - 1;
        extract_step([&] {
            if (keep < stored_frames) {
                wav.bytes = static_cast<uint64_t>(keep) * frame;
                if (std::fflush(wav.file.fp) != 0 ||
                    ftruncate(fileno(wav.file.fp), static_cast<off_t>(wav_header_size(wav) + wav.bytes)) != 0)
                    fatal("Could not write %s: %s\n", wav.file.path.c_str(), std::strerror(errno));
            }
            wav_close(&wav);
        });
    }
    input_stop(&ahead);
    if (opened)
        track_close(&input);
}

// The audio of every usable group, track by track, from the packs `feed`
// hands over.
void check_audio(const Disc& disc, const VerifyOptions& options, Checks* checks, PackFeed* feed)
{
    AudioJob job{&options, &disc.inputs, checks, 0};
    FeedReader reader;
    reader.feed = feed;
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable)
            continue;
        if (group_is_mlp(group)) {
            job.input_index += group.ats.tracks.size();
            continue;
        }
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        AudioSource src{&reader, static_cast<int>(g)};
        const size_t n = group.ats.tracks.size();
        for (size_t t = 0; t < n; ++t) {
            bool last = t + 1 == n || group.ats.tracks[t + 1].title != group.ats.tracks[t].title;
            size_t l = t;
            while (l + 1 < n && group.ats.tracks[l + 1].title == group.ats.tracks[t].title)
                ++l;
            process_track(&job, &src, tracks[t], static_cast<int>(g) + 1, static_cast<int>(t) + 1, last,
                          tracks[l].lastsector);
        }
    }
}

}  // namespace

void start_audio_check(AudioPass* pass, const Disc& disc, const VerifyOptions& options, Checks* checks)
{
    pass->thread = start_worker_thread([pass, &disc, &options, checks] {
        try {
            check_audio(disc, options, checks, &pass->feed);
        } catch (...) {
            pass->failure = std::current_exception();
        }
        feed_cancel(&pass->feed);  // the pack check goes on alone
    });
}

void finish_audio_check(AudioPass* pass)
{
    if (pass->thread.joinable())
        pass->thread.join();
    if (pass->failure)
        std::rethrow_exception(pass->failure);
}

AudioPass::~AudioPass()
{
    pass_stop(this);
}

void pass_stop(AudioPass* pass)
{
    pass->feed.stopped = true;
    feed_cancel(&pass->feed);
    if (pass->thread.joinable())
        pass->thread.join();
}

}  // namespace verifier
