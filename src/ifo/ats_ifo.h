// ATS_nn_0.IFO / .BUP: the title set information of one group.
#pragma once

#include <cstdint>
#include <string>

#include "common/track_table.h"
#include "ifo/ifo_layout.h"

// Builds the file of group `group` (1 to 9) into `buffer` (ATS_IFO_SIZE
// bytes, zero-filled here); sets *ats_ifo_sectors. Ends the run with an
// "ERR: " line for a channel count other than 1 or 2, or a group that does
// not fit the file.
void build_ats_ifo(uint8_t* buffer, int group, const TrackInfo* tracks, int ntracks, int32_t* ats_ifo_sectors);
// "ATS_nn_0.IFO" (ext "IFO") or "ATS_nn_0.BUP" of group nn.
std::string ats_ifo_file_name(int group, const char* ext);

int write_ats_ifo(const std::string& audio_ts_dir, int group, const TrackInfo* tracks, int ntracks,
                  int32_t* ats_ifo_sectors);
