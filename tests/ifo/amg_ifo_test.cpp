/*
 * Checks the bytes of the AMG IFO built from a track table against fields worked out by hand.
 * Small helpers describe the expected header and title records, and one wrapper runs the builder
 * on a pre-filled buffer. The tests vary the number of groups and the title set sizes, then
 * compare the written IFO and BUP files with the buffer built in memory.
 */
#include "ifo/amg_ifo.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"
#include "nav_fields.h"
#include "nav_tracks.h"
#include "test_support.h"

namespace {

std::vector<Field> header_fields(uint16_t ngroups)
{
    return {ascii(0x000, "DVDAUDIO-AMG"), be32(0x00C, 5), be32(0x01C, 2), be16(0x020, 0x0012), be16(0x026, 1),
            be16(0x028, 1), u8(0x02A, 1), u8(0x02F, 1), be16(0x03E, ngroups), be32(0x080, 0x7FF),
            be32(0x0C4, 1), be32(0x0C8, 2)};
}

// A 14-byte title record of sector 1 at `at`.
std::vector<Field> title_record(size_t at, int group, int title, int tracks, uint32_t length, uint32_t start)
{
    // The group number appears twice: with the top bit set in byte 0 (group 2 gives 0x82) and
    // plain in byte 8.
    return {u8(at, uint8_t(0x80 | group)), u8(at + 1, uint8_t(tracks)), be32(at + 4, length),
            u8(at + 8, uint8_t(group)), u8(at + 9, uint8_t(title)), be32(at + 10, start)};
}

// Header, then the title table in sector 1 and again in sector 2.
std::vector<Field> amg_fields(uint16_t ngroups, const std::vector<Field>& table)
{
    std::vector<Field> fields = header_fields(ngroups);
    // Offsets in `table` already count from the start of the buffer (0x800 up), so shifting by
    // 0x800 puts the second copy at 0x1000.
    for (size_t copy : {size_t{0}, size_t{0x800}})
        for (const Field& f : shifted(table, copy))
            fields.push_back(f);
    return fields;
}

std::vector<uint8_t> build(const TrackTable& table, const std::vector<int32_t>& ats_ifo_sectors)
{
    // A byte the builder left unwritten would stay 0xAA instead of passing for a zero.
    std::vector<uint8_t> buffer(AMG_IFO_SIZE, 0xAA);  // the builder zero-fills
    build_amg_ifo(buffer.data(), table.tracks, table.ntracks, table.ngroups, ats_ifo_sectors.data());
    return buffer;
}

// Group 1: one title of two tracks, L = 999. Group 2: two titles of one
// track, L = 499.
std::unique_ptr<TrackTable> two_groups()
{
    auto table = empty_table();
    add_group(table.get(), std::vector<TrackInfo>{nav_track(16, 2, 44100, 0, 499, 585, 1000),
                                                  nav_track(16, 2, 44100, 500, 999, 6699, 2000)});
    // The two tracks differ in format, and each is expected as a title of its own.
    add_group(table.get(), std::vector<TrackInfo>{nav_track(16, 2, 44100, 0, 199, 585, 4000),
                                                  nav_track(24, 2, 96000, 200, 499, 585, 5000)});
    return table;
}

TEST(AmgIfo, TwoGroupsThreeTitles)
{
    auto table = two_groups();
    const std::vector<uint8_t> amg = build(*table, {3, 3});
    // The second word is the offset of the table's last byte: 4 + 3 x 14 - 1 = 45.
    std::vector<Field> tt = {be16(0x800, 3), be16(0x802, 45)};
    // Group 1 adds its track lengths, 1000 + 2000. Both titles of group 2 carry their group's
    // start: 6 + 3 + 1000 + 3 = 1012.
    for (const auto& part : {title_record(0x804, 1, 1, 2, 3000, 6), title_record(0x812, 2, 1, 1, 4000, 1012),
                             title_record(0x820, 2, 2, 1, 5000, 1012)})
        tt.insert(tt.end(), part.begin(), part.end());
    expect_fields(amg.data(), amg.size(), amg_fields(2, tt));
}

// The start of a title set follows from the sizes of the title sets before
// it, as the array gives them.
TEST(AmgIfo, StartSectorsFollowTheGivenTitleSetSizes)
{
    auto table = two_groups();
    const std::vector<uint8_t> amg = build(*table, {5, 4});
    EXPECT_EQ(load_be32(&amg[0x804 + 10]), 6u);
    // Group 1 takes its IFO size twice around its 1000 sectors. Group 2's own size, 4, enters no
    // start.
    EXPECT_EQ(load_be32(&amg[0x812 + 10]), 6u + 5 + 1000 + 5);
    EXPECT_EQ(load_be32(&amg[0x820 + 10]), 6u + 5 + 1000 + 5);
}

TEST(AmgIfo, OneTrackAndNoGroups)
{
    auto one = empty_table();
    add_group(one.get(), std::vector<TrackInfo>{nav_track(24, 1, 192000, 0, 41, 585, 777)});
    // One record ends at 4 + 14 - 1 = 0x11; the empty table below ends at 3.
    std::vector<Field> tt = {be16(0x800, 1), be16(0x802, 0x11)};
    for (const Field& f : title_record(0x804, 1, 1, 1, 777, 6))
        tt.push_back(f);
    const std::vector<uint8_t> amg = build(*one, {3});
    expect_fields(amg.data(), amg.size(), amg_fields(1, tt));

    auto none = empty_table();
    const std::vector<uint8_t> empty = build(*none, {});
    expect_fields(empty.data(), empty.size(), amg_fields(0, {be16(0x800, 0), be16(0x802, 3)}));
}

TEST(AmgIfo, WritesIfoAndIdenticalBackup)
{
    TempDir dir;
    auto table = two_groups();
    const int32_t sectors[] = {3, 3};
    write_amg_ifo(dir.path, table->tracks, table->ntracks, table->ngroups, sectors);
    const Bytes ifo = read_file(dir.file("AUDIO_TS.IFO"));
    // Vector equality covers the file's length as well as its bytes.
    EXPECT_EQ(ifo, build(*table, {3, 3}));
    EXPECT_EQ(read_file(dir.file("AUDIO_TS.BUP")), ifo);
}

}  // namespace
