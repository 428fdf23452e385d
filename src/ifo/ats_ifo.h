// ATS_nn_0.IFO / .BUP: the title set information of one group.
#pragma once

#include <cstdint>
#include <string>

#include "cli/track_table.h"

constexpr size_t ATS_IFO_SIZE = ATS_IFO_SECTORS * SECTOR_SIZE;

// Builds the file into `buffer` (ATS_IFO_SIZE bytes); sets *ats_ifo_sectors.
void build_ats_ifo(uint8_t* buffer, const TrackInfo* tracks, int ntracks, int32_t* ats_ifo_sectors);
int write_ats_ifo(const std::string& audio_ts_dir, int group, const TrackInfo* tracks, int ntracks,
                  int32_t* ats_ifo_sectors);
