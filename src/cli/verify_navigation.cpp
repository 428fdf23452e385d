/*
 * Checks the navigation files and the layout of the set against what the title sets describe. The
 * checks read a filled Disc, or just its source, and write to Checks, where the first fault of a
 * group stays, so the order of tests within a function decides what the user sees. The checks of
 * file contents rebuild the expected bytes from the track table and compare them with what was
 * read. The start sector of AUDIO_PP.IFO is not known beforehand: implied_pp derives it from that
 * file's records, for both the placement check and the comparison of the file itself.
 */
#include "cli/verify_checks.h"

#include <set>

#include "common/bytes.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/disc_layout.h"
#include "ifo/sapp_ifo.h"
#include "readback/set_layout.h"

namespace verifier {

namespace {

// The sector AUDIO_PP.IFO's records assume it lies at (the "-pp" value).
int64_t implied_pp(const Disc& disc, const SappInfo& info)
{
    // The layout needs the tracks of every group, so both callers first make sure that all title
    // sets were usable.
    const TrackTable* table = disc.table.get();
    const DiscLayout layout = disc_layout(table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
    return implied_pp_start(info, layout, *table);
}

}  // namespace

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
        // A backup has no flag of its own: one without bytes counts as missing.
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
    // Looks the other way round, for files present in the directory that nothing refers to, such
    // as an audio object left over from a longer set.
    for (const std::string& name : source_names(disc.files, "AUDIO_TS"))
        if (!named.count(name))
            report(checks, CHECK_SIZES, "%s is not a file of the set the navigation files describe",
                   source_path(disc.files, name).c_str());
    const int64_t full_file = int64_t{AOB_PACKS_PER_FILE} * SECTOR_SIZE;
    for (const Group& g : disc.groups) {
        for (size_t i = 0; i < g.aobs.size(); ++i) {
            const AobFileInfo& f = g.aobs[i];
            // The offset reported is where the partial pack begins: a file of 5000 bytes has 904
            // left over, so it is 4096. Zero passes this test, and an empty file before the last
            // fails the next one, so the test for an empty file is reached only by a group's last
            // object.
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
    // Null stands for a file that is not there. The pointers lead into the disc's own buffers, so
    // nothing is copied and they hold as long as the disc does.
    const NavigationLookup file = [&](const std::string& name) -> const ByteVector* {
        if (name == "AUDIO_TS.IFO")
            return &disc.amg;
        if (name == "AUDIO_TS.BUP")
            return disc.have_amg_bup ? &disc.amg_bup : nullptr;
        for (const Group& g : disc.groups) {
            if (name == g.ifo_name)
                return g.have_ifo ? &g.ifo : nullptr;
            if (name == g.bup_name)
                return g.bup.empty() ? nullptr : &g.bup;
        }
        return nullptr;
    };
    // A title set's missing backup was reported as it was read.
    for (const BackupFault& f : compare_backups(static_cast<int>(disc.groups.size()), file)) {
        if (f.offset < 0 && f.backup == "AUDIO_TS.BUP")
            report(checks, CHECK_BACKUPS, "%s is missing", f.backup.c_str());
        else if (f.offset >= 0)
            report(checks, CHECK_BACKUPS, "%s at offset %lld differs from %s", f.backup.c_str(),
                   static_cast<long long>(f.offset), f.original.c_str());
    }
}

// A computer may read an image's ISO 9660 side instead of its UDF side: both
// must name the same bytes for every file of AUDIO_TS.
void check_iso9660(const SetSource& src, Checks* checks)
{
    // The primary volume descriptor (sector 16) records the volume's size in
    // sectors at byte 80: a shorter image was cut.
    uint8_t size_field[4];
    std::string error;
    if (!image_read(src.image, 16 * uint64_t{IMAGE_SECTOR_SIZE} + 80, size_field, sizeof size_field, &error)) {
        report(checks, CHECK_ISO9660, "%s", error.c_str());
        return;
    }
    // The standard stores this number in both byte orders, little-endian first, and the four bytes
    // read are that half. The product is taken in 64 bits because a volume of 4 GiB or more would
    // overflow 32.
    const uint64_t volume = uint64_t{load_le32(size_field)} * IMAGE_SECTOR_SIZE;
    if (src.image->size < volume)
        report(checks, CHECK_ISO9660, "%s is %llu bytes, shorter than the %llu bytes of its volume",
               src.image->path.c_str(), static_cast<unsigned long long>(src.image->size),
               static_cast<unsigned long long>(volume));
    std::vector<ImageEntry> iso;
    if (!read_iso9660_tree(src.image, &iso, &error)) {
        report(checks, CHECK_ISO9660, "%s", error.c_str());
        return;
    }
    // Lists where a file's extents start, for comparing and for the message: extents at 300 and
    // 900 give "300, 900". Empty extents hold no data and are left out, so they cause no
    // difference between the two sides.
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
    // The loop above starts from the UDF entries and cannot see a file that only the ISO 9660 side
    // has; this one finds those.
    for (const ImageEntry& i : iso)
        if (in_audio_ts(i) && !find_image_entry(src.entries, i.path))
            report(checks, CHECK_ISO9660, "%s is missing on the UDF side", i.path.c_str());
}

void check_ats(const Disc& disc, Checks* checks)
{
    for (size_t g = 0; g < disc.groups.size(); ++g) {
        const Group& group = disc.groups[g];
        // Without a track table there is nothing to rebuild the file from.
        if (!group.usable)
            continue;
        ByteVector expected(ATS_IFO_SIZE, 0);
        int32_t sectors = 0;
        build_ats_ifo(expected.data(), group.number, group_tracks(disc.table.get(), static_cast<int>(g)),
                      static_cast<int>(group.ats.tracks.size()), &sectors);
        // Extending the bytes to full size lets a short file be compared as if it ended in zeros,
        // and keeps the offset found below valid in both buffers.
        ByteVector found = zero_extended(group.ifo, ATS_IFO_SIZE);
        int64_t d = first_difference(found, expected);
        if (d >= 0) {
            size_t off = static_cast<size_t>(d);
            report(checks, CHECK_ATS, "%s at offset %zu (%s): byte 0x%02X, expected 0x%02X",
                   group.ifo_name.c_str(), off, describe_ats_offset(found, off).c_str(), found[off], expected[off]);
        }
    }
}

void check_amg(const Disc& disc, Checks* checks)
{
    if (!disc.amg_parsed)
        return;
    // This file sums up all title sets, so with one of them unreadable the rebuilt bytes would
    // differ even if the file were right.
    if (!disc.all_usable) {
        report(checks, CHECK_AMG, "not compared: a title set could not be read");
        return;
    }
    const TrackTable* table = disc.table.get();
    ByteVector expected(AMG_IFO_SIZE, 0);
    build_amg_ifo(expected.data(), table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors);
    // The title sets serve as the reference here, so a difference is put down to AUDIO_TS.IFO.
    ByteVector found = zero_extended(disc.amg, AMG_IFO_SIZE);
    int64_t d = first_difference(found, expected);
    if (d >= 0) {
        size_t off = static_cast<size_t>(d);
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset %zu (%s): byte 0x%02X, expected 0x%02X from the title sets",
               off, describe_amg_offset(off).c_str(), found[off], expected[off]);
    }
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
        const ImageEntry* e = source_image_file(disc.files, f.name);
        if (!e || e->size == 0 || e->extents.empty())
            continue;  // the file size check reports it
        const int64_t at = e->extents[0].sector;
        // Offsets count from AUDIO_PP.IFO: if its records imply sector 1000, a file at offset 12
        // must start at 1012. Only the first extent is looked at.
        if (at != pp + f.offset) {
            // An empty name means that no file so far was found in its place, so the message can
            // only refer to the records; otherwise it names the last file that lay right.
            if (before.empty())
                report(checks, CHECK_PLACEMENT, "AUDIO_TS/%s lies at sector %lld of the image, its records assume %lld",
                       f.name.c_str(), static_cast<long long>(at), static_cast<long long>(pp + f.offset));
            else
                report(checks, CHECK_PLACEMENT,
                       "AUDIO_TS/%s lies at sector %lld of the image; after %s the navigation files place it at %lld",
                       f.name.c_str(), static_cast<long long>(at), before.c_str(),
                       static_cast<long long>(pp + f.offset));
            // One file out of place usually shifts those after it, so the first is the one worth
            // naming.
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
    // Parsing comes before the test of the title sets, so a malformed file is reported as such
    // even when there is nothing to compare it with.
    if (!parse_sapp_ifo(found, &info, &fault)) {
        report(checks, CHECK_SAPP, "AUDIO_PP.IFO at offset %zu: %s", fault.offset, fault.what.c_str());
        return;
    }
    if (!disc.all_usable) {
        report(checks, CHECK_SAPP, "not compared: a title set could not be read");
        return;
    }
    const TrackTable* table = disc.table.get();
    // Taking the start from the file itself accepts any position, provided the records agree on
    // it: a record written for another start differs from the rebuilt block below.
    const int64_t pp = implied_pp(disc, info);
    ByteVector block(SAPP_BLOCK_SIZE, 0);
    build_sapp_block(block.data(), table->tracks, table->ntracks, table->ngroups, disc.ats_ifo_sectors,
                     static_cast<int32_t>(pp));
    for (int b = 0; b < SAPP_BLOCK_COPIES; ++b) {
        for (size_t i = 0; i < SAPP_BLOCK_SIZE; ++i) {
            // The file repeats one block, so each copy is held against the same rebuilt block,
            // while the offset counts from the start of the file: byte 5 of the third copy is two
            // block sizes plus 5.
            size_t off = SAPP_BLOCK_SIZE * static_cast<size_t>(b) + i;
            if (found[off] != block[i]) {
                report(checks, CHECK_SAPP,
                       "AUDIO_PP.IFO at offset %zu (%s): byte 0x%02X, expected 0x%02X for -pp %lld", off,
                       describe_sapp_offset(off).c_str(), found[off], block[i], static_cast<long long>(pp));
                return;
            }
        }
    }
    // Reached only when every copy matched. Without tracks no record holds a sector to derive the
    // start from, so no value is printed.
    checks->note[CHECK_SAPP] = info.tracks.empty() ? "(no tracks: any -pp)" : "(-pp " + std::to_string(pp) + ")";
}

}  // namespace verifier
