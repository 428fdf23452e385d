#include "cli/verify.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "aob/aob_reader.h"
#include "aob/audio_pack.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "common/track_table.h"
#include "common/audio_codes.h"
#include "common/bytes.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_reader.h"
#include "ifo/sapp_ifo.h"
#include "ifo/titles.h"
#include "image/image_reader.h"
#include "video/video_ifo.h"
#include "video/video_zone.h"

namespace {

constexpr const char* USAGE =
    "USAGE: quorvel-verify DIR|IMAGE.iso [--against FILE ...] [--extract OUTDIR]\n"
    "  DIR                 the output directory of quorvel (holding AUDIO_TS)\n"
    "  IMAGE.iso           or a disc image made from it (its files read from the UDF side)\n"
    "  --against FILE ...  compare every track with its input file, in command-line order\n"
    "  --extract OUTDIR    write every track as OUTDIR/gG_tTT.wav\n"
    "  --help              this text\n"
    "  --version           the version line\n";

// ---------------------------------------------------------------------------
// Check groups: each keeps only its first fault.

enum CheckId {
    CHECK_SIZES,
    CHECK_PACKS,
    CHECK_STREAMS,
    CHECK_CODES,
    CHECK_SECTORS,
    CHECK_ATS,
    CHECK_AMG,
    CHECK_SAPP,
    CHECK_BACKUPS,
    CHECK_ISO9660,  // images only
    CHECK_PLACEMENT,  // images only
    CHECK_AUDIO,
    CHECK_VIDEO,  // discs with a video zone only
    CHECK_COUNT
};

const char* const CHECK_NAMES[CHECK_COUNT] = {
    "file sizes",          "pack structure",      "streams and timestamps", "LPCM formats",
    "sector ranges",       "title sets",          "AUDIO_TS.IFO",           "AUDIO_PP.IFO",
    "backups",             "ISO 9660 side",       "files on the disc",      "audio against inputs",
    "video zone",
};

struct Checks {
    std::string fault[CHECK_COUNT];
    bool run[CHECK_COUNT] = {};
    std::string note[CHECK_COUNT];  // printed after "OK"
};

void __attribute__((format(printf, 3, 4))) report(Checks* checks, CheckId id, const char* fmt, ...)
{
    if (!checks->fault[id].empty())
        return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    checks->fault[id] = buf;
}

// ---------------------------------------------------------------------------
// Where the files of AUDIO_TS come from: a directory, or the UDF file system
// of a disc image (the side players read). Everything after reading them is
// the same for both.

struct FileSource {
    std::string dir;  // DIR/AUDIO_TS; empty for an image
    ImageSource image;
    std::vector<ImageEntry> entries;  // the image's UDF tree
};

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const ImageEntry* image_file(const FileSource& src, const std::string& name)
{
    const ImageEntry* e = find_image_entry(src.entries, "AUDIO_TS/" + name);
    return e && !e->directory ? e : nullptr;
}

// For messages: "DIR/AUDIO_TS/NAME" or "AUDIO_TS/NAME in IMAGE".
std::string source_path(const FileSource& src, const std::string& name)
{
    return src.dir.empty() ? "AUDIO_TS/" + name + " in " + src.image.path : src.dir + "/" + name;
}

bool source_has(const FileSource& src, const std::string& name)
{
    return src.dir.empty() ? image_file(src, name) != nullptr : is_file(src.dir + "/" + name);
}

// The names in AUDIO_TS or VIDEO_TS (`zone`), sorted.
std::vector<std::string> source_names(const FileSource& src, const std::string& zone)
{
    std::vector<std::string> names;
    if (src.dir.empty()) {
        for (const ImageEntry& e : src.entries)
            if (e.path.rfind(zone + "/", 0) == 0 && e.path.find('/', zone.size() + 1) == std::string::npos)
                names.push_back(e.path.substr(zone.size() + 1));
    } else {
        std::error_code ec;
        const std::filesystem::path top = std::filesystem::path(src.dir).parent_path() / zone;
        for (std::filesystem::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A navigation file, as much of it as its format allows (a larger file
// fails the size check, which `size`, the whole file's, is for); false when
// it is missing or cannot be read.
bool source_read(const FileSource& src, const std::string& name, ByteVector* out, uint64_t* size)
{
    const size_t limit = navigation_file_size(name);
    if (!src.dir.empty())
        return read_file_head(src.dir + "/" + name, limit, out, size);
    const ImageEntry* e = image_file(src, name);
    if (!e)
        return false;
    *size = e->size;
    ImageEntry head = *e;
    head.size = std::min<uint64_t>(e->size, limit);
    std::string error;
    if (!read_image_entry(&src.image, head, limit, out, &error))
        fatal("%s\n", error.c_str());
    return true;
}

// The audio objects of a group. In an image each is read in place, from the
// one extent that holds it.
std::vector<AobFileInfo> source_aobs(const FileSource& src, int group)
{
    if (!src.dir.empty())
        return find_aob_files(src.dir, group);
    std::vector<AobFileInfo> files;
    for (int m = 1;; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "ATS_%02d_%d.AOB", group, m);
        const ImageEntry* e = image_file(src, name);
        if (!e)
            break;
        if (e->size > 0 && (e->extents.size() != 1 || !e->embedded.empty()))
            fatal("%s is not stored in one extent\n", source_path(src, name).c_str());
        AobFileInfo f;
        f.name = name;
        f.path = src.image.path;
        f.size = static_cast<int64_t>(e->size);
        if (e->size > 0) {
            const ImageExtent& x = e->extents[0];
            f.base = int64_t{x.sector} * IMAGE_SECTOR_SIZE;
            if (x.bytes < e->size || e->size > src.image.size || static_cast<uint64_t>(f.base) > src.image.size - e->size)
                fatal("%s lies past the end of the image\n", source_path(src, name).c_str());
        }
        files.push_back(f);
    }
    return files;
}

// Opens DIR/AUDIO_TS, or the AUDIO_TS directory of an image; false after an
// "ERR: " line.
bool open_source(FileSource* src, const std::string& path)
{
    if (!is_file(path)) {
        src->dir = path + "/AUDIO_TS";
        if (!is_directory(src->dir)) {
            msg_error("%s is not a directory\n", src->dir.c_str());
            return false;
        }
        return true;
    }
    std::string error;
    if (!image_open(&src->image, path, &error) || !read_udf_tree(&src->image, &src->entries, &error)) {
        msg_error("%s\n", error.c_str());
        return false;
    }
    const ImageEntry* at = find_image_entry(src->entries, "AUDIO_TS");
    if (!at || !at->directory) {
        msg_error("%s has no AUDIO_TS directory on its UDF side\n", path.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The file set as read.

struct Group {
    int number = 0;  // from 1
    std::string ifo_name, bup_name;
    ByteVector ifo, bup;
    uint64_t ifo_size = 0, bup_size = 0;  // the files' sizes (ifo and bup hold at most 6144 bytes)
    bool have_ifo = false;
    AtsInfo ats;
    bool usable = false;  // the track table of the group could be read
    std::vector<AobFileInfo> aobs;
    int64_t packs = 0;  // whole packs in the audio objects
};

struct Disc {
    FileSource files;
    ByteVector amg, amg_bup, sapp;
    uint64_t amg_size = 0, amg_bup_size = 0, sapp_size = 0;  // the files' sizes
    bool have_amg_bup = false, have_sapp = false;
    AmgInfo amginfo;
    bool amg_parsed = false;
    std::vector<Group> groups;
    bool all_usable = true;
    std::unique_ptr<TrackTable> table = std::make_unique<TrackTable>();
    int32_t ats_ifo_sectors[MAX_GROUPS] = {};
    // With --against: the frames of each track's input, laid out as the
    // track table (-1 where unknown, or where the input's format differs).
    std::vector<int64_t> exact_frames = std::vector<int64_t>(MAX_GROUPS * MAX_TRACKS, -1);
    std::vector<TrackInfo> inputs;  // the inputs, probed, in command-line order
};

std::string ats_name(int group, const char* ext)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "ATS_%02d_0.%s", group, ext);
    return buf;
}

// First offset at which two files differ, or -1 when they are equal
// (a shorter file differs at its end).
int64_t first_difference(const ByteVector& a, const ByteVector& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

// The first `size` bytes of a file, zero-extended: what the parsers and the
// comparisons take (bytes beyond the format's size fail the size check).
ByteVector zero_extended(const ByteVector& file, size_t size)
{
    ByteVector v = file;
    v.resize(size, 0);
    return v;
}

// A TrackInfo carrying a format and what the pack formulas derive from it.
TrackInfo format_track(const TrackInfo& t)
{
    TrackInfo f{};
    f.filename = "";
    f.bitspersample = t.bitspersample;
    f.channels = t.channels;
    f.samplerate = t.samplerate;
    f.channelassignment = t.channelassignment;
    compute_track_params(&f);
    return f;
}


// ---------------------------------------------------------------------------
// Where each track's audio lies, judged from the packs themselves: a track
// takes its frames' bytes of its stream, and the payloads the packs really
// carry say which pack holds a given byte of the stream.

// The frame counts a track may hold as stored: with its input at hand,
// exactly the input's; otherwise every count whose duration truncates to its
// PTS length (more than one at 96 kHz and above). 24-bit audio and audio of
// 3 to 6 channels are stored in pairs of frames, counted from the track's
// first frame, so an odd count takes one frame more; 24-bit stereo and 3 to 6
// channels count one more frame in their PTS length too, so only even counts
// fit them.
struct FrameCounts {
    int64_t lo = 0, hi = 0, step = 1;
};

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

// The packs of one stream as read: where it starts, and the audio bytes of
// the stream before each of its packs (then the whole stream's).
struct StreamPacks {
    int64_t first = 0;  // group-relative sector of its first pack
    std::vector<uint64_t> before;
};

struct GroupPacks {
    bool readable = true;  // every pack parsed, and the first one starts a stream
    std::vector<StreamPacks> streams;
};

// The sector of the pack that holds stream byte b (b below the stream's size).
int64_t pack_holding(const StreamPacks& s, uint64_t b)
{
    const auto at = std::upper_bound(s.before.begin(), s.before.end(), b);
    return s.first + (at - s.before.begin()) - 1;
}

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

std::string alternatives(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::string text;
    for (size_t i = 0; i < v.size(); ++i)
        text += (i == 0 ? "" : " or ") + std::to_string(v[i]);
    return text;
}

// ---------------------------------------------------------------------------
// Reading the set.

void read_disc(Disc* disc, Checks* checks)
{
    const FileSource& src = disc->files;
    ReadFault fault;
    disc->amg_parsed = parse_amg_ifo(zero_extended(disc->amg, AMG_IFO_SIZE), &disc->amginfo, &fault);
    if (!disc->amg_parsed)
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset %zu: %s", fault.offset, fault.what.c_str());
    disc->have_amg_bup = source_read(src, "AUDIO_TS.BUP", &disc->amg_bup, &disc->amg_bup_size);
    disc->have_sapp = source_read(src, "AUDIO_PP.IFO", &disc->sapp, &disc->sapp_size);

    int ngroups = disc->amginfo.ngroups;
    if (!disc->amg_parsed) {
        ngroups = 0;
        while (ngroups < MAX_GROUPS && source_has(src, ats_name(ngroups + 1, "IFO")))
            ++ngroups;
    } else if (ngroups < MAX_GROUPS && source_has(src, ats_name(ngroups + 1, "IFO"))) {
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset 62: %d title sets, but %s exists", ngroups,
               ats_name(ngroups + 1, "IFO").c_str());
    }

    for (int g = 1; g <= ngroups; ++g) {
        Group group;
        group.number = g;
        group.ifo_name = ats_name(g, "IFO");
        group.bup_name = ats_name(g, "BUP");
        group.have_ifo = source_read(src, group.ifo_name, &group.ifo, &group.ifo_size);
        if (!source_read(src, group.bup_name, &group.bup, &group.bup_size))
            report(checks, CHECK_BACKUPS, "%s is missing", group.bup_name.c_str());
        group.aobs = source_aobs(src, g);
        for (const AobFileInfo& f : group.aobs)
            group.packs += f.size / SECTOR_SIZE;
        if (!group.have_ifo) {
            report(checks, CHECK_SIZES, "%s is missing", group.ifo_name.c_str());
        } else if (!parse_ats_ifo(zero_extended(group.ifo, ATS_IFO_SIZE), &group.ats, &fault)) {
            report(checks, CHECK_ATS, "%s at offset %zu: %s", group.ifo_name.c_str(), fault.offset,
                   fault.what.c_str());
        } else {
            group.usable = true;
        }
        if (group.aobs.empty())
            report(checks, CHECK_SIZES, "ATS_%02d_1.AOB is missing", g);
        disc->groups.push_back(std::move(group));
    }

    TrackTable* table = disc->table.get();
    table->ngroups = ngroups;
    for (int g = 0; g < ngroups; ++g) {
        const Group& group = disc->groups[static_cast<size_t>(g)];
        if (!group.usable) {
            disc->all_usable = false;
            continue;
        }
        table->ntracks[g] = static_cast<int32_t>(group.ats.tracks.size());
        ats_tracks_to_table(group.ats, group_tracks(table, g));
        disc->ats_ifo_sectors[g] = static_cast<int32_t>(group.ats.ifo_sectors);
    }
}

// ---------------------------------------------------------------------------
// The checks of the navigation files and sizes.

void check_sizes(const Disc& disc, Checks* checks)
{
    struct Expect {
        std::string name;
        uint64_t bytes;
        bool present;
    };
    std::vector<Expect> files = {
        {"AUDIO_TS.IFO", disc.amg_size, true},
        {"AUDIO_TS.BUP", disc.amg_bup_size, disc.have_amg_bup},
        {"AUDIO_PP.IFO", disc.sapp_size, disc.have_sapp},
    };
    for (const Group& g : disc.groups) {
        files.push_back({g.ifo_name, g.ifo_size, g.have_ifo});
        files.push_back({g.bup_name, g.bup_size, !g.bup.empty()});
    }
    for (const Expect& e : files) {
        const size_t size = navigation_file_size(e.name);
        if (!e.present)
            report(checks, CHECK_SIZES, "%s is missing", e.name.c_str());
        else if (e.bytes != size)
            report(checks, CHECK_SIZES, "%s is %llu bytes, expected %zu", e.name.c_str(),
                   static_cast<unsigned long long>(e.bytes), size);
    }
    // Every file of AUDIO_TS is one the navigation files name.
    std::set<std::string> named = {"AUDIO_TS.IFO", "AUDIO_TS.BUP", "AUDIO_PP.IFO"};
    for (const Group& g : disc.groups) {
        named.insert({g.ifo_name, g.bup_name});
        for (const AobFileInfo& f : g.aobs)
            named.insert(f.name);
    }
    for (const std::string& name : source_names(disc.files, "AUDIO_TS"))
        if (!named.count(name))
            report(checks, CHECK_SIZES, "%s is not a file of the set the navigation files describe",
                   source_path(disc.files, name).c_str());
    const int64_t full_file = int64_t{AOB_PACKS_PER_FILE} * SECTOR_SIZE;
    for (const Group& g : disc.groups) {
        for (size_t i = 0; i < g.aobs.size(); ++i) {
            const AobFileInfo& f = g.aobs[i];
            if (f.size % SECTOR_SIZE != 0)
                report(checks, CHECK_SIZES, "%s at offset %lld: %lld bytes, not a whole number of 2048-byte packs",
                       f.name.c_str(), static_cast<long long>(f.size - f.size % SECTOR_SIZE),
                       static_cast<long long>(f.size));
            else if (i + 1 < g.aobs.size() && f.size != full_file)
                report(checks, CHECK_SIZES, "%s is %lld bytes; every audio object but the last holds %lld",
                       f.name.c_str(), static_cast<long long>(f.size), static_cast<long long>(full_file));
            else if (f.size == 0)
                report(checks, CHECK_SIZES, "%s is empty", f.name.c_str());
        }
    }
}

void check_backups(const Disc& disc, Checks* checks)
{
    auto compare = [&](const std::string& ifo, const ByteVector& a, const std::string& bup, const ByteVector& b) {
        int64_t d = first_difference(a, b);
        if (d >= 0)
            report(checks, CHECK_BACKUPS, "%s at offset %lld differs from %s", bup.c_str(),
                   static_cast<long long>(d), ifo.c_str());
    };
    if (disc.have_amg_bup)
        compare("AUDIO_TS.IFO", disc.amg, "AUDIO_TS.BUP", disc.amg_bup);
    else
        report(checks, CHECK_BACKUPS, "AUDIO_TS.BUP is missing");
    for (const Group& g : disc.groups)
        if (g.have_ifo && !g.bup.empty())
            compare(g.ifo_name, g.ifo, g.bup_name, g.bup);
}

// A computer may read an image's ISO 9660 side instead of its UDF side: both
// must name the same bytes for every file of AUDIO_TS.
void check_iso9660(const FileSource& src, Checks* checks)
{
    // The primary volume descriptor (sector 16) records the volume's size in
    // sectors at byte 80: a shorter image was cut.
    uint8_t size_field[4];
    std::string error;
    if (!image_read(&src.image, 16 * uint64_t{IMAGE_SECTOR_SIZE} + 80, size_field, sizeof size_field, &error)) {
        report(checks, CHECK_ISO9660, "%s", error.c_str());
        return;
    }
    const uint64_t volume = uint64_t{load_le32(size_field)} * IMAGE_SECTOR_SIZE;
    if (src.image.size < volume)
        report(checks, CHECK_ISO9660, "%s is %llu bytes, shorter than the %llu bytes of its volume",
               src.image.path.c_str(), static_cast<unsigned long long>(src.image.size),
               static_cast<unsigned long long>(volume));
    std::vector<ImageEntry> iso;
    if (!read_iso9660_tree(&src.image, &iso, &error)) {
        report(checks, CHECK_ISO9660, "%s", error.c_str());
        return;
    }
    auto sectors = [](const ImageEntry& e) {
        std::string list;
        for (const ImageExtent& x : e.extents)
            if (x.bytes > 0)
                list += (list.empty() ? "" : ", ") + std::to_string(x.sector);
        return list.empty() ? std::string("none") : list;
    };
    auto in_audio_ts = [](const ImageEntry& e) { return !e.directory && e.path.rfind("AUDIO_TS/", 0) == 0; };
    for (const ImageEntry& u : src.entries) {
        if (!in_audio_ts(u))
            continue;
        const ImageEntry* i = find_image_entry(iso, u.path);
        if (!i || i->directory)
            report(checks, CHECK_ISO9660, "%s is missing on the ISO 9660 side", u.path.c_str());
        else if (i->size != u.size)
            report(checks, CHECK_ISO9660, "%s is %llu bytes on the ISO 9660 side, %llu on the UDF side",
                   u.path.c_str(), static_cast<unsigned long long>(i->size), static_cast<unsigned long long>(u.size));
        else if (u.size > 0 && sectors(*i) != sectors(u))
            report(checks, CHECK_ISO9660, "%s starts at sector %s on the ISO 9660 side, %s on the UDF side",
                   u.path.c_str(), sectors(*i).c_str(), sectors(u).c_str());
    }
    for (const ImageEntry& i : iso)
        if (in_audio_ts(i) && !find_image_entry(src.entries, i.path))
            report(checks, CHECK_ISO9660, "%s is missing on the UDF side", i.path.c_str());
}

void check_ats(const Disc& disc, Checks* checks)
{
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable)
            continue;
        ByteVector expected(ATS_IFO_SIZE, 0);
        int32_t sectors = 0;
        build_ats_ifo(expected.data(), group.number, group_tracks(disc.table.get(), static_cast<int>(g)),
                      static_cast<int>(group.ats.tracks.size()), &sectors);
        ByteVector found = zero_extended(group.ifo, ATS_IFO_SIZE);
        int64_t d = first_difference(found, expected);
        if (d >= 0) {
            size_t off = static_cast<size_t>(d);
            report(checks, CHECK_ATS, "%s at offset %zu (%s): byte 0x%02X, expected 0x%02X",
                   group.ifo_name.c_str(), off, describe_ats_offset(found, off).c_str(), found[off], expected[off]);
        }
    }
}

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
                p.pts = static_cast<int64_t>((585 + bytes * 90000 / fmt.bytespersecond) & 0xFFFFFFFF);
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

void check_sectors(const Disc& disc, const std::vector<GroupPacks>& measured, Checks* checks)
{
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable)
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

void check_amg(const Disc& disc, Checks* checks)
{
    if (!disc.amg_parsed)
        return;
    if (!disc.all_usable) {
        report(checks, CHECK_AMG, "not compared: a title set could not be read");
        return;
    }
    const TrackTable* table = disc.table.get();
    ByteVector expected(AMG_IFO_SIZE, 0);
    build_amg_ifo(expected.data(), table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
    ByteVector found = zero_extended(disc.amg, AMG_IFO_SIZE);
    int64_t d = first_difference(found, expected);
    if (d >= 0) {
        size_t off = static_cast<size_t>(d);
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset %zu (%s): byte 0x%02X, expected 0x%02X from the title sets",
               off, describe_amg_offset(off).c_str(), found[off], expected[off]);
    }
}

// The sector AUDIO_PP.IFO's records assume it lies at (the "-pp" value):
// its first record's first sector is pp + 70 + S(1) + the first track's
// firstsector.
int64_t implied_pp(const Disc& disc, const SappInfo& info)
{
    const TrackTable* table = disc.table.get();
    if (info.tracks.empty() || table->ngroups == 0 || table->ntracks[0] == 0)
        return DEFAULT_PP_START_SECTOR;
    const DiscLayout layout = disc_layout(table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
    return int64_t{info.tracks[0].first_sector} - aob_start_sector(&layout, 0, 0) - table->tracks[0].firstsector;
}

// In an image, the files of AUDIO_TS must lie where the navigation files
// assume: AUDIO_PP.IFO at the sector its records were written for, and the
// others one after another from there, in disc order.
void check_placement(const Disc& disc, Checks* checks)
{
    SappInfo info;
    ReadFault fault;
    if (!disc.have_sapp || !disc.all_usable || !parse_sapp_ifo(zero_extended(disc.sapp, SAPP_IFO_SIZE), &info, &fault))
        return;  // the AUDIO_PP.IFO check says why
    const TrackTable* table = disc.table.get();
    const DiscLayout layout = disc_layout(table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
    const int64_t pp = implied_pp(disc, info);
    std::string before;
    for (const DiscFile& f : disc_files(&layout)) {
        const ImageEntry* e = image_file(disc.files, f.name);
        if (!e || e->size == 0 || e->extents.empty())
            continue;  // the file size check reports it
        const int64_t at = e->extents[0].sector;
        if (at != pp + f.offset) {
            if (before.empty())
                report(checks, CHECK_PLACEMENT, "AUDIO_TS/%s lies at sector %lld of the image, its records assume %lld",
                       f.name.c_str(), static_cast<long long>(at), static_cast<long long>(pp + f.offset));
            else
                report(checks, CHECK_PLACEMENT,
                       "AUDIO_TS/%s lies at sector %lld of the image; after %s the navigation files place it at %lld",
                       f.name.c_str(), static_cast<long long>(at), before.c_str(),
                       static_cast<long long>(pp + f.offset));
            return;
        }
        before = f.name;
    }
}

void check_sapp(const Disc& disc, Checks* checks)
{
    if (!disc.have_sapp)
        return;
    ByteVector found = zero_extended(disc.sapp, SAPP_IFO_SIZE);
    SappInfo info;
    ReadFault fault;
    if (!parse_sapp_ifo(found, &info, &fault)) {
        report(checks, CHECK_SAPP, "AUDIO_PP.IFO at offset %zu: %s", fault.offset, fault.what.c_str());
        return;
    }
    if (!disc.all_usable) {
        report(checks, CHECK_SAPP, "not compared: a title set could not be read");
        return;
    }
    const TrackTable* table = disc.table.get();
    const int64_t pp = implied_pp(disc, info);
    ByteVector block(SAPP_BLOCK_SIZE, 0);
    build_sapp_block(block.data(), table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors,
                     static_cast<int32_t>(pp));
    for (int b = 0; b < SAPP_BLOCK_COPIES; ++b) {
        for (size_t i = 0; i < SAPP_BLOCK_SIZE; ++i) {
            size_t off = SAPP_BLOCK_SIZE * static_cast<size_t>(b) + i;
            if (found[off] != block[i]) {
                report(checks, CHECK_SAPP,
                       "AUDIO_PP.IFO at offset %zu (%s): byte 0x%02X, expected 0x%02X for -pp %lld", off,
                       describe_sapp_offset(off).c_str(), found[off], block[i], static_cast<long long>(pp));
                return;
            }
        }
    }
    checks->note[CHECK_SAPP] = info.tracks.empty() ? "(no tracks: any -pp)" : "(-pp " + std::to_string(pp) + ")";
}

// ---------------------------------------------------------------------------
// The packs: structure, streams, timestamps, counter, codes.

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

void check_packs(const Disc& disc, std::vector<GroupPacks>* measured, Checks* checks)
{
    uint8_t pack[SECTOR_SIZE];
    uint8_t expected[64];
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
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
        PackCursor cursor;
        cursor_start(&cursor, group.aobs);
        size_t fi = 0;
        int64_t foff = 0;
        size_t ti = 0;
        int prev_counter = -1;
        uint64_t prev_scr = 0;
        uint64_t stream_audio = 0;
        bool stream_broken = false;
        for (int64_t k = 0; cursor_next(&cursor, pack, &fi, &foff); ++k) {
            const char* fname = group.aobs[fi].name.c_str();
            PackFields f;
            ReadFault fault;
            if (!parse_pack(pack, &f, &fault)) {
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
                              static_cast<long long>(foff + static_cast<int64_t>(in_pack)), static_cast<long long>(k));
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
            const int next_counter = prev_counter < 0 ? f.counter : (prev_counter + 1) % (MAX_CONTINUITY_COUNTER + 1);
            const int want_counter =
                restart == CounterRestart::YES || (restart == CounterRestart::EITHER && f.counter == 0) ? 0
                                                                                                         : next_counter;
            const size_t first_payload = static_cast<size_t>(first_pack_payload(af));
            const size_t payload = static_cast<size_t>(ordinary_pack_payload(af));
            if (f.system_header != (p == 0))
                report(checks, CHECK_STREAMS, "%s: %s", where(14).c_str(),
                       p == 0 ? "a stream's first pack has no system header"
                              : "system header in a pack that does not start a stream");
            else if (f.pes_extension != (p == 0))
                report(checks, CHECK_STREAMS, "%s: P-STD buffer extension %s", where(f.lpcm_offset - 17).c_str(),
                       p == 0 ? "missing in a stream's first pack" : "in a pack that does not start a stream");
            if (f.counter != want_counter)
                report(checks, CHECK_STREAMS, "%s: continuity counter %d, expected %d", where(f.lpcm_offset + 1).c_str(),
                       f.counter, want_counter);
            const uint64_t want_scr = static_cast<uint64_t>(pack_scr(&af, p));
            if (p > 0 && f.scr <= prev_scr)
                report(checks, CHECK_STREAMS, "%s: SCR %llu does not rise above the previous pack's %llu",
                       where(4).c_str(), static_cast<unsigned long long>(f.scr),
                       static_cast<unsigned long long>(prev_scr));
            else if (f.scr != want_scr)
                report(checks, CHECK_STREAMS, "%s: SCR %llu, expected %llu for stream pack %llu", where(4).c_str(),
                       static_cast<unsigned long long>(f.scr), static_cast<unsigned long long>(want_scr),
                       static_cast<unsigned long long>(p));
            const int64_t want_pts = pack_pts(&af, p) & 0xFFFFFFFF;
            if (f.pts != want_pts)
                report(checks, CHECK_STREAMS, "%s: PTS %lld, expected %lld for stream pack %llu at %llu bytes/s",
                       where(f.lpcm_offset - (f.pes_extension ? 8 : 5)).c_str(), static_cast<long long>(f.pts),
                       static_cast<long long>(want_pts), static_cast<unsigned long long>(p),
                       static_cast<unsigned long long>(fmt.bytespersecond));
            const bool only_pack = p == 0 && k == e;
            const bool ok_payload = p == 0 ? (only_pack ? f.audio_bytes <= first_payload : f.audio_bytes == first_payload)
                                    : k < e ? f.audio_bytes == payload
                                            : f.audio_bytes <= payload;
            if (!ok_payload)
                report(checks, CHECK_STREAMS, "%s: %zu audio bytes where stream pack %llu holds %s", where(f.audio_offset).c_str(),
                       f.audio_bytes, static_cast<unsigned long long>(p),
                       p == 0 ? (only_pack ? "at most the first pack's payload" : "the first pack's payload")
                              : k < e ? "a full payload" : "at most a full payload");
            const int want_h = p == 0                      ? first_pack_lpcm_h(&af)
                               : f.audio_bytes == payload ? ordinary_pack_lpcm_h(&af)
                                                          : 10;
            if (!(p == 0 && only_pack) && f.lpcm_header_length != want_h)
                report(checks, CHECK_STREAMS, "%s: LPCM header length %d, expected %d", where(f.lpcm_offset + 2).c_str(),
                       f.lpcm_header_length, want_h);
            else {
                size_t n = write_lpcm_header(expected, f.lpcm_header_length, &af, p, f.counter);
                if (n >= 6 && load_be16(expected + 4) != f.first_access_unit)
                    report(checks, CHECK_STREAMS, "%s: first access unit pointer %u, expected %u",
                           where(f.lpcm_offset + 4).c_str(), unsigned{f.first_access_unit},
                           unsigned{load_be16(expected + 4)});
            }
            if (p == 0) {
                stream_audio = 0;
                stream_broken = false;
            }
            stream_audio += f.audio_bytes;
            if (k == e && !stream_broken) {
                const uint64_t unit = 2 * static_cast<uint64_t>(frame_bytes(af));  // two sample frames
                if (stream_audio % unit != 0)
                    report(checks, CHECK_STREAMS, "%s: the stream ends after %llu audio bytes, not a whole number of "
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
                    report(checks, CHECK_STREAMS, "%s: the stream ends after %lld sample frames; the PTS lengths of "
                           "its tracks in %s allow %lld to %lld", where(f.audio_offset + f.audio_bytes).c_str(),
                           static_cast<long long>(frames), group.ifo_name.c_str(), static_cast<long long>(lo),
                           static_cast<long long>(hi));
            }
            prev_counter = f.counter;
            prev_scr = f.scr;
        }
    }
}

// ---------------------------------------------------------------------------
// Audio: against the inputs, and extraction.

// The audio bytes of a group's packs, in stream order, turned back into the
// input's order (little-endian samples, channels as in the input).
struct AudioSource {
    PackCursor cursor;
    uint8_t pack[SECTOR_SIZE];
    PackFields fields;
    size_t used = 0;   // audio bytes of the current pack already taken
    bool have = false;
    int64_t pack_number = -1;
};

// Takes up to `n` audio bytes of packs of `format` up to `last_pack`.
size_t take_audio(AudioSource* src, uint8_t* dst, size_t n, int64_t last_pack, const AudioFormat& format)
{
    size_t got = 0;
    while (got < n) {
        if (!src->have || src->used == src->fields.audio_bytes) {
            if (src->pack_number >= last_pack)
                break;
            size_t fi;
            int64_t off;
            if (!cursor_next(&src->cursor, src->pack, &fi, &off))
                break;
            ++src->pack_number;
            ReadFault fault;
            src->have = parse_pack(src->pack, &src->fields, &fault);
            src->used = 0;
            if (!src->have)
                continue;  // reported by the pack check
            restore_pack_audio(src->pack, src->fields, format);
        }
        size_t k = src->fields.audio_bytes - src->used;
        if (k > n - got)
            k = n - got;
        std::memcpy(dst + got, src->pack + src->fields.audio_offset + src->used, k);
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

// A WAV file written as the audio comes; the sizes are filled in at the end.
// Mono and stereo get the plain 44-byte header; three to six channels a
// WAVE_FORMAT_EXTENSIBLE one (68 bytes) whose channel mask names the
// speakers, in the order the samples come.
struct WavOut {
    OutputFile file;
    uint64_t bytes = 0;
    int bits = 0, channels = 0, rate = 0;
    uint32_t mask = 0;  // 0: plain header
};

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

// A failed write of an extracted file ends the run after its "ERR: " line,
// with the status of a failed check: the set itself was readable.
struct ExtractFailed {};

template <class Step>
void extract_step(Step step)
{
    try {
        step();
    } catch (const RunAborted&) {
        throw ExtractFailed{};
    }
}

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

struct AudioJob {
    const VerifyOptions* options;
    const std::vector<TrackInfo>* inputs;  // probed
    Checks* checks;
    size_t input_index = 0;
};

constexpr size_t CHUNK = 720 * 91;  // 65520: a multiple of every sample unit (2 to 36 bytes)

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
    std::vector<uint8_t> a(CHUNK + 1), b(CHUNK), le(CHUNK);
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
            int n = track_read(&input, b.data(), static_cast<int32_t>(CHUNK));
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
            if (std::memcmp(a.data(), b.data(), got) != 0) {
                report_difference(checks, fmt, a.data(), b.data(), done, g, t, input.filename);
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
    if (opened)
        track_close(&input);
}

void check_audio(const Disc& disc, const VerifyOptions& options, Checks* checks)
{
    AudioJob job{&options, &disc.inputs, checks, 0};
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable)
            continue;
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        AudioSource src;
        cursor_start(&src.cursor, group.aobs);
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

// ---------------------------------------------------------------------------
// The table of contents.

std::string duration(int64_t ticks)
{
    char buf[32];
    int64_t hundredths = ticks / 900;
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                  static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return buf;
}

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
        if (!group.usable) {
            std::fprintf(out, "  (%s could not be read)\n", group.ifo_name.c_str());
            continue;
        }
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        int title = -1;
        for (size_t t = 0; t < group.ats.tracks.size(); ++t) {
            const AtsTrack& a = group.ats.tracks[t];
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
                             duration(static_cast<int64_t>(length)).c_str());
            }
            const std::string layout = tracks[t].channels == 1   ? "mono  "
                                       : tracks[t].channels == 2 ? "stereo"
                                                                 : layout_name(tracks[t].channelassignment);
            std::fprintf(out, "    Track %02zu  %2d-bit %6d Hz %s  %s  sectors %u-%u  first PTS %u\n", t + 1,
                         tracks[t].bitspersample, tracks[t].samplerate, layout.c_str(),
                         duration(a.ptslength).c_str(), a.firstsector, a.lastsector, a.firstpts);
        }
    }
    std::fprintf(out, "\n");
}

}  // namespace

int64_t frames_for_ptslength(int64_t ptslength, int32_t samplerate, int32_t frames_per_unit)
{
    if (ptslength <= 0 || samplerate <= 0)
        return 0;
    // Smallest n with n * 90000 / rate >= ptslength (then it truncates to it).
    int64_t n = (ptslength * samplerate + 89999) / 90000;
    if (frames_per_unit > 1)
        n += (frames_per_unit - n % frames_per_unit) % frames_per_unit;
    return n;
}

bool parse_verify_args(int argc, char** argv, VerifyOptions* options, std::string* error)
{
    *options = VerifyOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--against") {
            options->against = true;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options->inputs.push_back(argv[++i]);
            if (options->inputs.empty()) {
                *error = "--against needs the input files";
                return false;
            }
        } else if (arg == "--extract") {
            if (i + 1 >= argc) {
                *error = "--extract needs an output directory";
                return false;
            }
            options->extract = true;
            options->extract_dir = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "Unknown option " + arg;
            return false;
        } else if (options->dir.empty()) {
            options->dir = arg;
        } else {
            *error = "more than one directory given (" + options->dir + ", " + arg + ")";
            return false;
        }
    }
    if (options->dir.empty()) {
        *error = "no directory given";
        return false;
    }
    return true;
}

// The video zone beside AUDIO_TS, when VIDEO_TS holds files: its titles,
// chapters and playing times against the groups.
bool check_video(const Disc& disc, Checks* checks)
{
    const FileSource& src = disc.files;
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
        return e && read_image_entry(&src.image, *e, MAX_VIDEO_IFO_BYTES, data, &error);
    };
    VideoZone zone;
    std::string fault = read_video_zone(load, sizes, &zone);
    std::vector<int> tracks;
    std::vector<uint64_t> ticks;
    for (const Group& g : disc.groups) {
        tracks.push_back(static_cast<int>(g.ats.tracks.size()));
        ticks.push_back(0);
        for (const AtsTrack& t : g.ats.tracks)
            ticks.back() += t.ptslength;
    }
    if (fault.empty())
        fault = compare_video_zone(zone, tracks, ticks, &checks->note[CHECK_VIDEO]);
    if (!fault.empty())
        report(checks, CHECK_VIDEO, "VIDEO_TS: %s", fault.c_str());
    return true;
}

int verify_disc(const VerifyOptions& options, std::FILE* out)
{
    Disc disc;
    if (!open_source(&disc.files, options.dir))
        return VERIFY_UNUSABLE;
    if (!source_read(disc.files, "AUDIO_TS.IFO", &disc.amg, &disc.amg_size)) {
        msg_error("Can not read %s\n", source_path(disc.files, "AUDIO_TS.IFO").c_str());
        return VERIFY_UNUSABLE;
    }
    Checks checks;
    read_disc(&disc, &checks);

    int total_tracks = 0;
    for (const Group& g : disc.groups)
        total_tracks += static_cast<int>(g.ats.tracks.size());
    if (options.against && (!disc.all_usable || options.inputs.size() != static_cast<size_t>(total_tracks))) {
        if (disc.all_usable)
            msg_error("%zu input files given, the disc holds %d tracks\n", options.inputs.size(), total_tracks);
        else
            msg_error("The track table cannot be read, so the audio cannot be compared\n");
        return VERIFY_UNUSABLE;
    }
    if (options.extract && !is_directory(options.extract_dir) && mkdir(options.extract_dir.c_str(), 0777) != 0) {
        msg_error("Could not create directory %s: %s\n", options.extract_dir.c_str(), std::strerror(errno));
        return VERIFY_UNUSABLE;
    }

    if (options.against) {
        // Probed once: their frame counts place the tracks, their audio is
        // compared.
        flac_error_messages = 1;
        size_t i = 0;
        for (size_t g = 0; g < disc.groups.size(); ++g) {
            const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
            for (size_t t = 0; t < disc.groups[g].ats.tracks.size(); ++t) {
                TrackInfo input{};
                input.filename = options.inputs[i++].c_str();
                probe_track(&input);
                if (same_format(input, tracks[t]))
                    disc.exact_frames[MAX_TRACKS * g + t] = input.numsamples;
                disc.inputs.push_back(input);
            }
        }
    }
    print_contents(disc, options, out);
    // VIDEO_TS holds nothing, or the video zone quorvel writes; anything
    // else in it is someone else's.
    std::string foreign;
    for (const std::string& name : source_names(disc.files, "VIDEO_TS"))
        if (!is_video_zone_file(name.c_str()))
            foreign += (foreign.empty() ? "" : ", ") + name;
    if (!foreign.empty())
        msg_warn("VIDEO_TS holds files quorvel does not write: %s\n", foreign.c_str());
    for (int c = 0; c < CHECK_COUNT; ++c)
        checks.run[c] = c == CHECK_AUDIO                                ? options.against
                        : c == CHECK_ISO9660 || c == CHECK_PLACEMENT ? disc.files.dir.empty()
                                                                     : true;
    check_sizes(disc, &checks);
    check_backups(disc, &checks);
    if (checks.run[CHECK_ISO9660])
        check_iso9660(disc.files, &checks);
    if (checks.run[CHECK_PLACEMENT])
        check_placement(disc, &checks);
    check_ats(disc, &checks);
    check_amg(disc, &checks);
    check_sapp(disc, &checks);
    std::vector<GroupPacks> measured(disc.groups.size());
    check_packs(disc, &measured, &checks);
    check_sectors(disc, measured, &checks);
    checks.run[CHECK_VIDEO] = check_video(disc, &checks);
    if (options.against || options.extract) {
        try {
            flac_error_messages = 1;
            check_audio(disc, options, &checks);
        } catch (const RunAborted&) {
            return VERIFY_UNUSABLE;
        } catch (const ExtractFailed&) {
            return VERIFY_FAILED;
        }
    }

    int passed = 0, failed = 0;
    for (int c = 0; c < CHECK_COUNT; ++c) {
        if (!checks.run[c])
            continue;
        if (checks.fault[c].empty()) {
            ++passed;
            std::fprintf(out, "%-24s OK%s%s\n", CHECK_NAMES[c], checks.note[c].empty() ? "" : " ",
                         checks.note[c].c_str());
        } else {
            ++failed;
            std::fprintf(out, "%-24s FAILED: %s\n", CHECK_NAMES[c], checks.fault[c].c_str());
        }
    }
    std::fprintf(out, "%d checks passed, %d failed\n", passed, failed);
    std::fflush(out);
    return failed ? VERIFY_FAILED : VERIFY_OK;
}

int verify_main(int argc, char** argv)
{
    VerifyOptions options;
    std::string error;
    if (argc <= 1) {
        std::fputs(USAGE, stderr);
        return VERIFY_UNUSABLE;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quorvel-verify %s\n", QUORVEL_VERSION);
            return 0;
        }
    }
    if (!parse_verify_args(argc, argv, &options, &error)) {
        msg_error("%s\n", error.c_str());
        msg_text("Try quorvel-verify --help\n");
        return VERIFY_UNUSABLE;
    }
    try {
        return verify_disc(options, stdout);
    } catch (const RunAborted&) {
        return VERIFY_UNUSABLE;
    }
}
