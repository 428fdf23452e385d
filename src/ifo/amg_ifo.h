// AUDIO_TS.IFO / .BUP: the audio manager, the disc's table of titles.
#pragma once

#include <cstdint>
#include <string>

#include "common/track_table.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_layout.h"

// Builds the file into `buffer` (AMG_IFO_SIZE bytes, zero-filled here).
// Checks the navigation limits itself, as the records must fit the buffer
// whoever calls it (the verifier builds from tables read off a disc); the
// run has checked them once already, before any audio object.
void build_amg_ifo(uint8_t* buffer, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors);
int write_amg_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                  const int32_t* ats_ifo_sectors);
