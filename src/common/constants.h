// Limits and sizes shared by every part of the program.
#pragma once

#include <cstdint>

constexpr int MAX_GROUPS = 9;   // audio title sets on one disc
constexpr int MAX_TRACKS = 99;  // tracks in one group
constexpr int MAX_OUTPUT_DIR_LENGTH = 511;

constexpr int SECTOR_SIZE = 2048;  // one sector, one program stream pack

// Packs per audio object file. A UDF extent holds at most 2^30 - 1 bytes, so a
// file of exactly 1 GiB would need two extents; one sector less fits in one.
constexpr int32_t AOB_PACKS_PER_FILE = 524287;

constexpr int32_t DEFAULT_PP_START_SECTOR = 281;

// The PTS of a stream's first audio (90 kHz ticks): every stream's timeline
// starts at SCR 0 and PTS 585, LPCM and MLP alike.
constexpr int64_t STREAM_FIRST_PTS = 585;

// Title set information: always three sectors.
constexpr int32_t ATS_IFO_SECTORS = 3;

// Limits of the navigation files.
constexpr int MAX_FORMATS_PER_GROUP = 8;      // format entries in the title set header
constexpr int ATS_TITLE_TABLE_BYTES = 4096;   // sectors 1 and 2 of ATS_nn_0.IFO
constexpr int MAX_DISC_TITLES = 146;          // title records in sector 1 of AUDIO_TS.IFO
constexpr int MAX_DISC_TRACKS = 314;          // track records in one AUDIO_PP.IFO block

// Recordable DVD capacities in bytes.
constexpr int64_t SINGLE_LAYER_DVD_BYTES = 4700372992;  // DVD-R/+R, one layer
constexpr int64_t DUAL_LAYER_DVD_BYTES = 8543666176;    // DVD-R DL/+R DL

// The version every tool prints ("quorvel v0.1-cvs").
constexpr const char* QUORVEL_VERSION = "v0.1-cvs";
