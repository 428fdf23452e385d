/*
 * Loads a disc's information files, their backups and its audio file lists into a Disc, then fills
 * the track table that the pack and sector checks index by group. Faults go into Checks and
 * reading carries on, so one unreadable title set does not keep the others from being checked.
 * read_disc has to run before check_packs and check_sectors, which take the groups and the table
 * from it.
 */
#include "cli/verify_checks.h"

#include <cstdarg>

#include "audio/probe.h"
#include "common/messages.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_layout.h"

namespace verifier {

void __attribute__((format(printf, 3, 4))) report(Checks* checks, CheckId id, const char* fmt, ...)
{
    // Only the first fault of each check is kept, so the order of calls decides which one is
    // shown.
    if (!checks->fault[id].empty())
        return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    checks->fault[id] = buf;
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
    // Sector and PTS fields stay zero here; callers read those from the track itself.
    TrackInfo f{};
    f.filename = "";
    f.bitspersample = t.bitspersample;
    f.channels = t.channels;
    f.samplerate = t.samplerate;
    f.channelassignment = t.channelassignment;
    compute_track_params(&f);
    return f;
}

void read_disc(Disc* disc, Checks* checks)
{
    const SetSource& src = disc->files;
    ReadFault fault;
    disc->amg_parsed = parse_amg_ifo(zero_extended(disc->amg, AMG_IFO_SIZE), &disc->amginfo, &fault);
    if (!disc->amg_parsed)
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset %zu: %s", fault.offset, fault.what.c_str());
    disc->have_amg_bup = source_read(src, "AUDIO_TS.BUP", &disc->amg_bup, &disc->amg_bup_size);
    disc->have_sapp = source_read(src, "AUDIO_PP.IFO", &disc->sapp, &disc->sapp_size);

    int ngroups = disc->amginfo.ngroups;
    if (!disc->amg_parsed) {
        // Without a readable count, title sets are counted by probing for consecutive files,
        // stopping at the first gap: with sets 1, 2 and 4 present, this gives 2.
        ngroups = 0;
        while (ngroups < MAX_GROUPS && source_has(src, group_file(ngroups, 0)))
            ++ngroups;
    } else if (ngroups < MAX_GROUPS && source_has(src, group_file(ngroups, 0))) {
        report(checks, CHECK_AMG, "AUDIO_TS.IFO at offset 62: %d title sets, but %s exists", ngroups,
               group_file(ngroups, 0).c_str());
    }

    for (int g = 1; g <= ngroups; ++g) {
        Group group;
        group.number = g;
        group.ifo_name = group_file(g - 1, 0);
        group.bup_name = group_file(g - 1, -1);
        group.have_ifo = source_read(src, group.ifo_name, &group.ifo, &group.ifo_size);
        if (!source_read(src, group.bup_name, &group.bup, &group.bup_size))
            report(checks, CHECK_BACKUPS, "%s is missing", group.bup_name.c_str());
        group.aobs = source_aobs(src, g);
        // The division drops a partial sector at a file's end, so only whole packs count.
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
        // Unusable groups are added too, so that a group's index here stays the same as its index
        // in the table.
        disc->groups.push_back(std::move(group));
    }

    TrackTable* table = disc->table.get();
    table->ngroups = ngroups;
    for (int g = 0; g < ngroups; ++g) {
        const Group& group = disc->groups[static_cast<size_t>(g)];
        if (!group.usable) {
            // The group's track entries are left unfilled, so later checks must test `usable`
            // before reading them.
            disc->all_usable = false;
            continue;
        }
        table->ntracks[g] = static_cast<int32_t>(group.ats.tracks.size());
        ats_tracks_to_table(group.ats, group_tracks(table, g));
        disc->ats_ifo_sectors[g] = static_cast<int32_t>(group.ats.ifo_sectors);
    }
}

}  // namespace verifier
