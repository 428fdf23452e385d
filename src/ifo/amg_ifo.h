// AUDIO_TS.IFO / .BUP: the audio manager, the disc's table of titles.
#pragma once

#include <cstdint>
#include <string>

#include "cli/track_table.h"

constexpr size_t AMG_IFO_SIZE = 3 * SECTOR_SIZE;

void build_amg_ifo(uint8_t* buffer, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors);
int write_amg_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                  const int32_t* ats_ifo_sectors);
