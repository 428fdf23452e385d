// Byte layout of the three navigation files: ATS_nn_0.IFO (the title set
// information of a group), AUDIO_TS.IFO (the audio manager) and AUDIO_PP.IFO
// (the simple audio play file). Offsets are in bytes, big-endian fields,
// every byte not named here is zero. The writers and the reader both take
// their offsets, sizes and fixed values from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/constants.h"
#include "ifo/disc_layout.h"

// Shared by the headers of all three files.
constexpr size_t NAV_IDENTIFIER_SIZE = 12;  // "DVDAUDIO-ATS" and the like, no terminator
constexpr uint16_t NAV_VERSION = 0x0012;
constexpr uint32_t NAV_HEADER_LAST_BYTE = 0x7FF;  // offset of the header sector's last byte

// File sizes.
constexpr size_t ATS_IFO_SIZE = ATS_IFO_SECTORS * SECTOR_SIZE;
constexpr size_t AMG_IFO_SIZE = AMG_IFO_SECTORS * SECTOR_SIZE;
constexpr size_t SAPP_BLOCK_SIZE = 16384;  // AUDIO_PP.IFO is this block eight times
constexpr int SAPP_BLOCK_COPIES = 8;
constexpr size_t SAPP_IFO_SIZE = SAPP_BLOCK_SIZE * SAPP_BLOCK_COPIES;
static_assert(SAPP_IFO_SIZE == size_t{SAPP_IFO_SECTORS} * SECTOR_SIZE);

// ATS_nn_0.IFO: a header sector, then the title table in sectors 1 and 2.
namespace ats_layout {

constexpr char IDENTIFIER[] = "DVDAUDIO-ATS";

// Header.
constexpr size_t OFF_IDENTIFIER = 0x000;
constexpr size_t OFF_TITLE_SET_LAST_SECTOR = 0x00C;  // L + 2 x S, from this file's first sector
constexpr size_t OFF_IFO_LAST_SECTOR = 0x01C;        // S - 1
constexpr size_t OFF_VERSION = 0x020;                // NAV_VERSION
constexpr size_t OFF_HEADER_LAST_BYTE = 0x080;       // NAV_HEADER_LAST_BYTE
constexpr size_t OFF_AOB_START_SECTOR = 0x0C4;       // S
constexpr size_t OFF_TITLE_TABLE_SECTOR = 0x0CC;     // 1
constexpr size_t OFF_FORMATS = 0x100;                // one entry per audio format
constexpr size_t OFF_FIXED_BLOCK = 0x180;            // FIXED_BLOCK

// Format entry.
constexpr size_t FORMAT_ENTRY_SIZE = 16;
constexpr size_t FE_CODING = 0;        // CODING_LPCM or CODING_MLP
constexpr size_t FE_QUANTISATION = 2;  // 0 ends the list
constexpr size_t FE_SAMPLING_FREQUENCY = 3;
constexpr size_t FE_CHANNELS = 4;  // channel assignment
static_assert(OFF_FORMATS + FORMAT_ENTRY_SIZE * MAX_FORMATS_PER_GROUP == OFF_FIXED_BLOCK);

constexpr uint8_t FIXED_BLOCK[16] = {0x00, 0x00, 0x1E, 0xFF, 0xFF, 0x1E, 0x2D, 0x2D,
                                     0x3C, 0xFF, 0xFF, 0x3C, 0x4B, 0x4B, 0x00, 0x00};

// Title table; its offsets count from its own start.
constexpr size_t OFF_TITLE_TABLE = 0x800;
constexpr size_t TT_TITLE_COUNT = 0x0;  // T
constexpr size_t TT_LAST_BYTE = 0x4;    // offset of the table's last byte
constexpr size_t TT_POINTERS = 0x8;     // T title pointers, then the title records
static_assert(OFF_TITLE_TABLE + ATS_TITLE_TABLE_BYTES == ATS_IFO_SIZE);

// Title pointer.
constexpr size_t TITLE_POINTER_SIZE = 8;
constexpr size_t TP_MARK = 0;  // TITLE_MARK_BASE + title index (from 0)
constexpr size_t TP_RECORD_OFFSET = 4;
constexpr uint8_t TITLE_MARK_BASE = 0x81;

// Title record: a head, a track entry per track, a sector entry per track.
constexpr size_t TITLE_HEAD_SIZE = 16;
constexpr size_t TR_TRACKS = 2;           // n
constexpr size_t TR_TRACKS_AGAIN = 3;     // n again
constexpr size_t TR_LENGTH = 4;           // 90 kHz ticks, low 32 bits
constexpr size_t TR_TRACK_ENTRIES = 10;   // offset of the first track entry in the record
constexpr size_t TR_SECTOR_ENTRIES = 12;  // offset of the first sector entry in the record

// Track entry.
constexpr size_t TRACK_ENTRY_SIZE = 20;
constexpr size_t TE_FLAGS = 0;  // 16 bits: TE_TITLE_START, format index, TE_ALWAYS
constexpr size_t TE_NUMBER = 4;  // within the title, from 1
constexpr size_t TE_FIRST_PTS = 6;
constexpr size_t TE_LENGTH = 10;
constexpr uint16_t TE_TITLE_START = 0xC000;  // bits 15 and 14: first track of the title
constexpr uint16_t TE_ALWAYS = 0x0010;
constexpr int TE_FORMAT_SHIFT = 11;  // bits 13..11: format index
constexpr uint16_t TE_FORMAT_MASK = 0x07;

// Sector entry; sectors are group-relative.
constexpr size_t SECTOR_ENTRY_SIZE = 12;
constexpr size_t SE_MARK = 0;  // SE_MARK_VALUE
constexpr size_t SE_FIRST_SECTOR = 4;
constexpr size_t SE_LAST_SECTOR = 8;
constexpr uint8_t SE_MARK_VALUE = 0x01;

}  // namespace ats_layout

// AUDIO_TS.IFO: a header sector, the disc's title table in sector 1 and a
// copy of it in sector 2.
namespace amg_layout {

constexpr char IDENTIFIER[] = "DVDAUDIO-AMG";

// Header.
constexpr size_t OFF_IDENTIFIER = 0x000;
constexpr size_t OFF_AMG_LAST_SECTOR = 0x00C;  // last sector of AUDIO_TS.IFO and .BUP together
constexpr size_t OFF_IFO_LAST_SECTOR = 0x01C;  // last sector of this file
constexpr size_t OFF_VERSION = 0x020;          // NAV_VERSION
constexpr size_t OFF_FIXED_026 = 0x026;        // 16 bits, 1
constexpr size_t OFF_FIXED_028 = 0x028;        // 16 bits, 1
constexpr size_t OFF_FIXED_02A = 0x02A;        // 8 bits, 1
constexpr size_t OFF_FIXED_02F = 0x02F;        // 8 bits, 1
constexpr size_t OFF_TITLE_SETS = 0x03E;       // number of title sets
constexpr size_t OFF_HEADER_LAST_BYTE = 0x080;  // NAV_HEADER_LAST_BYTE
constexpr size_t OFF_TITLE_TABLE_SECTOR = 0x0C4;       // 1
constexpr size_t OFF_TITLE_TABLE_COPY_SECTOR = 0x0C8;  // 2

// Title table, one sector; its offsets count from its own start.
constexpr size_t OFF_TITLE_TABLE = 0x800;
constexpr size_t OFF_TITLE_TABLE_COPY = 0x1000;
constexpr size_t TITLE_TABLE_SIZE = OFF_TITLE_TABLE_COPY - OFF_TITLE_TABLE;
constexpr size_t TT_TITLE_COUNT = 0x0;  // T
constexpr size_t TT_LAST_BYTE = 0x2;    // 16 bits: offset of the table's last byte
constexpr size_t TT_RECORDS = 0x4;      // T title records, group by group

// Title record.
constexpr size_t TITLE_RECORD_SIZE = 14;
constexpr size_t TR_GROUP_MARK = 0;  // GROUP_MARK | group
constexpr size_t TR_TRACKS = 1;
constexpr size_t TR_LENGTH = 4;  // 90 kHz ticks, low 32 bits
constexpr size_t TR_GROUP = 8;   // from 1
constexpr size_t TR_TITLE = 9;   // within the group, from 1
constexpr size_t TR_START_SECTOR = 10;  // title set start, from this file's first sector
constexpr uint8_t GROUP_MARK = 0x80;
static_assert(TT_RECORDS + TITLE_RECORD_SIZE * MAX_DISC_TITLES <= TITLE_TABLE_SIZE);

}  // namespace amg_layout

// One block of AUDIO_PP.IFO.
namespace sapp_layout {

constexpr char IDENTIFIER[] = "DVDAUDIOSAPP";

constexpr size_t OFF_IDENTIFIER = 0x000;
constexpr size_t OFF_TRACK_COUNT = 0x00C;  // N, tracks on the disc
constexpr size_t OFF_VERSION = 0x00E;      // NAV_VERSION
constexpr size_t OFF_RECORDS = 0x010;      // N track records, group by group

// Track record.
constexpr size_t TRACK_RECORD_SIZE = 52;
constexpr size_t TR_GROUP = 2;  // from 1
constexpr size_t TR_TRACK = 3;  // within the group, from 1
constexpr size_t TR_FIRST_PTS = 4;
constexpr size_t TR_LENGTH = 8;  // 90 kHz ticks, low 32 bits
constexpr size_t TR_MARK = 16;   // MARK_GROUP_START or MARK_TRACK
constexpr size_t TR_QUANTISATION = 17;
constexpr size_t TR_SAMPLING_FREQUENCY = 18;
constexpr size_t TR_CHANNELS = 19;  // channel assignment
constexpr size_t TR_FIRST_SECTOR = 40;  // absolute sectors of the image
constexpr size_t TR_FIRST_SECTOR_AGAIN = 44;
constexpr size_t TR_LAST_SECTOR = 48;
constexpr uint8_t MARK_GROUP_START = 0xC8;  // bit 7: the group's first track
constexpr uint8_t MARK_TRACK = 0x48;
static_assert(OFF_RECORDS + TRACK_RECORD_SIZE * MAX_DISC_TRACKS <= SAPP_BLOCK_SIZE);

}  // namespace sapp_layout
