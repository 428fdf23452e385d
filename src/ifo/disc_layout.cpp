/*
 * Derives file positions by adding up sector counts, since the files lie back to back. disc_layout
 * gathers each group's sizes, title_set_start sums those of the groups before, and the other
 * functions add their own starting point to that sum.
 */
#include "ifo/disc_layout.h"

#include <algorithm>
#include <cstdio>

#include "common/constants.h"
#include "ifo/ifo_layout.h"

DiscLayout disc_layout(const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                       const int32_t* ats_ifo_sectors)
{
    DiscLayout layout{};
    layout.ngroups = ngroups;
    for (int g = 0; g < ngroups; ++g) {
        layout.ats_ifo_sectors[g] = ats_ifo_sectors[g];
        // Sectors count from 0, so a lastsector of 999 means 1000 sectors. The group must have at
        // least one track.
        layout.aob_sectors[g] = int64_t{tracks[MAX_TRACKS * g + ntracks[g] - 1].lastsector} + 1;
    }
    return layout;
}

int64_t title_set_start(const DiscLayout* layout, int g)
{
    // With 3-sector information files and 1000 audio sectors in the first group, the second starts
    // at 6 + 3 + 1000 + 3 = 1012.
    int64_t start = 2 * AMG_IFO_SECTORS;
    for (int h = 0; h < g; ++h)
        start += layout->ats_ifo_sectors[h] + layout->aob_sectors[h] + layout->ats_ifo_sectors[h];
    return start;
}

int64_t aob_start_sector(const DiscLayout* layout, int g, int32_t pp_start_sector)
{
    return int64_t{pp_start_sector} + SAPP_IFO_SECTORS + title_set_start(layout, g) + layout->ats_ifo_sectors[g];
}

std::string group_file(int g, int m)
{
    char name[32];
    if (m == 0)
        std::snprintf(name, sizeof name, "ATS_%02d_0.IFO", g + 1);
    else if (m < 0)
        std::snprintf(name, sizeof name, "ATS_%02d_0.BUP", g + 1);
    else
        std::snprintf(name, sizeof name, "ATS_%02d_%d.AOB", g + 1, m);
    return name;
}

std::vector<DiscFile> disc_files(const DiscLayout* layout)
{
    std::vector<DiscFile> files;
    files.push_back({"AUDIO_PP.IFO", SAPP_IFO_SIZE, 0});
    files.push_back({"AUDIO_TS.IFO", AMG_IFO_SIZE, SAPP_IFO_SECTORS});
    files.push_back({"AUDIO_TS.BUP", AMG_IFO_SIZE, SAPP_IFO_SECTORS + AMG_IFO_SECTORS});
    for (int g = 0; g < layout->ngroups; ++g) {
        const int64_t s = layout->ats_ifo_sectors[g];
        // title_set_start counts from AUDIO_TS.IFO, so the sectors of AUDIO_PP.IFO are added.
        int64_t at = SAPP_IFO_SECTORS + title_set_start(layout, g);
        files.push_back({group_file(g, 0), static_cast<uint64_t>(s) * SECTOR_SIZE, at});
        at += s;
        int64_t left = layout->aob_sectors[g];
        // With P packs per file, 2P + 5 sectors give files of P, P and 5; exactly 2P give two,
        // with no empty third.
        for (int m = 1; left > 0; ++m) {
            const int64_t n = std::min<int64_t>(left, AOB_PACKS_PER_FILE);
            files.push_back({group_file(g, m), static_cast<uint64_t>(n) * SECTOR_SIZE, at});
            at += n;
            left -= n;
        }
        files.push_back({group_file(g, -1), static_cast<uint64_t>(s) * SECTOR_SIZE, at});
    }
    return files;
}
