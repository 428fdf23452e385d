/*
 * Works out where the files of a disc set lie and checks that its IFO files agree. load_set_layout
 * takes the group count from AUDIO_TS.IFO and the sizes and tracks from each group's own IFO, then
 * tests the title starts and AUDIO_PP.IFO against them. Mismatches go to fatal, and the code after
 * such a call relies on the condition having held. implied_pp_start supplies the sector with which
 * AUDIO_PP.IFO is rebuilt for comparison. compare_backups stands apart: it uses first_difference
 * to return faults as a list.
 */
#include "readback/set_layout.h"

#include "common/constants.h"
#include "common/messages.h"
#include "ifo/sapp_ifo.h"

void load_set_layout(const SetSource& src, const std::string& where, SetLayout* set)
{
    ReadFault fault;
    ByteVector amg_file;
    source_load(src, "AUDIO_TS.IFO", &amg_file);
    AmgInfo amg;
    if (!parse_amg_ifo(amg_file, &amg, &fault))
        fatal("%s/AUDIO_TS.IFO: %s (offset %zu)\n", where.c_str(), fault.what.c_str(), fault.offset);
    if (amg.ngroups == 0)
        fatal("%s/AUDIO_TS.IFO names no title sets\n", where.c_str());

    set->table = std::make_unique<TrackTable>();
    TrackTable* table = set->table.get();
    table->ngroups = amg.ngroups;
    set->layout.ngroups = amg.ngroups;
    std::vector<AtsInfo> ats(static_cast<size_t>(amg.ngroups));
    for (int g = 0; g < amg.ngroups; ++g) {
        const std::string name = group_file(g, 0);
        ByteVector file;
        source_load(src, name, &file);
        AtsInfo& info = ats[static_cast<size_t>(g)];
        if (!parse_ats_ifo(file, &info, &fault))
            fatal("%s/%s: %s (offset %zu)\n", where.c_str(), name.c_str(), fault.what.c_str(), fault.offset);
        const uint32_t s = info.ifo_sectors;
        // last_sector counts from zero and 2 * s sectors are not AOB data, so at least one is
        // left: with s = 3 and last_sector = 6 the AOBs have 6 - 6 + 1 = 1 sector.
        if (s == 0 || s > 64 || info.last_sector < 2 * s)
            fatal("%s/%s: the sizes at 0x00C and 0x01C do not describe a title set\n", where.c_str(), name.c_str());
        set->layout.ats_ifo_sectors[g] = static_cast<int32_t>(s);
        set->layout.aob_sectors[g] = int64_t{info.last_sector} - 2 * s + 1;
        ats_tracks_to_table(info, group_tracks(table, g));
        table->ntracks[g] = static_cast<int32_t>(info.tracks.size());
    }

    // Every title of a group names the start of the group's title set.
    for (const AmgTitle& t : amg.titles) {
        // Groups count from 1 in the file and from 0 in the layout, so the range is checked before
        // the subtraction. The loop above has filled the layout for all groups by now.
        if (t.group < 1 || t.group > amg.ngroups)
            fatal("%s/AUDIO_TS.IFO: a title of group %d, beyond the %d title sets\n", where.c_str(), t.group,
                  amg.ngroups);
        const int64_t start = title_set_start(&set->layout, t.group - 1);
        if (t.start_sector != start)
            fatal("%s/AUDIO_TS.IFO places title set %d at sector %u, its files imply %lld\n", where.c_str(),
                  t.group, t.start_sector, static_cast<long long>(start));
    }

    source_load(src, "AUDIO_PP.IFO", &set->sapp);
    SappInfo sapp;
    // The size is tested first, so the parser sees only a full-size file and the loops over the
    // copies below stay inside it.
    if (set->sapp.size() != SAPP_IFO_SIZE || !parse_sapp_ifo(set->sapp, &sapp, &fault))
        fatal("%s/AUDIO_PP.IFO: %s\n", where.c_str(),
              set->sapp.size() != SAPP_IFO_SIZE ? "not 131072 bytes" : fault.what.c_str());
    set->group_ticks.assign(static_cast<size_t>(amg.ngroups), 0);
    int counted[MAX_GROUPS] = {};
    for (const SappTrack& t : sapp.tracks) {
        if (t.group < 1 || t.group > amg.ngroups)
            fatal("%s/AUDIO_PP.IFO: a track of group %d, beyond the %d title sets\n", where.c_str(), t.group,
                  amg.ngroups);
        ++counted[t.group - 1];
        set->group_ticks[static_cast<size_t>(t.group - 1)] += t.ptslength;
    }
    // Compared by group, so that a track too many in one can't hide a track missing in another.
    for (int g = 0; g < amg.ngroups; ++g)
        if (counted[g] != table->ntracks[g])
            fatal("%s/AUDIO_PP.IFO lists %d tracks of group %d, %s has %d\n", where.c_str(), counted[g], g + 1,
                  group_file(g, 0).c_str(), table->ntracks[g]);

    // The sector the records were written for, from the first track; then
    // the whole file must be what the writer makes for that sector.
    set->pp_assumed = static_cast<int32_t>(implied_pp_start(sapp, set->layout, *table));
    // Starting from the file itself means that bytes which store_sapp_sectors doesn't write
    // compare equal; only those it writes can differ.
    ByteVector expect = set->sapp;
    for (int copy = 0; copy < SAPP_BLOCK_COPIES; ++copy)
        store_sapp_sectors(expect.data() + SAPP_BLOCK_SIZE * static_cast<size_t>(copy), table->tracks,
                           table->ntracks, table->ngroups, &set->layout, set->pp_assumed);
    for (size_t i = 0; i < expect.size(); ++i) {
        // Later copies are held against the first one before the expected bytes, so a damaged copy
        // is reported as such and not as a wrong sector.
        if (i >= SAPP_BLOCK_SIZE && set->sapp[i] != set->sapp[i % SAPP_BLOCK_SIZE])
            fatal("%s/AUDIO_PP.IFO: its eight copies differ (%s)\n", where.c_str(), describe_sapp_offset(i).c_str());
        if (expect[i] != set->sapp[i])
            fatal("%s/AUDIO_PP.IFO: %s does not fit the sectors of the other files for a start at sector %d\n",
                  where.c_str(), describe_sapp_offset(i).c_str(), set->pp_assumed);
    }

    set->files = disc_files(&set->layout);
}

int64_t implied_pp_start(const SappInfo& sapp, const DiscLayout& layout, const TrackTable& table)
{
    // Without a first track on both sides there is nothing to derive a start from.
    if (sapp.tracks.empty() || table.ngroups == 0 || table.ntracks[0] == 0)
        return DEFAULT_PP_START_SECTOR;
    // Solves for the one unknown: a record at sector 900, with the AOBs starting at 350 and the
    // track at 0 within them, gives 550. Signed 64-bit arithmetic keeps a negative result
    // negative.
    return int64_t{sapp.tracks[0].first_sector} - aob_start_sector(&layout, 0, 0) - table.tracks[0].firstsector;
}

// Returns -1 for equal content. If one array is the beginning of the other, the result is the
// shorter length: 2 for {1, 2} and {1, 2, 3}.
int64_t first_difference(const ByteVector& a, const ByteVector& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

std::vector<BackupFault> compare_backups(int ngroups, const NavigationLookup& file)
{
    std::vector<std::string> originals = {"AUDIO_TS.IFO"};
    for (int g = 0; g < ngroups; ++g)
        originals.push_back(group_file(g, 0));
    std::vector<BackupFault> faults;
    for (const std::string& ifo : originals) {
        // Cuts the four characters of ".IFO".
        const std::string bup = ifo.substr(0, ifo.size() - 4) + ".BUP";
        const ByteVector* a = file(ifo);
        // An original that the lookup doesn't find is passed over, and its backup isn't asked for.
        if (!a)
            continue;
        const ByteVector* b = file(bup);
        const int64_t d = b ? first_difference(*a, *b) : -1;
        // In a fault, -1 means that the backup is missing; any other value is the offset of the
        // first difference.
        if (!b || d >= 0)
            faults.push_back({ifo, bup, d});
    }
    return faults;
}
