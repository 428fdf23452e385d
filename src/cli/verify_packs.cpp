#include "cli/verify_checks.h"

#include <algorithm>

#include "aob/aob_reader.h"
#include "aob/audio_pack.h"
#include "aob/ps_headers.h"
#include "cli/verify_feed.h"
#include "common/audio_codes.h"
#include "common/bytes.h"

namespace verifier {

namespace {

// Where the writer's continuity counter restarts within a stream (below):
// after a track ends, the writer restarts it at the second full pack it
// writes. The end of a track at stream byte T comes when the packs that
// T bytes fill are written; the number of those packs is where the track
// ended, as a stream pack number. An end known only up to its frame counts
// gives a range.
struct EndRange {
    int64_t lo = 0, hi = 0;
};

std::vector<EndRange> track_ends(const TrackInfo* tracks, const int64_t* exact, size_t first, size_t last)
{
    const TrackInfo fmt = format_track(tracks[first]);
    const int64_t P = ordinary_pack_payload(audio_format_of(fmt));
    const int64_t short_by = P - first_pack_payload(audio_format_of(fmt));
    const int64_t frame = fmt.channels * fmt.bitspersample / 8;
    auto packs_filled = [&](int64_t T) { return T < P ? 0 : (T + short_by) / P; };
    std::vector<EndRange> ends;
    int64_t lo = 0, hi = 0;
    for (size_t u = first; u < last; ++u) {
        const FrameCounts c = stored_frame_counts(tracks[u], exact[u]);
        lo += c.lo * frame;
        hi += c.hi * frame;
        ends.push_back({packs_filled(lo), packs_filled(hi)});
    }
    return ends;
}

// Whether the writer restarted the continuity counter at stream pack p.
//
// The writer keeps a reset marker: 0 at a stream's first pack, set to -1
// when a track ends, and 1 more after every regular (full) pack. A regular
// pack written while the marker is 0 restarts the counter, and so does
// every stream's first pack; a flush pack (the pending bytes at the end of
// a stream) never does otherwise. So where tracks are joined, the counter
// restarts at the second regular pack written after a track's end (`ends`,
// from the tracks' frame counts: not always the next track's first sector),
// unless another track ends before that pack is written (a track shorter
// than about two packs) and sets the marker back to -1. Where a track's end
// is known only to a range, so is the answer.
//
// The stream's last pack is a flush pack, except at the end of the group
// when the last track ended exactly after a regular pack. A flush pack
// shorter than a full payload tells itself apart; a 16-bit flush that was
// completed to an even number of frames can hold exactly a full payload and
// is then the same pack as a regular one but for the counter, so either
// answer is the writer's.
enum class CounterRestart { NO, YES, EITHER };

CounterRestart counter_restart(const std::vector<EndRange>& ends, int64_t p, bool stream_ends, bool group_ends,
                               const TrackInfo& fmt, const PackFields& f)
{
    if (p == 0)
        return CounterRestart::YES;
    bool may_before = false, ended_before = false, may_at = false, ended_at = false;
    for (const EndRange& e : ends) {
        may_before = may_before || (e.lo <= p - 1 && p - 1 <= e.hi);
        ended_before = ended_before || (e.lo == p - 1 && e.hi == p - 1);
        may_at = may_at || (e.lo <= p && p <= e.hi);
        ended_at = ended_at || (e.lo == p && e.hi == p);
    }
    if (!may_before || ended_at)
        return CounterRestart::NO;
    const CounterRestart rule = ended_before && !may_at ? CounterRestart::YES : CounterRestart::EITHER;
    const size_t payload = static_cast<size_t>(ordinary_pack_payload(audio_format_of(fmt)));
    if (f.audio_bytes < payload)
        return CounterRestart::NO;  // regular packs are full
    if (!stream_ends)
        return rule;
    if (!group_ends)
        return CounterRestart::NO;  // a format change follows: always a flush
    // Two channel groups: the flush is never completed (whole units already).
    return fmt.bitspersample == 16 && fmt.channels <= 2 ? CounterRestart::EITHER : rule;
}

}  // namespace

void check_packs(const Disc& disc, std::vector<GroupPacks>* measured, Checks* checks, PackFeed* feed)
{
    PackFeed own;  // without an audio check
    if (!feed)
        feed = &own;
    std::vector<std::vector<AobFileInfo>> files;
    for (const Group& group : disc.groups)
        files.push_back(group_is_mlp(group) ? std::vector<AobFileInfo>{} : group.aobs);
    feed_start(feed, files, feed != &own);
    PackBatch batch;
    uint8_t expected[64];
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (group_is_mlp(group)) {
            if (feed_read(feed, &batch))
                feed_pass_on(feed, &batch);  // the group's end
            continue;
        }
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        const size_t ntracks = group.usable ? group.ats.tracks.size() : 0;
        const int64_t* exact = &disc.exact_frames[MAX_TRACKS * g];
        GroupPacks& seen = (*measured)[g];
        // The last track of each track's title.
        std::vector<size_t> title_last(ntracks);
        for (size_t u = ntracks; u-- > 0;)
            title_last[u] = u + 1 < ntracks && group.ats.tracks[u + 1].title == group.ats.tracks[u].title
                                ? title_last[u + 1]
                                : u;
        size_t ends_of = ntracks;  // the title whose track ends `ends` holds
        std::vector<EndRange> ends;
        int64_t k = 0;
        size_t ti = 0;
        int prev_counter = -1;
        uint64_t prev_scr = 0;
        uint64_t stream_audio = 0;
        bool stream_broken = false;
        bool more = true;
        while ((more = feed_read(feed, &batch)) && !batch.group_end) {
            const size_t fi = batch.file_index;
            const int64_t first_offset = batch.first_offset;
            for (size_t i = 0; i < batch.count; ++i, ++k) {
                const uint8_t* pack = batch.packs.data() + SECTOR_SIZE * i;
                const int64_t foff = first_offset + int64_t{SECTOR_SIZE} * static_cast<int64_t>(i);
                const char* fname = group.aobs[fi].name.c_str();
                PackFields& f = batch.fields[i];
                ReadFault fault;
                batch.parsed[i] = parse_pack(pack, &f, &fault);
                if (!batch.parsed[i]) {
                    report(checks, CHECK_PACKS, "%s at offset %lld (pack %lld): %s", fname,
                           static_cast<long long>(foff + static_cast<int64_t>(fault.offset)), static_cast<long long>(k),
                           fault.what.c_str());
                    prev_counter = -1;
                    stream_broken = true;  // its audio cannot be counted
                    seen.readable = false;
                    continue;
                }
                if (f.system_header)
                    seen.streams.push_back({k, {0}});
                if (seen.streams.empty())
                    seen.readable = false;
                else
                    seen.streams.back().before.push_back(seen.streams.back().before.back() + f.audio_bytes);
                if (ntracks == 0)
                    continue;
                // The packs of a title run from its first track's first sector
                // to the next title's (the last title's to the group's end).
                while (title_last[ti] + 1 < ntracks && k >= tracks[title_last[ti] + 1].firstsector)
                    ti = title_last[ti] + 1;
                const size_t first = ti, last = title_last[ti];
                const AtsTrack& at = group.ats.tracks[first];
                const int64_t s = tracks[first].firstsector;
                const int64_t e = last + 1 < ntracks ? int64_t{tracks[last + 1].firstsector} - 1 : group.packs - 1;
                if (ends_of != first) {
                    ends = track_ends(tracks, exact, first, last);
                    ends_of = first;
                }
                if (k < s)
                    continue;  // the sector check reports the gap
                const uint64_t p = static_cast<uint64_t>(k - s);
                const TrackInfo fmt = format_track(tracks[first]);
                const AudioFormat af = audio_format_of(fmt);
                auto where = [&](size_t in_pack) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "%s at offset %lld (pack %lld)", fname,
                                  static_cast<long long>(foff + static_cast<int64_t>(in_pack)),
                                  static_cast<long long>(k));
                    return std::string(buf);
                };

                // Codes of the LPCM sub-header against the title set's format entry.
                const uint8_t want[4] = {format_quantisation_code(af), format_sampling_frequency_code(af),
                                         af.channelassignment, lpcm_group_byte(af)};
                const uint8_t got[4] = {f.quantisation, f.sampling_frequency, f.channel_assignment, f.group_byte};
                const size_t code_at[4] = {LPCM_QUANTISATION, LPCM_SAMPLING_FREQUENCY, LPCM_CHANNELS, LPCM_GROUPS};
                const char* code_name[4] = {"quantisation code", "sampling frequency code", "channel assignment",
                                            "channel group byte"};
                for (int c = 0; c < 4; ++c)
                    if (got[c] != want[c])
                        report(checks, CHECK_CODES, "%s: %s 0x%02X, format entry %d of %s says 0x%02X",
                               where(f.lpcm_offset + code_at[c]).c_str(), code_name[c], got[c], at.format,
                               group.ifo_name.c_str(), want[c]);

                // Stream restarts, counter, timestamps, payload.
                const CounterRestart restart =
                    counter_restart(ends, static_cast<int64_t>(p), k == e, last + 1 == ntracks, fmt, f);
                const int next_counter =
                    prev_counter < 0 ? f.counter : (prev_counter + 1) % (MAX_CONTINUITY_COUNTER + 1);
                const bool restarts =
                    restart == CounterRestart::YES || (restart == CounterRestart::EITHER && f.counter == 0);
                const int want_counter = restarts ? 0 : next_counter;
                const size_t first_payload = static_cast<size_t>(first_pack_payload(af));
                const size_t payload = static_cast<size_t>(ordinary_pack_payload(af));
                if (f.system_header != (p == 0))
                    report(checks, CHECK_STREAMS, "%s: %s", where(PACK_HEADER_SIZE).c_str(),
                           p == 0 ? "a stream's first pack has no system header"
                                  : "system header in a pack that does not start a stream");
                else if (f.pes_extension != (p == 0))
                    report(checks, CHECK_STREAMS, "%s: P-STD buffer extension %s",
                           where(f.lpcm_offset - PES_HEADER_EXT_SIZE).c_str(),
                           p == 0 ? "missing in a stream's first pack" : "in a pack that does not start a stream");
                if (f.counter != want_counter)
                    report(checks, CHECK_STREAMS, "%s: continuity counter %d, expected %d",
                           where(f.lpcm_offset + LPCM_COUNTER).c_str(),
                           f.counter, want_counter);
                const uint64_t want_scr = static_cast<uint64_t>(pack_scr(&af, p));
                if (p > 0 && f.scr <= prev_scr)
                    report(checks, CHECK_STREAMS, "%s: SCR %llu does not rise above the previous pack's %llu",
                           where(PACK_SCR).c_str(), static_cast<unsigned long long>(f.scr),
                           static_cast<unsigned long long>(prev_scr));
                else if (f.scr != want_scr)
                    report(checks, CHECK_STREAMS, "%s: SCR %llu, expected %llu for stream pack %llu",
                           where(PACK_SCR).c_str(),
                           static_cast<unsigned long long>(f.scr), static_cast<unsigned long long>(want_scr),
                           static_cast<unsigned long long>(p));
                const int64_t want_pts = pack_pts(&af, p) & 0xFFFFFFFF;
                if (f.pts != want_pts)
                    report(checks, CHECK_STREAMS, "%s: PTS %lld, expected %lld for stream pack %llu at %llu bytes/s",
                           where(f.lpcm_offset - (f.pes_extension ? PES_HEADER_EXT_SIZE : PES_HEADER_SIZE) + PES_PTS)
                               .c_str(),
                           static_cast<long long>(f.pts),
                           static_cast<long long>(want_pts), static_cast<unsigned long long>(p),
                           static_cast<unsigned long long>(fmt.bytespersecond));
                const bool only_pack = p == 0 && k == e;
                const bool ok_payload = p == 0   ? (only_pack ? f.audio_bytes <= first_payload
                                                              : f.audio_bytes == first_payload)
                                        : k < e ? f.audio_bytes == payload
                                                : f.audio_bytes <= payload;
                if (!ok_payload)
                    report(checks, CHECK_STREAMS, "%s: %zu audio bytes where stream pack %llu holds %s",
                           where(f.audio_offset).c_str(),
                           f.audio_bytes, static_cast<unsigned long long>(p),
                           p == 0 ? (only_pack ? "at most the first pack's payload" : "the first pack's payload")
                                  : k < e ? "a full payload" : "at most a full payload");
                const int want_h = p == 0                      ? first_pack_lpcm_h(&af)
                                   : f.audio_bytes == payload ? ordinary_pack_lpcm_h(&af)
                                                              : LAST_LPCM_H;
                if (!(p == 0 && only_pack) && f.lpcm_header_length != want_h)
                    report(checks, CHECK_STREAMS, "%s: LPCM header length %d, expected %d",
                           where(f.lpcm_offset + LPCM_HEADER_LENGTH).c_str(),
                           f.lpcm_header_length, want_h);
                else {
                    size_t n = write_lpcm_header(expected, f.lpcm_header_length, &af, p, f.counter);
                    if (n >= LPCM_FIRST_ACCESS_UNIT + 2 &&
                        load_be16(expected + LPCM_FIRST_ACCESS_UNIT) != f.first_access_unit)
                        report(checks, CHECK_STREAMS, "%s: first access unit pointer %u, expected %u",
                               where(f.lpcm_offset + LPCM_FIRST_ACCESS_UNIT).c_str(), unsigned{f.first_access_unit},
                               unsigned{load_be16(expected + LPCM_FIRST_ACCESS_UNIT)});
                }
                if (p == 0) {
                    stream_audio = 0;
                    stream_broken = false;
                }
                stream_audio += f.audio_bytes;
                if (k == e && !stream_broken) {
                    const uint64_t unit = 2 * static_cast<uint64_t>(frame_bytes(af));  // two sample frames
                    if (stream_audio % unit != 0)
                        report(checks, CHECK_STREAMS,
                               "%s: the stream ends after %llu audio bytes, not a whole number of "
                               "%llu-byte pairs of frames", where(f.audio_offset).c_str(),
                               static_cast<unsigned long long>(stream_audio), static_cast<unsigned long long>(unit));
                    // The stream's frames against its tracks' PTS lengths: each
                    // length allows a range of frame counts, and each track may
                    // hold one frame more (completing a pair).
                    int64_t lo = 0, hi = 0;
                    for (size_t u = first; u <= last; ++u) {
                        const int64_t L = tracks[u].ptslength;
                        lo += frames_for_ptslength(L, fmt.samplerate, 1);
                        hi += ((L + 1) * fmt.samplerate - 1) / 90000 + 1;
                    }
                    const uint64_t frame_bytes = static_cast<uint64_t>(fmt.channels * fmt.bitspersample / 8);
                    const int64_t frames = static_cast<int64_t>(stream_audio / frame_bytes);
                    if (frames < lo || frames > hi)
                        report(checks, CHECK_STREAMS,
                               "%s: the stream ends after %lld sample frames; the PTS lengths of "
                               "its tracks in %s allow %lld to %lld", where(f.audio_offset + f.audio_bytes).c_str(),
                               static_cast<long long>(frames), group.ifo_name.c_str(), static_cast<long long>(lo),
                               static_cast<long long>(hi));
                }
                prev_counter = f.counter;
                prev_scr = f.scr;
            }
            feed_pass_on(feed, &batch);
        }
        if (more)
            feed_pass_on(feed, &batch);  // the group's end
    }
    feed_close(feed);
}

}  // namespace verifier
