/*
 * Checks the disc-wide track list, AUDIO_PP.IFO, whose records give each track's times, format
 * bytes and absolute sectors. Tables of one or two groups go through the block builder, and the
 * result is compared with records written out by hand. The absolute sectors depend on a start
 * sector given separately from the table, so one test moves a finished block to other start
 * sectors and expects the same bytes as a fresh build. The last test checks that the written file
 * is that block repeated.
 */
#include "ifo/sapp_ifo.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"
#include "nav_fields.h"
#include "nav_tracks.h"
#include "test_support.h"

namespace {

// Expected values of one track, with times already cut to the 32 bits the block stores.
struct Record {
    int group, track;
    uint32_t firstpts, ptslength;
    uint8_t mark, quantisation, frequency, channels;
    uint32_t first, last;  // absolute sectors
};

// Turns expected records into a field list, 52 bytes per record from 0x010. The count is passed
// separately from the records, so each caller states it outright.
std::vector<Field> sapp_fields(uint16_t n, const std::vector<Record>& records)
{
    std::vector<Field> fields = {ascii(0x000, "DVDAUDIOSAPP"), be16(0x00C, n), be16(0x00E, 0x0012)};
    size_t at = 0x010;
    for (const Record& r : records) {
        // The first sector is expected twice, at +40 and +44. Bytes of the record without a field
        // here, such as those from +20 to +39, must be zero.
        for (const Field& f : std::vector<Field>{
                 u8(at + 2, uint8_t(r.group)), u8(at + 3, uint8_t(r.track)), be32(at + 4, r.firstpts),
                 be32(at + 8, r.ptslength), u8(at + 16, r.mark), u8(at + 17, r.quantisation),
                 u8(at + 18, r.frequency), u8(at + 19, r.channels), be32(at + 40, r.first), be32(at + 44, r.first),
                 be32(at + 48, r.last)})
            fields.push_back(f);
        at += 52;
    }
    return fields;
}

// The vector `sectors` has one entry per group, and `pp` is the start sector from which the
// absolute sectors are counted.
std::vector<uint8_t> build(const TrackTable& table, const std::vector<int32_t>& sectors, int32_t pp)
{
    std::vector<uint8_t> block(SAPP_BLOCK_SIZE, 0xAA);  // the builder zero-fills
    build_sapp_block(block.data(), table.tracks, table.ntracks, table.ngroups, sectors.data(), pp);
    return block;
}

// Group 1: two tracks of different formats (two titles), sectors 0-499 and
// 500-999. Group 2: one track, sectors 0-499.
std::unique_ptr<TrackTable> two_groups()
{
    auto table = empty_table();
    add_group(table.get(), std::vector<TrackInfo>{nav_track(16, 2, 44100, 0, 499, 585, 1000),
                                                  nav_track(24, 1, 88200, 500, 999, 585, 2000)});
    // The length is 2^32 + 3, so the record is expected to hold just 3.
    add_group(table.get(), std::vector<TrackInfo>{nav_track(24, 2, 176400, 0, 499, 585, 0x1'0000'0003)});
    return table;
}

TEST(SappIfo, TwoGroupsAtTheDefaultStartSector)
{
    auto table = two_groups();
    const std::vector<uint8_t> block = build(*table, {3, 3}, 281);
    // B(1) = 281 + 70 + 3 = 354; B(2) = 354 + 999 + 3 + 3 + 1 = 1360. Track
    // numbers run through the group across its two titles.
    expect_fields(block.data(), block.size(),
                  sapp_fields(3, {
                                     {1, 1, 585, 1000, 0xC8, 0x0F, 0x8F, 0x01, 354, 853},
                                     {1, 2, 585, 2000, 0x48, 0x2F, 0x9F, 0x00, 854, 1353},
                                     {2, 1, 585, 3, 0xC8, 0x2F, 0xAF, 0x01, 1360, 1859},
                                 }));
}

TEST(SappIfo, OneTrackAtSectorZeroAndNoGroups)
{
    auto one = empty_table();
    // From start sector 0 the group's audio begins at 0 + 70 + 3 = 73, and its last sector is 73 +
    // 7 = 80.
    add_group(one.get(), std::vector<TrackInfo>{nav_track(16, 2, 48000, 0, 7, 585, 4800)});
    const std::vector<uint8_t> block = build(*one, {3}, 0);
    expect_fields(block.data(), block.size(), sapp_fields(1, {{1, 1, 585, 4800, 0xC8, 0x0F, 0x0F, 0x01, 73, 80}}));

    auto none = empty_table();
    // Without groups only the header fields remain, with a count of 0.
    const std::vector<uint8_t> empty = build(*none, {}, 281);
    expect_fields(empty.data(), empty.size(), sapp_fields(0, {}));
}

// The absolute sectors alone move a finished block to another start sector;
// the result is the block built for that start sector.
TEST(SappIfo, StoringSectorsMovesTheBlock)
{
    auto table = two_groups();
    const int32_t sectors[] = {3, 3};
    // The start sectors cover zero, a negative value and one near the top of the int32_t range.
    // With 2147483000 the last sector of group 2 is 2147484578, which is above 2^31 - 1 and fits
    // only as an unsigned value.
    for (int32_t pp : {0, -5, 100000, 2147483000}) {
        SCOPED_TRACE(pp);
        // Built anew for start sector 281 on each pass, so no move begins from the result of an
        // earlier one.
        std::vector<uint8_t> block = build(*table, {3, 3}, 281);
        const DiscLayout layout = disc_layout(table->tracks, table->ntracks, table->ngroups, sectors);
        store_sapp_sectors(block.data(), table->tracks, table->ntracks, table->ngroups, &layout, pp);
        EXPECT_EQ(block, build(*table, {3, 3}, pp));
        // The first track starts 73 sectors after the start sector, so -5 gives 68. The sum is
        // made in 64 bits to keep it from overflowing an int.
        EXPECT_EQ(load_be32(&block[0x010 + 40]), static_cast<uint32_t>(int64_t{pp} + 73));
    }
}

TEST(SappIfo, FileIsEightIdenticalBlocks)
{
    TempDir dir;
    auto table = two_groups();
    const int32_t sectors[] = {3, 3};
    write_sapp_ifo(dir.path, table->tracks, table->ntracks, table->ngroups, sectors, 281);
    const Bytes file = read_file(dir.file("AUDIO_PP.IFO"));
    // Eight blocks of 16384 bytes. A wrong size ends the test here, because the loop below would
    // otherwise reach past the end of the data.
    ASSERT_EQ(file.size(), 131072u);
    const std::vector<uint8_t> block = build(*table, {3, 3}, 281);
    for (size_t copy = 0; copy < 8; ++copy)
        EXPECT_EQ(Bytes(file.begin() + 16384 * copy, file.begin() + 16384 * (copy + 1)), block) << "block " << copy;
}

}  // namespace
