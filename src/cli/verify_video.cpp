/*
 * Lists the video zone's files with their sizes, from a folder or from a disc image, has the zone
 * read through a loader, and compares it with the tick lengths of the groups' tracks. An empty
 * src.dir means an image, both for the listing and inside the loader.
 */
#include "cli/verify_checks.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "video/video_ifo.h"
#include "common/file_set.h"

namespace verifier {

// The video zone beside AUDIO_TS, when VIDEO_TS holds files: its titles,
// chapters and playing times against the groups.
bool check_video(const Disc& disc, Checks* checks)
{
    const SetSource& src = disc.files;
    // Cuts the closing AUDIO_TS off the path, so dir must end in exactly that name, with no slash
    // after it.
    const std::string video_ts =
        src.dir.empty() ? "" : src.dir.substr(0, src.dir.size() - std::strlen("AUDIO_TS")) + "VIDEO_TS";
    std::map<std::string, uint64_t> sizes;
    if (src.dir.empty()) {
        for (const ImageEntry& e : src.entries)
            if (!e.directory && e.path.compare(0, 9, "VIDEO_TS/") == 0 && is_video_zone_file(e.path.c_str() + 9))
                sizes[e.path.substr(9)] = e.size;
    } else {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(video_ts, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && is_video_zone_file(it->path().filename().c_str()))
                sizes[it->path().filename().string()] = it->file_size(ec);
    }
    if (sizes.empty())  // no video zone; other files get their warning
        return false;
    const VideoFileLoader load = [&](const std::string& name, ByteVector* data) {
        if (!src.dir.empty())
            return read_video_ifo_file(video_ts + "/" + name, data);
        const ImageEntry* e = find_image_entry(src.entries, "VIDEO_TS/" + name);
        std::string error;
        return e && read_image_entry(src.image, *e, MAX_VIDEO_IFO_BYTES, data, &error);
    };
    VideoZone zone;
    std::string fault = read_video_zone(load, sizes, &zone);
    std::vector<std::vector<uint64_t>> ticks;
    // A group without tracks still gets its empty list, so list g stays that of group g.
    for (const Group& g : disc.groups) {
        ticks.emplace_back();
        for (const AtsTrack& t : g.ats.tracks)
            ticks.back().push_back(t.ptslength);
    }
    // A zone that gave a fault on reading is not compared; that fault is the one reported.
    if (fault.empty())
        fault = compare_video_zone(zone, ticks, &checks->note[CHECK_VIDEO]);
    if (!fault.empty())
        report(checks, CHECK_VIDEO, "VIDEO_TS: %s", fault.c_str());
    // True means a video zone was found, even after a report.
    return true;
}

}  // namespace verifier
