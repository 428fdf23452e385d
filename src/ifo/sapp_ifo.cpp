// Layout of one 16384-byte block of AUDIO_PP.IFO (the file is the block
// eight times; big-endian fields, zero elsewhere):
//
//   0x000  "DVDAUDIOSAPP"
//   0x00C  number of tracks on the disc N
//   0x00E  0x0012
//   0x010  N track records of 52 bytes, group by group:
//          +2 group, +3 track within the group, +4 first PTS, +8 length
//          (90 kHz ticks, low 32 bits), +16 0xC8 on a group's first track
//          and 0x48 on the others, +17..+19 attribute codes, +40 and +44
//          absolute first sector, +48 absolute last sector.
#include "ifo/sapp_ifo.h"

#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/bytes.h"
#include "common/output_file.h"
#include "ifo/ifo_layout.h"
#include "ifo/titles.h"

using namespace sapp_layout;

void store_sapp_sectors(uint8_t* block, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                        const DiscLayout* layout, int32_t pp_start_sector)
{
    uint8_t* record = block + OFF_RECORDS;
    for (int g = 0; g < ngroups; ++g) {
        const int64_t base = aob_start_sector(layout, g, pp_start_sector);
        for (int t = 0; t < ntracks[g]; ++t, record += TRACK_RECORD_SIZE) {
            const TrackInfo& track = tracks[MAX_TRACKS * g + t];
            const uint32_t first = static_cast<uint32_t>(base + track.firstsector);
            store_be32(record + TR_FIRST_SECTOR, first);
            store_be32(record + TR_FIRST_SECTOR_AGAIN, first);
            store_be32(record + TR_LAST_SECTOR, static_cast<uint32_t>(base + track.lastsector));
        }
    }
}

void build_sapp_block(uint8_t* block, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                      const int32_t* ats_ifo_sectors, int32_t pp_start_sector)
{
    check_navigation_limits(tracks, ntracks, ngroups);

    std::memset(block, 0, SAPP_BLOCK_SIZE);
    std::memcpy(block + OFF_IDENTIFIER, IDENTIFIER, NAV_IDENTIFIER_SIZE);
    store_be16(block + OFF_VERSION, NAV_VERSION);

    size_t n = 0;
    for (int g = 0; g < ngroups; ++g) {
        for (int t = 0; t < ntracks[g]; ++t) {
            const TrackInfo& track = tracks[MAX_TRACKS * g + t];
            uint8_t* record = block + OFF_RECORDS + TRACK_RECORD_SIZE * n++;
            record[TR_GROUP] = static_cast<uint8_t>(g + 1);
            record[TR_TRACK] = static_cast<uint8_t>(t + 1);
            store_be32(record + TR_FIRST_PTS, static_cast<uint32_t>(track.firstpts));
            store_be32(record + TR_LENGTH, static_cast<uint32_t>(track.ptslength));
            record[TR_MARK] = t == 0 ? MARK_GROUP_START : MARK_TRACK;
            const AudioFormat format = audio_format_of(track);
            record[TR_QUANTISATION] = format_quantisation_code(format);
            record[TR_SAMPLING_FREQUENCY] = format_sampling_frequency_code(format);
            record[TR_CHANNELS] = format.channelassignment;
        }
    }
    store_be16(block + OFF_TRACK_COUNT, static_cast<uint16_t>(n));

    const DiscLayout layout = disc_layout(tracks, ntracks, ngroups, ats_ifo_sectors);
    store_sapp_sectors(block, tracks, ntracks, ngroups, &layout, pp_start_sector);
}

int write_sapp_ifo(const std::string& audio_ts_dir, const TrackInfo* tracks, const int32_t* ntracks, int ngroups,
                   const int32_t* ats_ifo_sectors, int32_t pp_start_sector)
{
    std::vector<uint8_t> file(SAPP_IFO_SIZE);
    build_sapp_block(file.data(), tracks, ntracks, ngroups, ats_ifo_sectors, pp_start_sector);
    for (int copy = 1; copy < SAPP_BLOCK_COPIES; ++copy)
        std::memcpy(file.data() + SAPP_BLOCK_SIZE * static_cast<size_t>(copy), file.data(), SAPP_BLOCK_SIZE);
    write_whole_file(audio_ts_dir + "/AUDIO_PP.IFO", file.data(), file.size());
    return 0;
}
