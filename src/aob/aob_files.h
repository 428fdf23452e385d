// The audio objects ATS_nn_m.AOB of one group, and where each track lies in
// them (firstsector, lastsector, firstpts).
#pragma once

#include <string>

#include "cli/track_table.h"

int write_aob_files(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks);
