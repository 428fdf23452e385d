// Layout of ATS_nn_0.IFO (three sectors, big-endian fields, zero elsewhere):
//
// sector 0, the header
//   0x000  "DVDAUDIO-ATS"
//   0x00C  last sector of the title set: L + 2 x S (this file, the audio
//          objects, the backup), counted from this file's first sector
//   0x01C  last sector of this file (S - 1)
//   0x020  0x0012
//   0x080  0x7FF, offset of the header sector's last byte
//   0x0C4  first sector of the audio objects (S)
//   0x0CC  sector of the title table (1)
//   0x100  one 16-byte entry per audio format: attribute codes at +2..+4
//   0x180  a fixed 16-byte block
//
// sectors 1 and 2, the title table from 0x800
//   +0  number of titles T, +4 offset of the table's last byte
//   +8  T title pointers of 8 bytes: 0x81 + t, offset of the title record
//   then the title records, one behind the other: a 16-byte head, a 20-byte
//   track entry per track, a 12-byte sector entry per track.
//
// Offsets inside the title table count from 0x800.
#include "ifo/ats_ifo.h"

#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/bytes.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "ifo/ifo_layout.h"
#include "ifo/titles.h"

using namespace ats_layout;

namespace {

void store_format_entry(uint8_t* entry, const AudioFormat& format)
{
    if (format.channels < 1 || format.channels > MAX_LPCM_CHANNELS)
        fatal("Unsupported number of channels (%d)\n", format.channels);
    entry[FE_CODING] = format.coding;
    entry[FE_QUANTISATION] = format_quantisation_code(format);
    entry[FE_SAMPLING_FREQUENCY] = format_sampling_frequency_code(format);
    entry[FE_CHANNELS] = format.channelassignment;
}

// One title record at `record`; returns its size.
size_t store_title_record(uint8_t* record, const Title& title, const TrackInfo* tracks)
{
    const int n = title.count;
    record[TR_TRACKS] = static_cast<uint8_t>(n);
    record[TR_TRACKS_AGAIN] = static_cast<uint8_t>(n);
    store_be32(record + TR_LENGTH, static_cast<uint32_t>(title.length));
    store_be16(record + TR_TRACK_ENTRIES, static_cast<uint16_t>(TITLE_HEAD_SIZE));
    const size_t sector_entries = TITLE_HEAD_SIZE + TRACK_ENTRY_SIZE * static_cast<size_t>(n);
    store_be16(record + TR_SECTOR_ENTRIES, static_cast<uint16_t>(sector_entries));

    const uint16_t format_bits = static_cast<uint16_t>(title.format << TE_FORMAT_SHIFT);
    for (int s = 0; s < n; ++s) {
        const TrackInfo& track = tracks[title.first + s];
        uint8_t* entry = record + TITLE_HEAD_SIZE + TRACK_ENTRY_SIZE * static_cast<size_t>(s);
        const uint16_t start_bits = s == 0 ? TE_TITLE_START : 0;
        store_be16(entry + TE_FLAGS, static_cast<uint16_t>(format_bits | start_bits | TE_ALWAYS));
        entry[TE_NUMBER] = static_cast<uint8_t>(s + 1);
        store_be32(entry + TE_FIRST_PTS, static_cast<uint32_t>(track.firstpts));
        store_be32(entry + TE_LENGTH, static_cast<uint32_t>(track.ptslength));

        uint8_t* sectors = record + sector_entries + SECTOR_ENTRY_SIZE * static_cast<size_t>(s);
        sectors[SE_MARK] = SE_MARK_VALUE;
        store_be32(sectors + SE_FIRST_SECTOR, static_cast<uint32_t>(track.firstsector));
        store_be32(sectors + SE_LAST_SECTOR, static_cast<uint32_t>(track.lastsector));
    }
    return sector_entries + SECTOR_ENTRY_SIZE * static_cast<size_t>(n);
}

}  // namespace

void build_ats_ifo(uint8_t* buffer, int group, const TrackInfo* tracks, int ntracks, int32_t* ats_ifo_sectors)
{
    GroupTitles titles;
    divide_titles(tracks, ntracks, &titles);
    check_group_limits(group, &titles, ntracks);

    std::memset(buffer, 0, ATS_IFO_SIZE);
    std::memcpy(buffer + OFF_IDENTIFIER, IDENTIFIER, NAV_IDENTIFIER_SIZE);
    store_be16(buffer + OFF_VERSION, NAV_VERSION);
    store_be32(buffer + OFF_HEADER_LAST_BYTE, NAV_HEADER_LAST_BYTE);
    store_be32(buffer + OFF_TITLE_TABLE_SECTOR, 1);

    for (int f = 0; f < titles.format_count; ++f)
        store_format_entry(buffer + OFF_FORMATS + FORMAT_ENTRY_SIZE * static_cast<size_t>(f), titles.formats[f]);
    std::memcpy(buffer + OFF_FIXED_BLOCK, FIXED_BLOCK, sizeof FIXED_BLOCK);

    uint8_t* table = buffer + OFF_TITLE_TABLE;
    const size_t ntitles = static_cast<size_t>(titles.ntitles);
    store_be16(table + TT_TITLE_COUNT, static_cast<uint16_t>(ntitles));
    size_t pos = TT_POINTERS + TITLE_POINTER_SIZE * ntitles;  // from the table's start
    for (size_t t = 0; t < ntitles; ++t) {
        uint8_t* pointer = table + TT_POINTERS + TITLE_POINTER_SIZE * t;
        pointer[TP_MARK] = static_cast<uint8_t>(TITLE_MARK_BASE + t);
        store_be32(pointer + TP_RECORD_OFFSET, static_cast<uint32_t>(pos));
        pos += store_title_record(table + pos, titles.titles[t], tracks);
    }
    store_be32(table + TT_LAST_BYTE, static_cast<uint32_t>(pos - 1));

    const int32_t s = ATS_IFO_SECTORS;
    *ats_ifo_sectors = s;
    const int64_t last_sector = int64_t{tracks[ntracks - 1].lastsector} + 2 * s;
    store_be32(buffer + OFF_TITLE_SET_LAST_SECTOR, static_cast<uint32_t>(last_sector));
    store_be32(buffer + OFF_IFO_LAST_SECTOR, static_cast<uint32_t>(s - 1));
    store_be32(buffer + OFF_AOB_START_SECTOR, static_cast<uint32_t>(s));
}

std::string ats_ifo_file_name(int group, const char* ext)
{
    return std::string("ATS_") + (group < 10 ? "0" : "") + std::to_string(group) + "_0." + ext;
}

int write_ats_ifo(const std::string& audio_ts_dir, int group, const TrackInfo* tracks, int ntracks,
                  int32_t* ats_ifo_sectors)
{
    std::vector<uint8_t> buffer(ATS_IFO_SIZE);
    build_ats_ifo(buffer.data(), group, tracks, ntracks, ats_ifo_sectors);
    write_whole_file(audio_ts_dir + "/" + ats_ifo_file_name(group, "IFO"), buffer.data(), buffer.size());
    write_whole_file(audio_ts_dir + "/" + ats_ifo_file_name(group, "BUP"), buffer.data(), buffer.size());
    return 0;
}
