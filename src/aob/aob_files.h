// The audio objects ATS_nn_m.AOB of one group, and where each track lies in
// them (firstsector, lastsector, firstpts).
#pragma once

#include <string>

#include "cli/track_table.h"

// "ATS_nn_m.AOB": audio object m (from 1) of group nn.
std::string aob_file_name(int group, int m);

// With `jobs` above 1 the tracks are read ahead on that many threads and
// the packs written on one more; the files, fields and messages are the same.
int write_aob_files(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks, int jobs = 1);
