// The audio objects ATS_nn_m.AOB of one group, and where each track lies in
// them (firstsector, lastsector, firstpts).
#pragma once

#include <string>

#include "common/track_table.h"

// "ATS_nn_m.AOB": audio object m (from 1) of group nn.
std::string aob_file_name(int group, int m);

// With `jobs` above 1 the tracks are read ahead on that many threads and
// the packs written on one more; the files, fields and messages are the same.
int write_aob_files(const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks, int jobs = 1);
// An MLP group (the tracks' coding) is written by write_mlp_group.
// The packs write_aob_files writes for the group, worked out from the track
// lengths alone by the same rules (pack 0 of a stream takes
// first_pack_payload, the others ordinary_pack_payload, a 16-bit stream
// ending on an odd frame repeats it, a stream that ends on a pack boundary
// before a format change still gets its flush pack); for an MLP group the
// most it can take.
int64_t group_pack_count(const TrackInfo* tracks, int ntracks);

// The number of files ATS_nn_1.AOB ... the group's packs fill.
int aob_file_count(int64_t packs);
