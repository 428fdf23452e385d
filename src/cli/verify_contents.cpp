/*
 * Prints the contents list of a set that has been read: one line for the whole disc, then for each
 * group its packs, titles and tracks. Times and sectors come from the group's parsed ATS info,
 * sample formats from the disc's track table, so both are indexed by the same track number. It
 * only reads the disc and records no faults.
 */
#include "cli/verify_checks.h"

#include "common/report_text.h"

namespace verifier {


void print_contents(const Disc& disc, const VerifyOptions& options, std::FILE* out)
{
    int ntracks = 0;
    for (const Group& g : disc.groups)
        ntracks += static_cast<int>(g.ats.tracks.size());
    std::fprintf(out, "%s: %zu title set%s, %d track%s\n", options.dir.c_str(), disc.groups.size(),
                 disc.groups.size() == 1 ? "" : "s", ntracks, ntracks == 1 ? "" : "s");
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        std::fprintf(out, "Group %d: %lld packs in %zu audio object file%s\n", group.number,
                     static_cast<long long>(group.packs), group.aobs.size(), group.aobs.size() == 1 ? "" : "s");
        // A group whose table could not be read keeps its line with the pack count, but its tracks
        // are not looked up.
        if (!group.usable) {
            std::fprintf(out, "  (%s could not be read)\n", group.ifo_name.c_str());
            continue;
        }
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        int title = -1;
        for (size_t t = 0; t < group.ats.tracks.size(); ++t) {
            const AtsTrack& a = group.ats.tracks[t];
            // A change of title prints the title's own line first, so its tracks are summed in a
            // pass of their own. Starting from -1 makes title 0 print too.
            if (a.title != title) {
                title = a.title;
                int n = 0;
                uint64_t length = 0;
                for (const AtsTrack& b : group.ats.tracks)
                    if (b.title == title) {
                        ++n;
                        length += b.ptslength;
                    }
                std::fprintf(out, "  Title %d: %d track%s, %s\n", title + 1, n, n == 1 ? "" : "s",
                             playing_time_text(static_cast<int64_t>(length)).c_str());
            }
            const std::string layout = tracks[t].channels == 1   ? "mono  "
                                       : tracks[t].channels == 2 ? "stereo"
                                                                 : layout_name(tracks[t].channelassignment);
            std::fprintf(out, "    Track %02zu  %2d-bit %6d Hz %s  %s  sectors %u-%u  first PTS %u\n", t + 1,
                         tracks[t].bitspersample, tracks[t].samplerate, layout.c_str(),
                         playing_time_text(a.ptslength).c_str(), a.firstsector, a.lastsector, a.firstpts);
        }
    }
    std::fprintf(out, "\n");
}

}  // namespace verifier
