// The checks of an MLP group: its packs (sub-stream 0xA1, H = 6, the
// counter, PTS, SCR rule and first access unit pointer of each), its
// streams' access units (length, check nibble, major sync CRC, input timing
// running on, the format entry against every major sync, the disc's rate
// over every 16 units), where its tracks lie (a major sync in each track's
// first sector), and, with --against or --extract, its audio decoded by
// libavcodec and compared with the inputs or written out.
#include <algorithm>
#include <cstring>
#include <deque>

#include "aob/aob_reader.h"
#include "aob/audio_pack.h"
#include "aob/mlp_decode.h"
#include "aob/mlp_files.h"
#include "aob/mlp_stream.h"
#include "aob/ps_headers.h"
#include "audio/track_reader.h"
#include "cli/verify_checks.h"
#include "common/constants.h"
#include "common/messages.h"

namespace verifier {

namespace {

constexpr size_t READ_PACKS = 64;

// A track's place in its title's stream, in sample frames.
struct TrackSpan {
    size_t track;  // index in the group
    int64_t first, frames;
};

// The state of one stream, carried from pack to pack and from unit to unit. A pack with a system
// header replaces it with a fresh one, so offsets, unit numbers, the counter and the SCR rule all
// start again at each title.
struct Stream {
    int64_t sector = 0;  // of its first pack
    AudioFormat format{};
    int32_t unitframes = 0;
    std::vector<TrackSpan> spans;
    // Packs.
    uint64_t pack = 0;
    uint64_t offset = 0;  // stream offset of the next pack's first byte
    int64_t scr = 0;
    int64_t holder[4] = {};
    int prev_counter = -1;
    bool short_pack = false;  // the last pack held less than a full payload
    // Units.
    std::vector<uint8_t> pending;  // from `pending_offset` on
    uint64_t pending_offset = 0;
    std::deque<std::pair<uint64_t, int64_t>> starts;  // known unit starts not yet behind the packs: offset, index
    uint64_t next_start = 0;
    int64_t next_index = 0;
    int substreams = 0;
    bool broken = false;  // a unit's length cannot be read: the rest is not followed
    uint16_t timing = 0;
    std::vector<uint64_t> window = std::vector<uint64_t>(MLP_RATE_WINDOW);
    uint64_t windowsum = 0;
    int64_t lastmajorpack = -1;   // pack of the last major sync seen
    int64_t pack_of_last_byte = 0;
    // Audio.
    MlpDecoderPtr decoder;
    std::vector<int32_t> decoded;
    size_t span = 0;  // the track being compared
    int64_t done = 0; // its frames compared
};

int64_t pack_at(const Stream& s, uint64_t offset)
{
    return s.sector + mlp_pack_of(offset);
}

struct GroupCheck {
    const Disc* disc;
    const VerifyOptions* options;
    Checks* checks;
    const Group* group;
    const TrackInfo* tracks;
    size_t first_input;  // index of the group's first track among the inputs
    std::vector<bool> placed;
    // The open input and the extracted file of the track being compared.
    TrackInfo input{};
    bool input_open = false;
    WavOut wav;
    bool wav_open_now = false;
};

void close_input(GroupCheck* c)
{
    if (c->input_open)
        track_close(&c->input);
    c->input_open = false;
}

// The input's samples in the decoder's form (upper 24 bits of 32).
std::vector<int32_t> read_input(GroupCheck* c, size_t frames)
{
    const int width = c->input.bitspersample / 8;
    const size_t framebytes = static_cast<size_t>(c->input.channels * width);
    std::vector<uint8_t> bytes(frames * framebytes);
    size_t got = 0;
    while (got < bytes.size()) {
        // Each request is cut to whole sample frames: 24-bit stereo has 6 bytes a frame, so a
        // limit of 1000 bytes would ask for 996. A read that gives nothing ends the loop and the
        // result is shorter than asked, which take_decoded counts as a difference.
        const int32_t want = static_cast<int32_t>(std::min<size_t>(bytes.size() - got, MAX_TRACK_REQUEST) /
                                                  framebytes * framebytes);
        const int n = track_read(&c->input, bytes.data() + got, want);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    std::vector<int32_t> out(got / static_cast<size_t>(width));
    for (size_t i = 0; i < out.size(); ++i) {
        // Little-endian bytes go to the top of the word, the unused low bits stay 0. For 16 bits
        // the shifts are 16 and 24, so the bytes 34 12 become 0x12340000; for 24 bits they are 8,
        // 16 and 24.
        uint32_t v = 0;
        for (int b = 0; b < width; ++b)
            v |= uint32_t{bytes[i * static_cast<size_t>(width) + static_cast<size_t>(b)]} << (32 - 8 * width + 8 * b);
        out[i] = static_cast<int32_t>(v);
    }
    return out;
}

// Opens what the current track needs: its input for the comparison, its WAV file for the
// extraction, or both. The input comes first because the file takes its sample size from it.
void start_track(GroupCheck* c, const Stream& s)
{
    const TrackSpan& span = s.spans[s.span];
    const int g = c->group->number;
    if (c->options->against) {
        c->input = c->disc->inputs[c->first_input + span.track];
        if (track_open(&c->input) != 0)
            fatal("Could not open %s\n", c->input.filename);
        c->input_open = true;
    }
    if (c->options->extract) {
        TrackInfo fmt = c->tracks[span.track];
        // The decoded samples fill 24 bits; without an input to tell the real depth, all 24 are
        // written.
        fmt.bitspersample = c->options->against ? c->input.bitspersample : 24;
        char name[32];
        std::snprintf(name, sizeof name, "g%d_t%02zu.wav", g, span.track + 1);
        try {
            wav_open(&c->wav, c->options->extract_dir + "/" + name, fmt);
        } catch (const RunAborted&) {
            throw ExtractFailed{};
        }
        c->wav_open_now = true;
    }
}

// Closes what start_track opened. The flags let end_stream call it again after the last track has
// already been closed.
void end_track(GroupCheck* c)
{
    close_input(c);
    if (c->wav_open_now) {
        c->wav_open_now = false;
        try {
            wav_close(&c->wav);
        } catch (const RunAborted&) {
            throw ExtractFailed{};
        }
    }
}

// Takes the decoded frames on to the tracks: compared, extracted; what
// follows the title's last track is the encoder's padding.
void take_decoded(GroupCheck* c, Stream* s, bool end)
{
    const size_t ch = static_cast<size_t>(s->format.channels);
    size_t used = 0;
    while (s->span < s->spans.size()) {
        const TrackSpan& span = s->spans[s->span];
        // A track is opened only once a sample for it is there. One of zero frames has none to
        // wait for, so it is opened here and closed below in the same round.
        if (s->done == 0 && (used < s->decoded.size() || span.frames == 0))
            start_track(c, *s);
        const size_t avail = (s->decoded.size() - used) / ch;
        // One unit can end one track and begin the next. With 20 frames left in a track and 40
        // decoded, n is 20, the track is closed, and the loop gives the other 20 to the next one.
        // done and span remember the place between calls.
        const size_t n = std::min<size_t>(avail, static_cast<size_t>(span.frames - s->done));
        const int32_t* got = s->decoded.data() + used;
        if (c->options->against && n > 0) {
            // Exactly n frames are read, so the input's position stays level with done, also when
            // a difference ends the comparison early.
            const std::vector<int32_t> want = read_input(c, n);
            for (size_t i = 0; i < n * ch; ++i)
                if (i >= want.size() || got[i] != want[i]) {
                    const int bits = c->input.bitspersample;
                    report(c->checks, CHECK_AUDIO, "group %d track %zu: sample frame %lld channel %zu is %d, the input "
                           "%s has %d", c->group->number, span.track + 1,
                           static_cast<long long>(s->done + static_cast<int64_t>(i / ch)), i % ch,
                           got[i] >> (32 - bits), c->input.filename, i < want.size() ? want[i] >> (32 - bits) : 0);
                    break;
                }
        }
        if (c->wav_open_now && n > 0) {
            const int bits = c->wav.bits;
            std::vector<uint8_t> bytes;
            bytes.reserve(n * ch * static_cast<size_t>(bits / 8));
            // The reverse of read_input: for 16 bits the upper two bytes of the sample go out, low
            // byte first; for 24 bits the upper three.
            for (size_t i = 0; i < n * ch; ++i)
                for (int b = 32 - bits; b < 32; b += 8)
                    bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(got[i]) >> b));
            try {
                output_write(&c->wav.file, bytes.data(), bytes.size());
            } catch (const RunAborted&) {
                throw ExtractFailed{};
            }
            c->wav.bytes += bytes.size();
        }
        used += n * ch;
        s->done += static_cast<int64_t>(n);
        if (s->done < span.frames)
            break;
        end_track(c);
        ++s->span;
        s->done = 0;
    }
    if (s->span == s->spans.size()) {
        // The padding: at most one access unit of silence.
        const size_t rest = s->decoded.size() - used;
        if (c->options->against && (rest >= static_cast<size_t>(s->unitframes) * ch ||
                                    std::any_of(s->decoded.begin() + static_cast<long>(used), s->decoded.end(),
                                                [](int32_t v) { return v != 0; })))
            report(c->checks, CHECK_AUDIO, "group %d: the stream of track %zu goes on after its last sample with more "
                   "than one access unit of silence", c->group->number, s->spans.back().track + 1);
        used = s->decoded.size();
    }
    s->decoded.erase(s->decoded.begin(), s->decoded.begin() + static_cast<long>(used));
    if (end && s->span < s->spans.size())
        report(c->checks, CHECK_AUDIO, "group %d track %zu: the stream ends %lld sample frames short",
               c->group->number, s->spans[s->span].track + 1,
               static_cast<long long>(s->spans[s->span].frames - s->done));
}

// One whole access unit of the stream at stream offset `at`.
void take_unit(GroupCheck* c, Stream* s, const uint8_t* p, size_t size, int64_t index, uint64_t at)
{
    // Units must come in stream order, one call each: the input timing, the rate window and the
    // last major sync are carried from one to the next. A unit that does not parse is reported and
    // left out of all that follows, the decoder included.
    const char* why = "";
    MlpUnit u;
    if (!parse_mlp_unit(p, size, &s->substreams, &u, &why)) {
        report(c->checks, CHECK_STREAMS, "%s: access unit %lld of the stream at sector %lld: %s",
               c->group->ifo_name.c_str(), static_cast<long long>(index), static_cast<long long>(s->sector), why);
        return;
    }
    // Each unit's timing is one unit's frames after the last, in 16 bits: with 40 frames a unit,
    // 65520 is followed by 24.
    if (index > 0 && u.input_timing != static_cast<uint16_t>(s->timing + s->unitframes))
        report(c->checks, CHECK_STREAMS, "access unit %lld of the stream at sector %lld: input timing %u after %u, "
               "expected %u", static_cast<long long>(index), static_cast<long long>(s->sector), unsigned{u.input_timing},
               unsigned{s->timing}, unsigned{static_cast<uint16_t>(s->timing + s->unitframes)});
    s->timing = u.input_timing;
    if (u.restart_header && u.restart_timestamp != static_cast<uint16_t>(u.input_timing + s->unitframes))
        report(c->checks, CHECK_STREAMS, "access unit %lld of the stream at sector %lld: restart header timestamp %u, "
               "expected %u (one unit after the input timing)", static_cast<long long>(index),
               static_cast<long long>(s->sector), unsigned{u.restart_timestamp},
               unsigned{static_cast<uint16_t>(u.input_timing + s->unitframes)});
    if (index == 0 && !u.major_sync)
        report(c->checks, CHECK_STREAMS, "the stream at sector %lld does not start with a major sync",
               static_cast<long long>(s->sector));
    if (u.major_sync) {
        // Noted before the track checks below, so a track whose first sample lies in this very
        // unit may begin at this unit's own major sync.
        s->lastmajorpack = pack_at(*s, at);
        const uint8_t want[3] = {format_quantisation_code(s->format), format_sampling_frequency_code(s->format),
                                 s->format.channelassignment};
        const uint8_t got[3] = {u.sync.quantisation, u.sync.sampling_frequency, u.sync.channel_assignment};
        if (std::memcmp(want, got, 3) != 0)
            report(c->checks, CHECK_CODES, "the major sync of access unit %lld (sector %lld) has the codes %02X %02X "
                   "%02X, the format entry of %s %02X %02X %02X", static_cast<long long>(index),
                   static_cast<long long>(pack_at(*s, at)), got[0], got[1], got[2], c->group->ifo_name.c_str(),
                   want[0], want[1], want[2]);
    }
    // The disc's rate over every 16 units.
    uint64_t& slot = s->window[static_cast<size_t>(index % MLP_RATE_WINDOW)];
    // The unit 16 places back leaves the sum as this one enters: unit 16 takes the slot of unit 0.
    // The slots start as zeros, so the first units take nothing off.
    s->windowsum = s->windowsum - slot + size;
    slot = size;
    const uint64_t frames = uint64_t{MLP_RATE_WINDOW} * static_cast<uint64_t>(s->unitframes);
    const uint64_t rate = static_cast<uint64_t>(s->format.samplerate);
    // Bits times rate over frames, compared without dividing so nothing is rounded away. At 48 kHz
    // with 40 frames a unit, 16 units span 640 frames, and 9.6 Mbit/s leaves them 16000 bytes. The
    // first 15 units are not judged, as the window is not full yet.
    if (index + 1 >= MLP_RATE_WINDOW && s->windowsum * 8 * rate > static_cast<uint64_t>(MLP_MAX_BITRATE) * frames)
        report(c->checks, CHECK_STREAMS, "access units %lld to %lld of the stream at sector %lld need %.2f Mbit/s, "
               "more than the disc's 9.6 Mbit/s", static_cast<long long>(index + 1 - MLP_RATE_WINDOW),
               static_cast<long long>(index), static_cast<long long>(s->sector),
               static_cast<double>(s->windowsum * 8 * rate) / static_cast<double>(frames) / 1e6);
    // The tracks that start or end in this unit.
    const int64_t begin = index * s->unitframes, end = begin + s->unitframes;
    for (const TrackSpan& span : s->spans) {
        const TrackInfo& t = c->tracks[span.track];
        // Without the inputs a track's place is known from its PTS to a frame
        // or two: a start or end that close to a unit's edge is not judged.
        const auto near_edge = [&](int64_t frame) {
            // With 40 frames a unit, places 0, 1, 38 and 39 count as near the edge, but only when
            // no inputs are given.
            const int64_t in = frame % s->unitframes;
            return !c->options->against && (in < 2 || in >= s->unitframes - 2);
        };
        // Judged only with the inputs: without them, the place of every track after the title's
        // first was itself worked out from its first PTS, and the comparison would say little.
        if (span.first >= begin && span.first < end && c->options->against &&
            t.firstpts != static_cast<int64_t>(mlp_frame_pts(span.first, s->format.samplerate) & 0xFFFFFFFF))
            report(c->checks, CHECK_SECTORS, "group %d track %zu: first PTS %lld, its first sample's is %lld",
                   c->group->number, span.track + 1, static_cast<long long>(t.firstpts),
                   static_cast<long long>(mlp_frame_pts(span.first, s->format.samplerate)));
        // Decoding can only begin at a major sync, so the track's first sector is the pack where
        // the latest one at or before its first sample starts, which may be earlier than the pack
        // of the sample itself.
        if (span.first >= begin && span.first < end && !near_edge(span.first) && t.firstsector != s->lastmajorpack)
            report(c->checks, CHECK_SECTORS, "group %d track %zu: first sector %d, but the last major sync before its "
                   "first sample is in sector %lld", c->group->number, span.track + 1, t.firstsector,
                   static_cast<long long>(s->lastmajorpack));
        const int64_t last = span.first + span.frames - 1;
        // at + size - 1 is the unit's last byte. The pack holding it is the last one needed to
        // decode the track's last frame.
        if (last >= begin && last < end && !near_edge(last) && t.lastsector != pack_at(*s, at + size - 1))
            report(c->checks, CHECK_SECTORS, "group %d track %zu: last sector %d, but its last access unit ends in "
                   "sector %lld", c->group->number, span.track + 1, t.lastsector,
                   static_cast<long long>(pack_at(*s, at + size - 1)));
    }
    if (s->decoder) {
        std::string failed;
        if (!mlp_decode_unit(s->decoder.get(), p, size, &s->decoded, &failed))
            report(c->checks, CHECK_AUDIO, "group %d: libavcodec refuses access unit %lld of the stream at sector "
                   "%lld: %s", c->group->number, static_cast<long long>(index), static_cast<long long>(s->sector),
                   failed.c_str());
        take_decoded(c, s, false);
    }
}

// The whole units among the pending bytes.
void take_units(GroupCheck* c, Stream* s)
{
    for (;;) {
        if (s->broken) {
            s->pending.clear();
            return;
        }
        const size_t at = static_cast<size_t>(s->next_start - s->pending_offset);
        const size_t length = mlp_unit_length(s->pending.data() + at, s->pending.size() - at);
        // A length of 0 has two meanings here. With a whole header at hand it is a bad length, and
        // since the next unit's place follows from it, the stream is given up; with fewer bytes it
        // only means waiting for the next pack.
        if (length == 0 && s->pending.size() - at >= MLP_UNIT_HEADER) {
            report(c->checks, CHECK_STREAMS, "access unit %lld of the stream at sector %lld: length below 4 bytes; "
                   "the stream is not followed further", static_cast<long long>(s->next_index),
                   static_cast<long long>(s->sector));
            s->broken = true;
            continue;
        }
        if (length == 0 || at + length > s->pending.size())
            break;
        take_unit(c, s, s->pending.data() + at, length, s->next_index, s->next_start);
        s->next_start += length;
        ++s->next_index;
        // The start of the following unit is known from this one's length, before its own header
        // has to be there.
        s->starts.emplace_back(s->next_start, s->next_index);
    }
    const size_t drop = static_cast<size_t>(s->next_start - s->pending_offset);
    s->pending.erase(s->pending.begin(), s->pending.begin() + static_cast<long>(drop));
    s->pending_offset = s->next_start;
}

void check_mlp_pack(GroupCheck* c, Stream* s, const uint8_t* pack, const PackFields& f, int64_t k,
                    const std::string& where)
{
    const uint64_t p = s->pack;
    const uint64_t a = s->offset, b = a + f.audio_bytes;
    if (f.system_header != (p == 0) || f.pes_extension != (p == 0))
        report(c->checks, CHECK_STREAMS, "%s: %s", where.c_str(),
               p == 0 ? "a stream's first pack without system header and P-STD extension"
                      : "a system header or P-STD extension in a pack that does not start a stream");
    const int want_counter = p == 0 ? 0 : (s->prev_counter + 1) % (MAX_CONTINUITY_COUNTER + 1);
    if (f.counter != want_counter)
        report(c->checks, CHECK_STREAMS, "%s: continuity counter %d, expected %d", where.c_str(), f.counter,
               want_counter);
    s->prev_counter = f.counter;
    // Every pack but a stream's last is full.
    const size_t want_bytes = p == 0 ? MLP_FIRST_PAYLOAD : MLP_ORDINARY_PAYLOAD;
    // short_pack still speaks of the pack before; it is set for this one just below. A short pack
    // is thus a fault only if another follows in the stream.
    if (f.audio_bytes > want_bytes || s->short_pack)
        report(c->checks, CHECK_STREAMS, "%s: %s", where.c_str(),
               s->short_pack ? "the stream goes on after a pack that was not full"
                             : "more MLP bytes than a pack of its kind holds");
    s->short_pack = f.audio_bytes < want_bytes;
    (void)k;
    s->pending.insert(s->pending.end(), pack + f.audio_offset, pack + f.audio_offset + f.audio_bytes);
    // Unit starts up to this pack's end are known once the headers before are in.
    take_units(c, s);
    // Leaves at the front the last unit that starts at or before a, the one holding the pack's
    // first byte. With starts 0, 300 and 700 and a at 500, 0 goes and 300 stays. The size test
    // keeps one entry for front().
    while (s->starts.size() > 1 && s->starts[1].first <= a)
        s->starts.pop_front();
    const int64_t holding = s->starts.front().second;
    uint16_t pointer = 0;
    // With no unit starting in the pack, the pointer is 0 and the PTS is that of the unit after
    // the one being carried.
    int64_t ptsunit = holding + 1;
    for (const auto& [offset, index] : s->starts)
        if (offset >= a && offset < b) {
            // Counted from H - 1, so with H = 6 a unit at the payload's first byte gives 5 and one
            // 10 bytes in gives 15. A start at the first byte is thus told apart from 0, which
            // means none.
            pointer = static_cast<uint16_t>(MLP_SUBHEADER_H - 1 + static_cast<int>(offset - a));
            ptsunit = index;
            break;
        }
    // A unit whose header reaches into the next pack starts here too.
    if (pointer == 0 && s->next_start >= a && s->next_start < b) {
        pointer = static_cast<uint16_t>(MLP_SUBHEADER_H - 1 + static_cast<int>(s->next_start - a));
        ptsunit = s->next_index;
    }
    if (f.first_access_unit != pointer)
        report(c->checks, CHECK_STREAMS, "%s: first access unit pointer %u, expected %u", where.c_str(),
               unsigned{f.first_access_unit}, unsigned{pointer});
    const int64_t pts = mlp_frame_pts(ptsunit * s->unitframes, s->format.samplerate);
    if (f.pts != (pts & 0xFFFFFFFF))
        report(c->checks, CHECK_STREAMS, "%s: PTS %lld, expected %lld (access unit %lld)", where.c_str(),
               static_cast<long long>(f.pts), static_cast<long long>(pts), static_cast<long long>(ptsunit));
    // The first four packs follow a fixed rate; multiplying before dividing keeps the fraction, so
    // pack 3 is due at 131657 and not at three times 43885. Later packs come one pack's ticks
    // after the last SCR, or at the PTS of the unit that held the first byte of the pack three
    // before, whichever is later; 300 takes 90 kHz PTS ticks to the 27 MHz of the SCR.
    const int64_t want_scr = p < 4 ? static_cast<int64_t>(p * 442368000000ull / 10080000ull)
                                   : std::max(s->scr + MLP_PACK_TICKS, 300 * s->holder[(p - 3) % 4]);
    if (static_cast<int64_t>(f.scr) != want_scr)
        report(c->checks, CHECK_STREAMS, "%s: SCR %llu, expected %lld", where.c_str(),
               static_cast<unsigned long long>(f.scr), static_cast<long long>(want_scr));
    s->scr = static_cast<int64_t>(f.scr);
    // A ring of four: this entry takes the place of pack p - 4's, which no later pack asks for,
    // and is read again at pack p + 3.
    s->holder[p % 4] = mlp_frame_pts(holding * s->unitframes, s->format.samplerate);
    s->offset = b;
    ++s->pack;
}

void end_stream(GroupCheck* c, Stream* s)
{
    if (!s->pending.empty() && !s->broken)
        report(c->checks, CHECK_STREAMS, "the stream at sector %lld ends inside an access unit",
               static_cast<long long>(s->sector));
    if (s->decoder)
        take_decoded(c, s, true);
    end_track(c);
}

// The tracks of title `title`, from the inputs' lengths when they are given,
// else from their PTS lengths.
std::vector<TrackSpan> title_spans(const GroupCheck& c, int title)
{
    std::vector<TrackSpan> spans;
    int64_t at = 0;
    for (size_t t = 0; t < c.group->ats.tracks.size(); ++t) {
        if (c.group->ats.tracks[t].title != title)
            continue;
        const TrackInfo& tr = c.tracks[t];
        // Without inputs a PTS length may fit more than one frame count, so each later track's
        // start is taken from its first PTS and the track before is stretched or cut to meet it.
        // If that one was put at 1000 frames from 0 and this start comes out as 1001, it becomes
        // 1001 long. The title's last track keeps the count from its PTS length.
        if (!c.options->against && !spans.empty()) {
            // The first sample whose PTS is the track's first PTS.
            const int64_t first = frames_for_ptslength(int64_t{tr.firstpts} - STREAM_FIRST_PTS, tr.samplerate, 1);
            // A first PTS that runs backwards gives a length of 0 instead of a negative one.
            spans.back().frames = std::max<int64_t>(first - spans.back().first, 0);
            at = spans.back().first + spans.back().frames;
        }
        const int64_t frames = c.options->against ? c.disc->inputs[c.first_input + t].numsamples
                                                  : frames_for_ptslength(tr.ptslength, tr.samplerate, 1);
        spans.push_back({t, at, frames});
        at += frames;
    }
    return spans;
}

void check_group(GroupCheck* c)
{
    const Group& group = *c->group;
    PackCursor cursor;
    cursor_start(&cursor, group.aobs);
    std::vector<uint8_t> packs(READ_PACKS * SECTOR_SIZE);
    Stream s;
    bool open = false;
    int title = -1;
    int64_t k = 0;
    size_t fi = 0;
    int64_t foff = 0;
    for (size_t n; (n = cursor_read(&cursor, packs.data(), READ_PACKS, &fi, &foff)) > 0;) {
        for (size_t i = 0; i < n; ++i, ++k) {
            const uint8_t* pack = packs.data() + i * SECTOR_SIZE;
            char where[160];
            std::snprintf(where, sizeof where, "%s at offset %lld (pack %lld)", group.aobs[fi].name.c_str(),
                          static_cast<long long>(foff + static_cast<int64_t>(i * SECTOR_SIZE)),
                          static_cast<long long>(k));
            PackFields f;
            ReadFault fault;
            if (!parse_pack(pack, &f, &fault) || !f.mlp) {
                report(c->checks, CHECK_PACKS, "%s: %s", where, f.mlp ? fault.what.c_str() : "not an MLP pack");
                return;
            }
            // A system header marks the start of the next title's stream. The stream before it
            // must be ended before s is replaced, as its last samples and open files are settled
            // there.
            if (f.system_header) {
                if (open)
                    end_stream(c, &s);
                ++title;
                if (title >= group.ats.ntitles) {
                    report(c->checks, CHECK_STREAMS, "%s: more streams than %s has titles", where,
                           group.ifo_name.c_str());
                    return;
                }
                s = Stream{};
                open = true;
                s.sector = k;
                // Unit 0 starts at offset 0. Without this entry check_mlp_pack could find starts
                // empty at the first pack.
                s.starts.emplace_back(0, 0);
                s.spans = title_spans(*c, title);
                if (s.spans.empty()) {
                    report(c->checks, CHECK_STREAMS, "%s: title %d has no tracks", group.ifo_name.c_str(), title + 1);
                    return;
                }
                const TrackInfo& first = c->tracks[s.spans.front().track];
                s.format = audio_format_of(first);
                s.unitframes = mlp_unit_frames(first.samplerate);
                if (c->options->against || c->options->extract)
                    s.decoder = mlp_decoder_open();
            } else if (!open) {
                report(c->checks, CHECK_STREAMS, "%s: the group's first pack does not start a stream", where);
                return;
            }
            check_mlp_pack(c, &s, pack, f, k, where);
        }
    }
    if (open)
        end_stream(c, &s);
    // title is the index of the last stream seen, -1 if there was none, so title + 1 is the number
    // of streams. Too many have ended the loop above; this catches too few.
    if (title + 1 != group.ats.ntitles)
        report(c->checks, CHECK_STREAMS, "%s: %d titles, the audio objects hold %d streams", group.ifo_name.c_str(),
               group.ats.ntitles, title + 1);
}

}  // namespace

bool group_is_mlp(const Group& group)
{
    return group.usable && group.ats.format_count > 0 && group.ats.formats[0].coding == CODING_MLP;
}

void check_mlp_groups(const Disc& disc, const VerifyOptions& options, Checks* checks)
{
    size_t first_input = 0;
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (group_is_mlp(group)) {
            GroupCheck c{&disc, &options, checks, &group, group_tracks(disc.table.get(), static_cast<int>(g)),
                         first_input, {}, {}, false, {}, false};
            try {
                check_group(&c);
            } catch (...) {
                // An exception can leave check_group in the middle of a track; the input still
                // open is closed before it goes on up.
                close_input(&c);
                throw;
            }
        }
        // Counted for groups that are not MLP too, as the inputs run through all groups in order:
        // after groups of 3 and 2 tracks the third starts at input 5.
        first_input += group.ats.tracks.size();
    }
}

}  // namespace verifier
