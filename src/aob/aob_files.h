// The audio objects ATS_nn_m.AOB of one group, and where each track lies in
// them (firstsector, lastsector, firstpts).
#pragma once

#include <string>

#include "cli/track_table.h"

// "ATS_nn_m.AOB": audio object m (from 1) of group nn.
std::string aob_file_name(int group, int m);

int write_aob_files(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks);
