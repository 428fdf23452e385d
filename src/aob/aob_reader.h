// Reading audio objects back: one 2048-byte pack parsed into its fields
// (pack header, system header, private stream 1 PES header with its PTS,
// the DVD-Audio LPCM sub-header, the padding packet), and the packs of a
// group walked across its ATS_nn_m.AOB files. The audio bytes go back into
// input order through restore_sample_order (aob/sample_order.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "common/read_fault.h"

// What one pack holds. Offsets are from the start of the pack.
struct PackFields {
    uint64_t scr = 0;              // 27 MHz ticks
    int stuffing = 0;              // pack header stuffing bytes (0 to 7)
    bool system_header = false;
    bool pes_extension = false;    // P-STD buffer extension present
    uint16_t pes_length = 0;
    int64_t pts = 0;               // 90 kHz ticks, the 33 bits stored
    size_t lpcm_offset = 0;        // LPCM sub-header
    uint8_t counter = 0;           // continuity counter
    int lpcm_header_length = 0;    // H: sub-header bytes after the length field
    uint16_t first_access_unit = 0;
    uint8_t group_byte = 0;        // 0x10 one channel group, 0x00 two
    uint8_t quantisation = 0;
    uint8_t sampling_frequency = 0;
    uint8_t channel_assignment = 0;
    size_t audio_offset = 0;
    size_t audio_bytes = 0;
    size_t padding_bytes = 0;      // whole padding packet, 0 when there is none
    bool mlp = false;              // sub-stream 0xA1: the audio bytes are MLP, no codes in the sub-header
};

// SCR field (6 bytes) to 27 MHz ticks; false when a marker bit is wrong or
// the extension is 300 or more.
bool decode_scr(const uint8_t* field, uint64_t* scr);
// PTS field (5 bytes) to 90 kHz ticks (33 bits); false on a marker fault.
bool decode_pts(const uint8_t* field, int64_t* pts);

// Parses a 2048-byte pack. On a fault fills `fault` and returns false. An
// MLP pack (sub-stream 0xA1: id, counter, H, the first access unit pointer
// and H - 4 bytes no reader interprets) sets `mlp`; its audio bytes are a
// piece of the MLP stream (aob/mlp_stream.h, aob/mlp_decode.h).
bool parse_pack(const uint8_t* pack, PackFields* out, ReadFault* fault);

// Turns the audio of a parsed pack of `format` back, in place, into the
// input's order: little-endian samples, channels interleaved as in the
// input. Every pack holds whole sample units; bytes after the last whole
// unit stay as they are.
void restore_pack_audio(uint8_t* pack, const PackFields& fields, const AudioFormat& format);

// The audio objects of one group, in order.
struct AobFileInfo {
    std::string name;  // "ATS_01_1.AOB"
    std::string path;  // the file itself, or the disc image that holds it
    int64_t size = 0;
    int64_t base = 0;  // offset of the file's first byte in `path` (in an image, its sector * 2048)
};
std::vector<AobFileInfo> find_aob_files(const std::string& audio_ts_dir, int group);

// Walks the packs of a group across its files.
struct PackCursor {
    std::vector<AobFileInfo> files;
    size_t file_index = 0;
    int64_t offset = 0;       // offset of the next pack in the current file
    int64_t pack_number = 0;  // group-relative number of the next pack
    std::FILE* fp = nullptr;

    PackCursor() = default;
    PackCursor(const PackCursor&) = delete;
    PackCursor& operator=(const PackCursor&) = delete;
    ~PackCursor();
};

void cursor_start(PackCursor* cursor, const std::vector<AobFileInfo>& files);
// Reads up to `max` whole packs of the current file into `packs` (max *
// 2048 bytes) in one read, and tells where the first came from; 0 at the
// end of the last file. A partial pack at the end of a file is skipped (the
// file size check reports it).
size_t cursor_read(PackCursor* cursor, uint8_t* packs, size_t max, size_t* file_index, int64_t* file_offset);
