#include "ifo/disc_layout.h"

DiscLayout disc_layout(const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                       const int32_t* ats_ifo_sectors)
{
    DiscLayout layout{};
    layout.ngroups = ngroups;
    for (int g = 0; g < ngroups; ++g) {
        layout.ats_ifo_sectors[g] = ats_ifo_sectors[g];
        layout.aob_sectors[g] = int64_t{tracks[MAX_TRACKS * g + ntracks[g] - 1].lastsector} + 1;
    }
    return layout;
}

int64_t title_set_start(const DiscLayout* layout, int g)
{
    int64_t start = 2 * AMG_IFO_SECTORS;
    for (int h = 0; h < g; ++h)
        start += layout->ats_ifo_sectors[h] + layout->aob_sectors[h] + layout->ats_ifo_sectors[h];
    return start;
}

int64_t aob_start_sector(const DiscLayout* layout, int g, int32_t pp_start_sector)
{
    return int64_t{pp_start_sector} + SAPP_IFO_SECTORS + title_set_start(layout, g) + layout->ats_ifo_sectors[g];
}
