// Reading the navigation files back: ATS_nn_0.IFO (formats, titles, the
// timestamps and sectors of every track), AUDIO_TS.IFO (the disc's titles
// and title set start sectors) and AUDIO_PP.IFO (every track with absolute
// sectors). Each parser takes the whole file, zero-extended to its format's
// size, and checks the structure it walks; whether the remaining bytes are
// what the writers put there is found by building the file again from the
// parsed tracks and comparing (the describe_* functions name the field at
// an offset for such a comparison).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aob/aob_reader.h"
#include "common/track_table.h"
#include "ifo/titles.h"

using ByteVector = std::vector<uint8_t>;

struct AtsTrack {
    int title = 0;             // title index (from 0) within the group
    int format = 0;            // index into the format list
    uint32_t firstpts = 0;     // 90 kHz ticks, low 32 bits
    uint32_t ptslength = 0;
    uint32_t firstsector = 0;  // group-relative
    uint32_t lastsector = 0;
    size_t sector_entry = 0;   // offset of the track's sector entry in the file
    size_t track_entry = 0;    // offset of the track's entry (with its first PTS)
};

struct AtsInfo {
    uint32_t last_sector = 0;   // 0x00C: last sector of the title set
    uint32_t ifo_sectors = 0;   // 0x01C + 1
    AudioFormat formats[MAX_FORMATS_PER_GROUP] = {};
    int format_count = 0;
    int ntitles = 0;
    std::vector<AtsTrack> tracks;
};

bool parse_ats_ifo(const ByteVector& file, AtsInfo* out, ReadFault* fault);
// The group's tracks as TrackInfo records (format, timestamps, sectors), as
// the writers take them.
void ats_tracks_to_table(const AtsInfo& ats, TrackInfo* tracks);
std::string describe_ats_offset(const ByteVector& file, size_t offset);

struct AmgTitle {
    uint8_t group_code = 0;  // 0x80 | group
    int ntracks = 0;
    uint32_t length = 0;     // 90 kHz ticks
    int group = 0;           // from 1
    int title = 0;           // from 1 within the group
    uint32_t start_sector = 0;
};

struct AmgInfo {
    int ngroups = 0;
    std::vector<AmgTitle> titles;
};

bool parse_amg_ifo(const ByteVector& file, AmgInfo* out, ReadFault* fault);
std::string describe_amg_offset(size_t offset);

struct SappTrack {
    int group = 0;  // from 1
    int track = 0;  // from 1 within the group
    uint32_t firstpts = 0;
    uint32_t ptslength = 0;
    uint8_t mark = 0;  // 0xC8 for a group's first track, else 0x48
    uint8_t quantisation = 0;
    uint8_t sampling_frequency = 0;
    uint8_t channel_assignment = 0;
    uint32_t first_sector = 0;  // absolute
    uint32_t first_sector_again = 0;
    uint32_t last_sector = 0;
};

struct SappInfo {
    int ntracks = 0;
    std::vector<SappTrack> tracks;
};

// Parses the first 16384-byte block.
bool parse_sapp_ifo(const ByteVector& file, SappInfo* out, ReadFault* fault);
std::string describe_sapp_offset(size_t offset);

// The size of the navigation file `name`: 131072 bytes for AUDIO_PP.IFO,
// 6144 for the others (IFO and BUP alike).
size_t navigation_file_size(const std::string& name);
// Reads the first `limit` bytes of a file (all of a shorter one) and gives
// the whole file's size; false when it cannot be read.
bool read_file_head(const std::string& path, size_t limit, ByteVector* out, uint64_t* size);
