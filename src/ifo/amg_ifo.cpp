// Layout of AUDIO_TS.IFO (three sectors, big-endian fields, zero elsewhere):
//
// sector 0, the header
//   0x000  "DVDAUDIO-AMG"
//   0x00C  5, last sector of AUDIO_TS.IFO and AUDIO_TS.BUP together
//   0x01C  2, last sector of this file
//   0x020  0x0012; 0x026, 0x028 (16 bits) and 0x02A, 0x02F (8 bits) hold 1
//   0x03E  number of title sets
//   0x080  0x7FF, offset of the header sector's last byte
//   0x0C4  1, sector of the title table; 0x0C8  2, sector of its copy
//
// sector 1, the title table of the whole disc
//   0x800  number of titles T; 0x802  14 x T + 3, offset of the last byte
//   0x804  T records of 14 bytes, group by group:
//          +0 0x80 | group, +1 tracks, +4 length in 90 kHz ticks,
//          +8 group, +9 title within the group, +10 title set start sector
//
// sector 2, a copy of sector 1.
#include "ifo/amg_ifo.h"

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/output_file.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_layout.h"
#include "ifo/titles.h"

using namespace amg_layout;

void build_amg_ifo(uint8_t* buffer, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors)
{
    check_navigation_limits(tracks, ntracks, ngroups);
    const DiscLayout layout = disc_layout(tracks, ntracks, ngroups, ats_ifo_sectors);

    std::memset(buffer, 0, AMG_IFO_SIZE);
    std::memcpy(buffer + OFF_IDENTIFIER, IDENTIFIER, NAV_IDENTIFIER_SIZE);
    store_be32(buffer + OFF_AMG_LAST_SECTOR, 2 * AMG_IFO_SECTORS - 1);
    store_be32(buffer + OFF_IFO_LAST_SECTOR, AMG_IFO_SECTORS - 1);
    store_be16(buffer + OFF_VERSION, NAV_VERSION);
    store_be16(buffer + OFF_FIXED_026, 1);
    store_be16(buffer + OFF_FIXED_028, 1);
    buffer[OFF_FIXED_02A] = 1;
    buffer[OFF_FIXED_02F] = 1;
    store_be16(buffer + OFF_TITLE_SETS, static_cast<uint16_t>(ngroups));
    store_be32(buffer + OFF_HEADER_LAST_BYTE, NAV_HEADER_LAST_BYTE);
    store_be32(buffer + OFF_TITLE_TABLE_SECTOR, 1);
    store_be32(buffer + OFF_TITLE_TABLE_COPY_SECTOR, 2);

    uint8_t* table = buffer + OFF_TITLE_TABLE;
    size_t ntitles = 0;
    GroupTitles titles;
    for (int g = 0; g < ngroups; ++g) {
        divide_titles(&tracks[MAX_TRACKS * g], ntracks[g], &titles);
        const uint32_t start = static_cast<uint32_t>(title_set_start(&layout, g));
        for (int t = 0; t < titles.ntitles; ++t) {
            uint8_t* record = table + TT_RECORDS + TITLE_RECORD_SIZE * ntitles++;
            record[TR_GROUP_MARK] = static_cast<uint8_t>(GROUP_MARK | (g + 1));
            record[TR_TRACKS] = static_cast<uint8_t>(titles.titles[t].count);
            store_be32(record + TR_LENGTH, static_cast<uint32_t>(titles.titles[t].length));
            record[TR_GROUP] = static_cast<uint8_t>(g + 1);
            record[TR_TITLE] = static_cast<uint8_t>(t + 1);
            store_be32(record + TR_START_SECTOR, start);
        }
    }
    store_be16(table + TT_TITLE_COUNT, static_cast<uint16_t>(ntitles));
    store_be16(table + TT_LAST_BYTE, static_cast<uint16_t>(TITLE_RECORD_SIZE * ntitles + TT_RECORDS - 1));
    std::memcpy(buffer + OFF_TITLE_TABLE_COPY, table, TITLE_TABLE_SIZE);
}

int write_amg_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                  const int32_t* ats_ifo_sectors)
{
    std::vector<uint8_t> buffer(AMG_IFO_SIZE);
    build_amg_ifo(buffer.data(), tracks, ntracks, ngroups, ats_ifo_sectors);
    write_whole_file(audio_ts_dir + "/AUDIO_TS.IFO", buffer.data(), buffer.size());
    write_whole_file(audio_ts_dir + "/AUDIO_TS.BUP", buffer.data(), buffer.size());
    return 0;
}
