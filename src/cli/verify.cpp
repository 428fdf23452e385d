#include "cli/verify.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <memory>

#include "aob/aob_reader.h"
#include "aob/audio_pack.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "cli/track_table.h"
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

namespace {

constexpr const char* USAGE =
    "USAGE: quorvel-verify DIR|IMAGE.iso [--against FILE ...] [--extract OUTDIR]\n"
    "  DIR                 the output directory of quorvel (holding AUDIO_TS)\n"
    "  IMAGE.iso           or a disc image made from it (its files read from the UDF side)\n"
    "  --against FILE ...  compare every track with its input file, in command-line order\n"
    "  --extract OUTDIR    write every track as OUTDIR/gG_tTT.wav\n";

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
    CHECK_AUDIO,
    CHECK_COUNT
};

const char* const CHECK_NAMES[CHECK_COUNT] = {
    "file sizes",          "pack structure",      "streams and timestamps", "LPCM formats",
    "sector ranges",       "title sets",          "AUDIO_TS.IFO",           "AUDIO_PP.IFO",
    "backups",             "ISO 9660 side",       "audio against inputs",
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

// The navigation files are a few hundred kilobytes; an image that claims
// more for one is not read into memory.
constexpr uint64_t MAX_NAVIGATION_FILE = 16 << 20;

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

// The whole file; false when it is missing or cannot be read.
bool source_read(const FileSource& src, const std::string& name, ByteVector* out)
{
    if (!src.dir.empty())
        return read_whole_file(src.dir + "/" + name, out);
    const ImageEntry* e = image_file(src, name);
    if (!e)
        return false;
    std::string error;
    if (!read_image_entry(&src.image, *e, MAX_NAVIGATION_FILE, out, &error))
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
    bool have_ifo = false;
    AtsInfo ats;
    bool usable = false;  // the track table of the group could be read
    std::vector<AobFileInfo> aobs;
    int64_t packs = 0;  // whole packs in the audio objects
};

struct Disc {
    FileSource files;
    ByteVector amg, amg_bup, sapp;
    bool have_amg_bup = false, have_sapp = false;
    AmgInfo amginfo;
    bool amg_parsed = false;
    std::vector<Group> groups;
    bool all_usable = true;
    std::unique_ptr<TrackTable> table = std::make_unique<TrackTable>();
    int32_t ats_ifo_sectors[MAX_GROUPS] = {};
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

ByteVector zero_extended(const ByteVector& file, size_t size)
{
    ByteVector v = file;
    if (v.size() < size)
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
// Reading the set.

void read_disc(Disc* disc, Checks* checks)
{
    const FileSource& src = disc->files;
    ReadFault fault;
    disc->amg_parsed = parse_amg_ifo(zero_extended(disc->amg, AMG_IFO_SIZE), &disc->amginfo, &fault);
    if (!disc->amg_parsed)
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset %zu: %s", fault.offset, fault.what.c_str());
    disc->have_amg_bup = source_read(src, "AUDIO_TS.BUP", &disc->amg_bup);
    disc->have_sapp = source_read(src, "AUDIO_PP.IFO", &disc->sapp);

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
        group.have_ifo = source_read(src, group.ifo_name, &group.ifo);
        if (!source_read(src, group.bup_name, &group.bup))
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
        const ByteVector* bytes;
        bool present;
        size_t size;
    };
    std::vector<Expect> files = {
        {"AUDIO_TS.IFO", &disc.amg, true, AMG_IFO_SIZE},
        {"AUDIO_TS.BUP", &disc.amg_bup, disc.have_amg_bup, AMG_IFO_SIZE},
        {"AUDIO_PP.IFO", &disc.sapp, disc.have_sapp, SAPP_IFO_SIZE},
    };
    for (const Group& g : disc.groups) {
        files.push_back({g.ifo_name, &g.ifo, g.have_ifo, ATS_IFO_SIZE});
        files.push_back({g.bup_name, &g.bup, !g.bup.empty(), ATS_IFO_SIZE});
    }
    for (const Expect& e : files) {
        if (!e.present)
            report(checks, CHECK_SIZES, "%s is missing", e.name.c_str());
        else if (e.bytes->size() != e.size)
            report(checks, CHECK_SIZES, "%s is %zu bytes, expected %zu", e.name.c_str(), e.bytes->size(), e.size);
    }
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
    std::vector<ImageEntry> iso;
    std::string error;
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

void check_sectors(const Disc& disc, Checks* checks)
{
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        if (!group.usable)
            continue;
        const std::vector<AtsTrack>& tracks = group.ats.tracks;
        for (size_t t = 0; t < tracks.size(); ++t) {
            int64_t expected_first = t == 0 ? 0 : int64_t{tracks[t - 1].lastsector} + 1;
            // A track that joins the one before it and ends before the
            // writer's next pack lies wholly in the previous track's last
            // pack: its last sector is then one before its first (it is the
            // pack count when it ended, its first sector one more than the
            // previous track's last). A track that starts a stream holds at
            // least its stream's first pack.
            const bool joined = t > 0 && tracks[t].title == tracks[t - 1].title;
            const int64_t lowest_last = int64_t{tracks[t].firstsector} - (joined ? 1 : 0);
            if (tracks[t].firstsector != expected_first)
                report(checks, CHECK_SECTORS, "%s at offset %zu: track %zu starts at sector %u, expected %lld",
                       group.ifo_name.c_str(), tracks[t].sector_entry + 4, t + 1, tracks[t].firstsector,
                       static_cast<long long>(expected_first));
            else if (tracks[t].lastsector < lowest_last)
                report(checks, CHECK_SECTORS, "%s at offset %zu: track %zu ends at sector %u, before %s",
                       group.ifo_name.c_str(), tracks[t].sector_entry + 8, t + 1, tracks[t].lastsector,
                       joined ? "the previous track's last sector" : "its first sector");
        }
        int64_t covered = tracks.empty() ? 0 : int64_t{tracks.back().lastsector} + 1;
        if (covered != group.packs)
            report(checks, CHECK_SECTORS,
                   "%s at offset %zu: the tracks cover sectors 0 to %lld, the audio objects hold %lld packs",
                   group.ifo_name.c_str(), tracks.empty() ? 0 : tracks.back().sector_entry + 8,
                   static_cast<long long>(covered - 1), static_cast<long long>(group.packs));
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
    // The "-pp" value follows from the first record: its first sector is
    // pp + 70 + S(1) + the first track's firstsector.
    int64_t pp = DEFAULT_PP_START_SECTOR;
    if (!info.tracks.empty() && table->ngroups > 0 && table->ntracks[0] > 0)
    {
        const DiscLayout layout = disc_layout(table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
        pp = int64_t{info.tracks[0].first_sector} - aob_start_sector(&layout, 0, 0) - table->tracks[0].firstsector;
    }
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

// Where each group-relative sector belongs: the track whose range holds it,
// and the first sector of its stream (its title's first track).
struct TrackPlace {
    size_t track = 0;
    int64_t stream_start = 0;
    int64_t stream_end = 0;
};

// Whether the writer restarted the continuity counter at group sector `k`
// of the stream made of tracks `first` to `last` (src/aob/aob_files.cpp).
//
// The writer keeps a reset marker: 0 at a stream's first pack, set to -1
// when a track ends, that is before the pack at the ended track's lastsector
// is written, and 1 more after every regular pack. A regular pack written
// while the marker is 0 restarts the counter, and so does every stream's
// first pack; a flush pack (the pending bytes at the end of a stream) never
// does otherwise. Where tracks are joined, the end of track u - 1 lies at
// firstsector(u) - 1, so the pack after it restarts the counter, unless
// another track ends before that pack is written (a track shorter than
// about two packs) and sets the marker back to -1.
//
// The stream's last pack is a flush pack, except at the end of the group
// when the last track ended exactly after a regular pack. A flush pack
// shorter than a full payload tells itself apart; a 16-bit flush that was
// completed to an even number of frames can hold exactly a full payload and
// is then the same pack as a regular one but for the counter, so either
// answer is the writer's.
enum class CounterRestart { NO, YES, EITHER };

CounterRestart counter_restart(const TrackInfo* tracks, size_t first, size_t last, bool group_ends, int64_t k,
                               const PackFields& f)
{
    if (k == tracks[first].firstsector)
        return CounterRestart::YES;
    bool ended_before = false, ended_at = false;
    for (size_t u = first + 1; u <= last; ++u) {
        const int64_t end = int64_t{tracks[u].firstsector} - 1;
        ended_before = ended_before || end == k - 1;
        ended_at = ended_at || end == k;
    }
    if (!ended_before || ended_at)
        return CounterRestart::NO;
    if (k != tracks[last].lastsector)
        return CounterRestart::YES;
    if (!group_ends)
        return CounterRestart::NO;  // a format change follows: always a flush
    const size_t payload = static_cast<size_t>(ordinary_pack_payload(audio_format_of(tracks[last])));
    if (f.audio_bytes < payload)
        return CounterRestart::NO;
    return tracks[last].bitspersample == 16 && tracks[last].channels <= 2 ? CounterRestart::EITHER
                                                                           : CounterRestart::YES;
}

void check_packs(const Disc& disc, Checks* checks)
{
    uint8_t pack[SECTOR_SIZE];
    uint8_t expected[64];
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
        const size_t ntracks = group.usable ? group.ats.tracks.size() : 0;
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
                continue;
            }
            if (ntracks == 0)
                continue;
            while (ti + 1 < ntracks && k > tracks[ti].lastsector)
                ++ti;
            const AtsTrack& at = group.ats.tracks[ti];
            size_t first = ti;  // the title's first track
            while (first > 0 && group.ats.tracks[first - 1].title == at.title)
                --first;
            size_t last = ti;
            while (last + 1 < ntracks && group.ats.tracks[last + 1].title == at.title)
                ++last;
            const int64_t s = tracks[first].firstsector;
            const int64_t e = tracks[last].lastsector;
            if (k < s)
                continue;  // the sector check reports the gap
            const uint64_t p = static_cast<uint64_t>(k - s);
            const TrackInfo fmt = format_track(tracks[ti]);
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
            const CounterRestart restart = counter_restart(tracks, first, last, last + 1 == ntracks, k, f);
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
        input.filename = job->options->inputs[job->input_index++].c_str();
        probe_track(&input);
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
    AudioJob job{&options, checks, 0};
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
            *error = "unknown option " + arg;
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

int verify_disc(const VerifyOptions& options, std::FILE* out)
{
    Disc disc;
    if (!open_source(&disc.files, options.dir))
        return VERIFY_UNUSABLE;
    if (!source_read(disc.files, "AUDIO_TS.IFO", &disc.amg)) {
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

    print_contents(disc, options, out);
    for (int c = 0; c < CHECK_COUNT; ++c)
        checks.run[c] = c == CHECK_AUDIO ? options.against : c == CHECK_ISO9660 ? disc.files.dir.empty() : true;
    check_sizes(disc, &checks);
    check_backups(disc, &checks);
    if (checks.run[CHECK_ISO9660])
        check_iso9660(disc.files, &checks);
    check_ats(disc, &checks);
    check_sectors(disc, &checks);
    check_amg(disc, &checks);
    check_sapp(disc, &checks);
    check_packs(disc, &checks);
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
    if (!parse_verify_args(argc, argv, &options, &error)) {
        msg_error("%s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return VERIFY_UNUSABLE;
    }
    try {
        return verify_disc(options, stdout);
    } catch (const RunAborted&) {
        return VERIFY_UNUSABLE;
    }
}
