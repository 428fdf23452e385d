/*
 * Rebuilds the layout of a DVD-Video directory from its IFO files and checks it against the file
 * sizes on hand and the audio zone's track lengths. read_video_zone walks the manager's title
 * table, loads each title's set through the caller's loader, and gives the files sector offsets
 * counted from the start of VIDEO_TS.IFO. compare_video_zone then works on the filled zone alone,
 * without loading the files again. Both return an empty string on success and otherwise the first
 * fault as text, so a caller must test the string before using the results.
 */
#include "video/video_ifo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/constants.h"
#include "common/report_text.h"
#include "ifo/ifo_reader.h"
#include "video/video_format.h"

namespace {

// VIDEO_TS.IFO (the video manager).
constexpr size_t VMG_LAST_SECTOR = 0x00C;      // of the manager's files
constexpr size_t VMG_IFO_LAST_SECTOR = 0x01C;
constexpr size_t VMG_MENU_VOB_SECTOR = 0x0C0;  // VIDEO_TS.VOB, 0 without menus that have video
constexpr size_t VMG_TITLE_TABLE = 0x0C4;      // sector of TT_SRPT
// A VTS_nn_0.IFO.
constexpr size_t VTS_LAST_SECTOR = 0x00C;
constexpr size_t VTS_IFO_LAST_SECTOR = 0x01C;
constexpr size_t VTS_MENU_VOB_SECTOR = 0x0C0;
constexpr size_t VTS_TITLE_VOB_SECTOR = 0x0C4;
constexpr size_t VTS_PGC_TABLE = 0x0CC;        // sector of VTS_PGCIT

// Two decimal digits packed in one byte, the tens in the high half: 0x59 gives 59.
int bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 0x0F);
}

std::string vts_name(int n, const char* tail)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "VTS_%02d_%s", n, tail);
    return buf;
}

bool fits(const ByteVector& f, size_t offset, size_t n)
{
    // Compares by subtraction after checking the offset, so a huge offset read from a damaged file
    // can not wrap around as offset + n could.
    return offset <= f.size() && n <= f.size() - offset;
}

// A file of `sectors` sectors; its size must agree.
std::string add_file(const std::map<std::string, uint64_t>& sizes, const std::string& name, int64_t offset,
                     int64_t sectors, VideoZone* zone)
{
    auto it = sizes.find(name);
    if (it == sizes.end())
        return name + " is missing";
    if (sectors >= 0 && it->second != static_cast<uint64_t>(sectors) * SECTOR_SIZE)
        return name + " holds " + std::to_string(it->second) + " bytes, the IFO gives it " +
               std::to_string(sectors * SECTOR_SIZE);
    zone->files.push_back({name, it->second, offset});
    return "";
}

}  // namespace

double video_title_seconds(const VideoTitle& title)
{
    const double frames = static_cast<double>(title.frames);
    return title.frame_rate == 30 ? frames * 1001.0 / 30000 : frames / 25.0;
}

// Nothing here clears the zone: titles and files are appended, so it must come in empty, and after
// a fault it still holds the entries placed before it.
std::string read_video_zone(const VideoFileLoader& load, const std::map<std::string, uint64_t>& sizes,
                            VideoZone* zone)
{
    ByteVector vmg;
    if (!load("VIDEO_TS.IFO", &vmg))
        return "VIDEO_TS.IFO is missing";
    // The 0x100 bytes checked here cover the fixed header fields read below, the last of which
    // ends at 0x0C8.
    if (!fits(vmg, 0, 0x100) || std::memcmp(vmg.data(), "DVDVIDEO-VMG", 12) != 0)
        return "VIDEO_TS.IFO is not a video manager (no DVDVIDEO-VMG)";
    const int64_t vmg_last = load_be32(&vmg[VMG_LAST_SECTOR]);
    // The field holds the number of the last sector, counted from 0, so the count is one more.
    const int64_t vmg_ifo = int64_t{load_be32(&vmg[VMG_IFO_LAST_SECTOR])} + 1;
    const int64_t menu = load_be32(&vmg[VMG_MENU_VOB_SECTOR]);
    std::string fault;
    if ((fault = add_file(sizes, "VIDEO_TS.IFO", 0, vmg_ifo, zone)) != "")
        return fault;
    // A manager whose menus hold commands only has no VIDEO_TS.VOB; its
    // sectors up to the backup are then padding of the mastering tool.
    if (menu != 0 && sizes.count("VIDEO_TS.VOB") &&
        (fault = add_file(sizes, "VIDEO_TS.VOB", menu, vmg_last + 1 - vmg_ifo - menu, zone)) != "")
        return fault;
    // The backup is as long as the IFO and ends at the manager's last sector. With a last sector
    // of 11 and an IFO of 4 sectors it starts at 8; a menu VOB starting at 4 then fills the 4
    // sectors between.
    if ((fault = add_file(sizes, "VIDEO_TS.BUP", vmg_last + 1 - vmg_ifo, vmg_ifo, zone)) != "")
        return fault;

    const size_t tt = size_t{load_be32(&vmg[VMG_TITLE_TABLE])} * SECTOR_SIZE;
    if (!fits(vmg, tt, 8))
        return "VIDEO_TS.IFO: the title table lies outside the file";
    const int ntitles = load_be16(&vmg[tt]);
    int last_vts = 0;
    for (int i = 0; i < ntitles; ++i) {
        // An 8-byte table header comes before the 12-byte entries, so title 2 begins 20 bytes into
        // the table.
        const size_t e = tt + 8 + 12 * static_cast<size_t>(i);
        if (!fits(vmg, e, 12))
            return "VIDEO_TS.IFO: title " + std::to_string(i + 1) + " lies outside the file";
        VideoTitle title;
        title.chapters = load_be16(&vmg[e + 2]);
        title.title_set = vmg[e + 6];
        // Where the title set begins, in sectors from VIDEO_TS.IFO; the set's own IFO counts from
        // this point, so it is added to each offset below.
        const int64_t start = load_be32(&vmg[e + 8]);
        const std::string ifo_name = vts_name(title.title_set, "0.IFO");
        ByteVector vts;
        if (!load(ifo_name, &vts))
            return ifo_name + " is missing";
        if (!fits(vts, 0, 0x100) || std::memcmp(vts.data(), "DVDVIDEO-VTS", 12) != 0)
            return ifo_name + " is not a title set (no DVDVIDEO-VTS)";
        const size_t pgcit = size_t{load_be32(&vts[VTS_PGC_TABLE])} * SECTOR_SIZE;
        if (!fits(vts, pgcit, 16))
            return ifo_name + ": the program chain table lies outside the file";
        // The chain's offset is counted in bytes from the start of the table, not in sectors. Only
        // the first chain is read, and it stands for the whole title.
        const size_t pgc = pgcit + load_be32(&vts[pgcit + 12]);
        if (!fits(vts, pgc, 8))
            return ifo_name + ": the first program chain lies outside the file";
        title.cells = vts[pgc + 3];
        const uint8_t fu = vts[pgc + 7];
        // The top two bits of the last time byte name the frame rate; other values leave 0, which
        // compare_video_zone refuses.
        title.frame_rate = (fu >> 6) == 3 ? 30 : (fu >> 6) == 1 ? 25 : 0;
        // Hours, minutes, seconds and frames are BCD bytes. A time of 0:03:20 with a last byte of
        // 0x52 means 25 frames per second and 12 frames: 200 * 25 + 12 = 5012.
        title.frames = ((int64_t{bcd(vts[pgc + 4])} * 60 + bcd(vts[pgc + 5])) * 60 + bcd(vts[pgc + 6])) *
                           title.frame_rate +
                       bcd(fu & 0x3F);
        zone->titles.push_back(title);
        // Several titles may share a title set, whose files must enter the list once. The title
        // itself is already recorded above.
        if (title.title_set <= last_vts)
            continue;  // a further title of a title set already placed
        last_vts = title.title_set;

        const int64_t vts_last = load_be32(&vts[VTS_LAST_SECTOR]);
        const int64_t vts_ifo = int64_t{load_be32(&vts[VTS_IFO_LAST_SECTOR])} + 1;
        const int64_t vts_menu = load_be32(&vts[VTS_MENU_VOB_SECTOR]);
        const int64_t vobs = load_be32(&vts[VTS_TITLE_VOB_SECTOR]);
        if ((fault = add_file(sizes, ifo_name, start, vts_ifo, zone)) != "")
            return fault;
        if (vts_menu != 0 && sizes.count(vts_name(title.title_set, "0.VOB")) &&
            (fault = add_file(sizes, vts_name(title.title_set, "0.VOB"), start + vts_menu, vobs - vts_menu, zone)) !=
                "")
            return fault;
        // The title VOBs fill the sectors up to the backup, in files of at
        // most 1 GiB.
        int64_t at = vobs;
        // The first sector of the set's backup, counted from the set's start like `at`.
        const int64_t end = vts_last + 1 - vts_ifo;
        for (int m = 1; m <= 9 && at < end; ++m) {
            const std::string name = vts_name(title.title_set, (std::to_string(m) + ".VOB").c_str());
            auto it = sizes.find(name);
            // Whole sectors are required because the next file's offset is found by dividing this
            // size by the sector size; a remainder would be lost from the sum.
            if (it == sizes.end() || it->second % SECTOR_SIZE != 0)
                return name + (it == sizes.end() ? " is missing" : " is not a whole number of sectors");
            zone->files.push_back({name, it->second, start + at});
            at += static_cast<int64_t>(it->second / SECTOR_SIZE);
        }
        // Catches both too few sectors after the last possible VOB and a last VOB that runs past
        // the backup's start.
        if (at != end)
            return vts_name(title.title_set, "n.VOB") + ": the title VOBs take " + std::to_string(at - vobs) +
                   " sectors, " + ifo_name + " gives them " + std::to_string(end - vobs);
        if ((fault = add_file(sizes, vts_name(title.title_set, "0.BUP"), start + end, vts_ifo, zone)) != "")
            return fault;
    }
    // The checks above start from the IFOs and so can not notice an extra file; this pass goes the
    // other way, from the directory to the list.
    for (const auto& [name, size] : sizes) {
        bool named = false;
        for (const VideoZoneFile& f : zone->files)
            named = named || f.name == name;
        if (!named)
            return name + " is not part of the video zone its IFOs describe";
    }
    return "";
}

std::string compare_video_zone(const VideoZone& zone, const std::vector<std::vector<uint64_t>>& track_ticks,
                               std::string* summary)
{
    char buf[320];
    if (zone.titles.size() != track_ticks.size()) {
        std::snprintf(buf, sizeof buf, "%zu titles in VIDEO_TS.IFO, the audio zone has %zu groups",
                      zone.titles.size(), track_ticks.size());
        return buf;
    }
    int chapters = 0;
    std::string lengths;
    for (size_t g = 0; g < zone.titles.size(); ++g) {
        const VideoTitle& t = zone.titles[g];
        if (t.frame_rate != 30 && t.frame_rate != 25) {
            std::snprintf(buf, sizeof buf, "title %zu: the playing time names no frame rate", g + 1);
            return buf;
        }
        // The frame at each track's start, as the authoring rounds it: a
        // track that covers no frame has no chapter of its own.
        const uint64_t ticks_per_frame_x1000 = t.frame_rate == 30 ? 3003000 : 3600000;
        std::vector<int64_t> starts = {0};
        uint64_t at = 0;
        for (const uint64_t ticks : track_ticks[g]) {
            // Summed in ticks and rounded only as a frame number, so rounding does not add up over
            // the tracks.
            at += ticks;
            starts.push_back(static_cast<int64_t>((at * 1000 + ticks_per_frame_x1000 / 2) / ticks_per_frame_x1000));
        }
        const std::vector<bool> own = tracks_with_chapters(starts);
        const int ntracks = static_cast<int>(track_ticks[g].size());
        const int expected = static_cast<int>(std::count(own.begin(), own.end(), true));
        if (t.title_set != static_cast<int>(g + 1) || t.chapters != expected || t.cells != expected) {
            std::string shorter;
            if (expected != ntracks)
                shorter = ", " + std::to_string(ntracks - expected) + " of them shorter than one video frame";
            std::snprintf(buf, sizeof buf,
                          "title %zu: title set %d with %d chapters and %d cells, group %zu has %d tracks%s", g + 1,
                          t.title_set, t.chapters, t.cells, g + 1, ntracks, shorter.c_str());
            return buf;
        }
        const double video = video_title_seconds(t);
        const double audio = static_cast<double>(at) / 90000.0;
        const double frame = t.frame_rate == 30 ? 1001.0 / 30000 : 1.0 / 25;
        // The small extra term keeps a difference of exactly one frame from failing through
        // floating-point rounding.
        if (video - audio > frame + 1e-9 || audio - video > frame + 1e-9) {
            std::snprintf(buf, sizeof buf, "title %zu lasts %.3f s (%lld frames), group %zu %.3f s", g + 1, video,
                          static_cast<long long>(t.frames), g + 1, audio);
            return buf;
        }
        chapters += t.chapters;
        // playing_time_text gets 90 kHz ticks here, so seconds are scaled and rounded to the
        // nearest tick.
        lengths += (g ? ", " : "") + playing_time_text(static_cast<int64_t>(video * 90000 + 0.5));
    }
    std::snprintf(buf, sizeof buf, "(%zu title%s, %d chapter%s, %s; %s)", zone.titles.size(),
                  zone.titles.size() == 1 ? "" : "s", chapters, chapters == 1 ? "" : "s",
                  zone.titles.empty() ? "" : zone.titles[0].frame_rate == 30 ? "NTSC" : "PAL", lengths.c_str());
    *summary = buf;
    return "";
}

bool read_video_ifo_file(const std::string& path, std::vector<uint8_t>* data)
{
    uint64_t size = 0;
    // The reported size is tested as well, so a file of exactly the limit passes and a longer one
    // is refused.
    return read_file_head(path, MAX_VIDEO_IFO_BYTES, data, &size) && size <= MAX_VIDEO_IFO_BYTES;
}
