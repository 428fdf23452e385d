#include "cli/verify_checks.h"

#include <algorithm>

#include "aob/audio_pack.h"
#include "common/constants.h"
#include "ifo/ifo_layout.h"

namespace verifier {

namespace {

// The sector of the pack that holds stream byte b (b below the stream's size).
int64_t pack_holding(const StreamPacks& s, uint64_t b)
{
    const auto at = std::upper_bound(s.before.begin(), s.before.end(), b);
    return s.first + (at - s.before.begin()) - 1;
}

std::string alternatives(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::string text;
    for (size_t i = 0; i < v.size(); ++i)
        text += (i == 0 ? "" : " or ") + std::to_string(v[i]);
    return text;
}

}  // namespace

FrameCounts stored_frame_counts(const TrackInfo& t, int64_t exact)
{
    const bool padded = (t.bitspersample == 24 && t.channels == 2) || t.channels > 2;
    const int64_t unit = t.bitspersample == 24 || t.channels > 2 ? 2 : 1;
    auto up = [&](int64_t n) { return (n + unit - 1) / unit * unit; };
    if (exact >= 0)
        return {up(exact), up(exact), unit};
    const int64_t r = t.samplerate > 0 ? t.samplerate : 1;
    const int64_t lo = (t.ptslength * r + 89999) / 90000;
    const int64_t hi = std::max(lo, ((t.ptslength + 1) * r + 89999) / 90000 - 1);
    FrameCounts c{up(lo), up(hi), unit};
    if (padded)
        c.hi = std::max(c.lo, hi - hi % 2);
    return c;
}

namespace {

// One stream's tracks against where their audio lies in its packs. A
// track's last sector is the pack that holds its last audio byte. A track
// that starts a stream starts at its first pack; any other starts at the
// pack after the previous track's last, unless all of its audio lies in
// that pack, which is then its first and its last. Its first PTS is the
// stream position of the pack at its first sector. Where a track's frame
// count is known only up to its PTS length, every count is tried; the
// counts that fit each field are kept for the next. False after a report.
bool judge_stream(const Group& group, const TrackInfo* tracks, const int64_t* exact, size_t first, size_t last,
                  const StreamPacks& stream, Checks* checks)
{
    const TrackInfo fmt = format_track(tracks[first]);
    const uint64_t frame = static_cast<uint64_t>(fmt.channels * fmt.bitspersample / 8);
    const uint64_t total = stream.before.back();
    struct Place {
        uint64_t end;  // stream byte after the track's audio
        int64_t first, last, pts;
    };
    std::vector<uint64_t> starts = {0};
    for (size_t u = first; u <= last; ++u) {
        const AtsTrack& at = group.ats.tracks[u];
        const FrameCounts c = stored_frame_counts(tracks[u], exact[u]);
        std::vector<Place> places, at_end;
        for (uint64_t t0 : starts) {
            for (int64_t n = c.lo; n <= c.hi; n += c.step) {
                const uint64_t t1 = t0 + static_cast<uint64_t>(n) * frame;
                if (t1 == t0 || t1 > total)
                    continue;
                Place p{t1, stream.first, pack_holding(stream, t1 - 1), 0};
                if (u > first) {
                    const int64_t previous = pack_holding(stream, t0 - 1);
                    p.first = p.last == previous ? previous : previous + 1;
                }
                const uint64_t bytes = stream.before[static_cast<size_t>(p.first - stream.first)];
                p.pts = static_cast<int64_t>((static_cast<uint64_t>(STREAM_FIRST_PTS) + bytes * 90000 / fmt.bytespersecond) & 0xFFFFFFFF);
                places.push_back(p);
                // The stream's last track ends with the stream, or one frame
                // before it where 16-bit mono or stereo repeats its last frame.
                if (t1 == total || (fmt.bitspersample == 16 && fmt.channels <= 2 && t1 + frame == total))
                    at_end.push_back(p);
            }
        }
        if (u == last && !at_end.empty())
            places = at_end;
        if (places.empty()) {
            report(checks, CHECK_SECTORS,
                   "%s at offset %zu: track %zu needs %lld frames (%s), more than the %llu audio bytes left in its "
                   "stream",
                   group.ifo_name.c_str(), at.track_entry + ats_layout::TE_LENGTH, u + 1, static_cast<long long>(c.lo),
                   exact[u] >= 0 ? "its input's" : "its PTS length", static_cast<unsigned long long>(total - starts.front()));
            return false;
        }
        struct Field {
            const char* says;
            size_t offset;
            int64_t found;
            int64_t Place::*value;
        } fields[] = {
            {"starts at sector", at.sector_entry + ats_layout::SE_FIRST_SECTOR, at.firstsector, &Place::first},
            {"ends at sector", at.sector_entry + ats_layout::SE_LAST_SECTOR, at.lastsector, &Place::last},
            {"has first PTS", at.track_entry + ats_layout::TE_FIRST_PTS, at.firstpts, &Place::pts},
        };
        for (const Field& f : fields) {
            std::vector<Place> fit;
            std::vector<int64_t> expected;
            for (const Place& p : places) {
                expected.push_back(p.*f.value);
                if (p.*f.value == f.found)
                    fit.push_back(p);
            }
            if (fit.empty()) {
                report(checks, CHECK_SECTORS, "%s at offset %zu: track %zu %s %lld, expected %s",
                       group.ifo_name.c_str(), f.offset, u + 1, f.says, static_cast<long long>(f.found),
                       alternatives(expected).c_str());
                return false;
            }
            places = fit;
        }
        starts.clear();
        for (const Place& p : places)
            starts.push_back(p.end);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    return true;
}

}  // namespace

void check_sectors(const Disc& disc, const std::vector<GroupPacks>& measured, Checks* checks)
{
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable || group_is_mlp(group))
            continue;
        const std::vector<AtsTrack>& tracks = group.ats.tracks;
        const GroupPacks& packs = measured[g];
        // Every pack lies in a track's range, but the pack that only pads
        // the end of a stream whose last track ended with a full pack.
        const int64_t covered = tracks.empty() ? 0 : int64_t{tracks.back().lastsector} + 1;
        const bool padding_after = packs.readable && !packs.streams.empty() && covered + 1 == group.packs &&
                                   packs.streams.back().before.size() >= 2 &&
                                   packs.streams.back().before.end()[-1] == packs.streams.back().before.end()[-2];
        if (covered != group.packs && !padding_after) {
            report(checks, CHECK_SECTORS,
                   "%s at offset %zu: the tracks cover sectors 0 to %lld, the audio objects hold %lld packs",
                   group.ifo_name.c_str(), tracks.empty() ? 0 : tracks.back().sector_entry + 8,
                   static_cast<long long>(covered - 1), static_cast<long long>(group.packs));
            continue;
        }
        if (!packs.readable || tracks.empty())
            continue;  // the pack check reports what could not be read
        const size_t ntitles = static_cast<size_t>(tracks.back().title) + 1;
        if (packs.streams.size() != ntitles) {
            report(checks, CHECK_SECTORS, "%s: the audio objects hold %zu streams, the title set %zu titles",
                   group.ifo_name.c_str(), packs.streams.size(), ntitles);
            continue;
        }
        const TrackInfo* info = group_tracks(disc.table.get(), static_cast<int>(g));
        const int64_t* exact = &disc.exact_frames[MAX_TRACKS * g];
        for (size_t first = 0, title = 0; first < tracks.size(); ++title) {
            size_t last = first;
            while (last + 1 < tracks.size() && tracks[last + 1].title == tracks[first].title)
                ++last;
            if (!judge_stream(group, info, exact, first, last, packs.streams[title], checks))
                break;
            first = last + 1;
        }
    }
}

}  // namespace verifier
