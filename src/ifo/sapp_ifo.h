// AUDIO_PP.IFO: the simple audio play file, every track of the disc with
// absolute sectors of the finished image.
#pragma once

#include <cstdint>
#include <string>

#include "cli/track_table.h"

constexpr size_t SAPP_BLOCK_SIZE = 16384;
constexpr int SAPP_BLOCK_COPIES = 8;
constexpr size_t SAPP_IFO_SIZE = SAPP_BLOCK_SIZE * SAPP_BLOCK_COPIES;

// Builds one 16384-byte block (the file holds it eight times).
void build_sapp_block(uint8_t* block, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                      const int32_t* ats_ifo_sectors, int32_t pp_start_sector);
int write_sapp_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors, int32_t pp_start_sector);
