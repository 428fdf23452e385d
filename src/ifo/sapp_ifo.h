// AUDIO_PP.IFO: the simple audio play file, every track of the disc with
// absolute sectors of the finished image.
#pragma once

#include <cstdint>
#include <string>

#include "common/track_table.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_layout.h"

// Builds one 16384-byte block (zero-filled here; the file holds it eight
// times). Checks the navigation limits itself so that the records fit the
// block for every caller.
void build_sapp_block(uint8_t* block, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                      const int32_t* ats_ifo_sectors, int32_t pp_start_sector);

// The absolute sectors alone: stores, into the track records of a block,
// each track's first sector (twice) and last sector as image sectors for
// AUDIO_PP.IFO at image sector pp_start_sector. Touches no other byte, so a
// finished file can be moved to another start sector with it.
void store_sapp_sectors(uint8_t* block, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                        const DiscLayout* layout, int32_t pp_start_sector);

int write_sapp_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors, int32_t pp_start_sector);
