/*
 * Runs the IFO-driven walk of read_video_zone over two sources, a directory before mastering and
 * the finished image after it. Each caller supplies a map of file sizes and a loader that fetches
 * an IFO by name; the walk returns the files with their sector offsets. The directory's list sets
 * the order of the sort lines, and the image's list is compared with the sectors where the files
 * really lie. Directory faults end the run, while image faults are returned as text.
 */
#include "video/video_master.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "common/constants.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "ifo/ifo_reader.h"

namespace fs = std::filesystem;

namespace {

std::string row(const std::string& name, long long iso, long long udf, long long sectors, long long implied)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-14s %10lld %10lld %10lld %10lld\n", name.c_str(), iso, udf, sectors, implied);
    return buf;
}

long long first_sector(const ImageEntry* e)
{
    // A missing entry is -1, not the unsigned -1 the sector type would make of it.
    return e && !e->extents.empty() ? static_cast<long long>(e->extents[0].sector) : -1LL;
}

}  // namespace

bool load_video_zone_dir(const std::string& dir, VideoZone* zone)
{
    const std::string video_ts = dir + "/VIDEO_TS";
    std::map<std::string, uint64_t> sizes;
    std::error_code ec;
    // An error while opening or stepping ends the loop and is reported below, so an absent
    // VIDEO_TS ends the run, whereas an empty one returns false.
    for (fs::directory_iterator it(video_ts, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file())
            fatal("%s/%s is not a regular file: not part of a video zone\n", video_ts.c_str(), name.c_str());
        sizes[name] = it->file_size();
    }
    if (ec)
        fatal("Can not read %s: %s\n", video_ts.c_str(), ec.message().c_str());
    if (sizes.empty())
        return false;
    if (!sizes.count("VIDEO_TS.IFO"))
        fatal("%s holds files but no VIDEO_TS.IFO: not a DVD-Video zone\n", video_ts.c_str());
    const VideoFileLoader load = [&](const std::string& name, ByteVector* data) {
        return sizes.count(name) && read_video_ifo_file(video_ts + "/" + name, data);
    };
    const std::string fault = read_video_zone(load, sizes, zone);
    if (!fault.empty())
        fatal("%s: %s\n", video_ts.c_str(), fault.c_str());
    return true;
}

std::string video_sort_lines(const std::string& dir, const VideoZone& zone)
{
    std::string text;
    const size_t n = zone.files.size();
    // genisoimage places higher weights first, so three files get 3, 2, 1 and keep their disc
    // order.
    for (size_t i = 0; i < n; ++i)
        text += dir + "/VIDEO_TS/" + zone.files[i].name + " " + std::to_string(n - i) + "\n";
    return text;
}

std::string check_video_zone_image(const ImageSource* image, const std::vector<ImageEntry>& iso,
                                   const std::vector<ImageEntry>& udf, std::vector<std::string>* rows,
                                   uint64_t* bytes)
{
    std::map<std::string, uint64_t> sizes;
    // Sizes come from the ISO 9660 side; the UDF side is compared with them later.
    for (const ImageEntry& e : iso)
        if (!e.directory && e.path.compare(0, 9, "VIDEO_TS/") == 0)
            sizes[e.path.substr(9)] = e.size;
    // Receives the reader's message when an entry is found but can not be read. The walk would
    // call such an IFO missing, so this text takes precedence over its fault.
    std::string error;
    const VideoFileLoader load = [&](const std::string& name, ByteVector* data) {
        const ImageEntry* e = find_image_entry(iso, "VIDEO_TS/" + name);
        return e && read_image_entry(image, *e, MAX_VIDEO_IFO_BYTES, data, &error);
    };
    VideoZone zone;
    std::string fault = read_video_zone(load, sizes, &zone);
    if (!fault.empty())
        return image->path + ":VIDEO_TS: " + (error.empty() ? fault : error);
    const long long base = first_sector(find_image_entry(iso, "VIDEO_TS/VIDEO_TS.IFO"));
    std::string mismatch;
    for (const VideoZoneFile& f : zone.files) {
        const std::string path = "VIDEO_TS/" + f.name;
        const ImageEntry* a = find_image_entry(iso, path);
        const ImageEntry* b = find_image_entry(udf, path);
        const long long implied = base + f.offset;
        // Rounded up: a last sector that is only partly filled still counts.
        const long long sectors = static_cast<long long>((f.bytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
        rows->push_back(row(f.name, first_sector(a), first_sector(b), sectors, implied));
        *bytes += f.bytes;
        // Only the first mismatch is kept, but the loop goes on so that `rows` and `bytes` cover
        // all files.
        if (!mismatch.empty())
            continue;
        if (!b)
            mismatch = path + " is missing on the UDF side of the image";
        else if (b->size != f.bytes)
            mismatch = path + " holds " + std::to_string(b->size) + " bytes on the UDF side, " +
                       std::to_string(f.bytes) + " on the ISO 9660 side";
        else if (first_sector(a) != implied || first_sector(b) != implied)
            mismatch = path + " lies at ISO 9660 sector " + std::to_string(first_sector(a)) + " and UDF sector " +
                       std::to_string(first_sector(b)) + ", the IFOs imply " + std::to_string(implied);
    }
    return mismatch;
}
