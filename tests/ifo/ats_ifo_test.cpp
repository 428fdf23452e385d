/*
 * Checks the navigation file of an audio title set byte by byte, first as a buffer in memory and
 * then as files on disk. The layout tests make track records, run the builder through one helper
 * and compare the buffer with a field list put together from small entry functions. That list must
 * be complete, because expect_fields wants zero in every byte it does not name. The file tests run
 * the writer in a temporary directory and check the files, or the abort and its message. Expected
 * offsets count from the start of the file, while the title pointers stored in it count from
 * 0x800.
 */
#include "ifo/ats_ifo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/messages.h"
#include "nav_fields.h"
#include "nav_tracks.h"
#include "test_support.h"

namespace {

// Expected at 0x180 whatever the group number, formats or track count, so it is compared as one
// unit.
const std::vector<uint8_t> FIXED_BLOCK = {0x00, 0x00, 0x1E, 0xFF, 0xFF, 0x1E, 0x2D, 0x2D,
                                          0x3C, 0xFF, 0xFF, 0x3C, 0x4B, 0x4B, 0x00, 0x00};

// Header fields every title set file has, for a group whose last track ends
// at sector `last`.
std::vector<Field> header_fields(uint32_t last)
{
    // Only the field at 0x00C depends on the tracks: a last sector of 299 gives 305, and a single
    // track ending in sector 0 gives 6.
    return {ascii(0x000, "DVDAUDIO-ATS"), be32(0x00C, last + 6), be32(0x01C, 2), be16(0x020, 0x0012),
            be32(0x080, 0x7FF),           be32(0x0C4, 3),        be32(0x0CC, 1), {0x180, FIXED_BLOCK}};
}

// Order does not matter to expect_fields, but a field that is left out does: its nonzero bytes are
// then reported as unexpected.
void append(std::vector<Field>* to, const std::vector<Field>& more)
{
    to->insert(to->end(), more.begin(), more.end());
}

// A track entry at `at`: flags word, number within the title, first PTS,
// length.
std::vector<Field> track_entry(size_t at, uint16_t flags, uint8_t number, uint32_t pts, uint32_t length)
{
    // An entry takes 20 bytes and these fields cover 11 of them, so the byte at +5 and the six
    // from +14 on must be zero.
    return {be16(at, flags), u8(at + 4, number), be32(at + 6, pts), be32(at + 10, length)};
}

// Sector range of one track, 12 bytes long, with both ends included. These entries follow all the
// track entries of their record, in the same order.
std::vector<Field> sector_entry(size_t at, uint32_t first, uint32_t last)
{
    return {u8(at, 0x01), be32(at + 4, first), be32(at + 8, last)};
}

// First 16 bytes of a title's record, with the track count stored twice. The last field is the
// distance from the record's start to its sector entries: for two tracks 16 + 20 * 2 = 56, so a
// record at 0x818 has them from 0x850.
std::vector<Field> record_head(size_t at, uint8_t n, uint32_t length)
{
    return {u8(at + 2, n), u8(at + 3, n), be32(at + 4, length), be16(at + 10, 0x0010),
            be16(at + 12, static_cast<uint16_t>(16 + 20 * n))};
}

// Runs the builder for one group and returns the whole image. The sector count starts at -1, so a
// builder that never stores it fails the check for 3.
std::vector<uint8_t> build(const std::vector<TrackInfo>& tracks, int group = 1)
{
    std::vector<uint8_t> buffer(ATS_IFO_SIZE, 0xAA);  // the builder zero-fills
    int32_t sectors = -1;
    build_ats_ifo(buffer.data(), group, tracks.data(), static_cast<int>(tracks.size()), &sectors);
    EXPECT_EQ(sectors, 3);
    return buffer;
}

// Two 44100/16/2 tracks joined in one stream, then a 48000/24/2 track that
// starts a new one: titles {1, 2} and {3}.
TEST(AtsIfo, TwoFormatsTwoTitles)
{
    const std::vector<TrackInfo> tracks = {
        nav_track(16, 2, 44100, 0, 99, 585, 90000),
        nav_track(16, 2, 44100, 100, 199, 0x1'2345'6789, 180000),  // only the low 32 bits are stored
        nav_track(24, 2, 48000, 200, 299, 585, 45000),
    };
    const std::vector<uint8_t> ifo = build(tracks);

    std::vector<Field> fields = header_fields(299);
    // Two titles need two 8-byte pointers from 0x808, so the first record starts at 0x818 and its
    // pointer holds 0x18. With two tracks it takes 16 + 2 * 20 + 2 * 12 = 80 bytes, which puts the
    // second record at 0x868. That one has one track and 48 bytes, so the table ends at E, and
    // 0x804 holds the offset of its last byte, E - 0x800 - 1.
    append(&fields, {
                        {0x100, {0x00, 0x00, 0x0F, 0x8F, 0x01}},  // format 0: 16 bits, 44100 Hz, stereo
                        {0x110, {0x00, 0x00, 0x2F, 0x0F, 0x01}},  // format 1: 24 bits, 48000 Hz, stereo
                        be16(0x800, 2),
                        be32(0x804, 0x97),  // E = 0x898
                        {0x808, {0x81, 0, 0, 0, 0, 0, 0, 0x18}},
                        {0x810, {0x82, 0, 0, 0, 0, 0, 0, 0x68}},
                    });
    // The title's length is the sum of its tracks, 90000 + 180000.
    append(&fields, record_head(0x818, 2, 270000));
    append(&fields, track_entry(0x828, 0xC010, 1, 585, 90000));
    // A track that continues a title has 0x0010 here, where the first one has 0xC010.
    append(&fields, track_entry(0x83C, 0x0010, 2, 0x23456789, 180000));
    append(&fields, sector_entry(0x850, 0, 99));
    append(&fields, sector_entry(0x85C, 100, 199));
    append(&fields, record_head(0x868, 1, 45000));
    // The new title counts its tracks from 1 again, and its flags word differs from 0xC010 by
    // 0x0800 because it uses format entry 1.
    append(&fields, track_entry(0x878, 0xC810, 1, 585, 45000));
    append(&fields, sector_entry(0x88C, 200, 299));
    expect_fields(ifo.data(), ifo.size(), fields);
}

// Formats A, A, B, A: three titles, two format entries; the third title's
// first track word carries format index 0 again, and track numbers restart.
TEST(AtsIfo, FormatThatComesBackReusesItsEntry)
{
    const std::vector<TrackInfo> tracks = {
        nav_track(16, 2, 44100, 0, 9, 585, 1000),
        nav_track(16, 2, 44100, 10, 19, 6699, 2000),
        nav_track(24, 1, 96000, 20, 29, 585, 3000),
        nav_track(16, 2, 44100, 30, 39, 585, 4000),
    };
    const std::vector<uint8_t> ifo = build(tracks);

    // Pointers at 0x808..0x81F; records at 0x20 (80 bytes), 0x70 (48), 0xA0 (48).
    std::vector<Field> fields = header_fields(39);
    // Nothing is listed at 0x120, where a third format entry would start. If the last track added
    // its format again instead of finding entry 0, the nonzero bytes there would fail the test.
    append(&fields, {
                        {0x100, {0x00, 0x00, 0x0F, 0x8F, 0x01}},
                        {0x110, {0x00, 0x00, 0x2F, 0x1F, 0x00}},  // 24 bits, 96000 Hz, mono
                        be16(0x800, 3),
                        be32(0x804, 0xCF),  // E = 0x8D0
                        u8(0x808, 0x81), be32(0x80C, 0x20),
                        u8(0x810, 0x82), be32(0x814, 0x70),
                        u8(0x818, 0x83), be32(0x81C, 0xA0),
                    });
    append(&fields, record_head(0x820, 2, 3000));
    append(&fields, track_entry(0x830, 0xC010, 1, 585, 1000));
    append(&fields, track_entry(0x844, 0x0010, 2, 6699, 2000));
    append(&fields, sector_entry(0x858, 0, 9));
    append(&fields, sector_entry(0x864, 10, 19));
    append(&fields, record_head(0x870, 1, 3000));
    append(&fields, track_entry(0x880, 0xC810, 1, 585, 3000));
    append(&fields, sector_entry(0x894, 20, 29));
    // Same format as the first title but a record of its own, since the track before it has
    // another format.
    append(&fields, record_head(0x8A0, 1, 4000));
    append(&fields, track_entry(0x8B0, 0xC010, 1, 585, 4000));
    append(&fields, sector_entry(0x8C4, 30, 39));
    expect_fields(ifo.data(), ifo.size(), fields);
}

// One track ending in sector 0; the title is longer than 2^32 ticks when
// two such tracks are joined, and its length is kept modulo 2^32.
TEST(AtsIfo, SingleTrackAndLengthModulo2To32)
{
    {
        const std::vector<uint8_t> ifo = build({nav_track(16, 1, 48000, 0, 0, 585, 480)});
        std::vector<Field> fields = header_fields(0);
        // One pointer puts the record at 0x810. Its 48 bytes end at 0x840, so 0x804 holds 0x3F.
        append(&fields, {{0x100, {0x00, 0x00, 0x0F, 0x0F, 0x00}}, be16(0x800, 1), be32(0x804, 0x3F),
                         u8(0x808, 0x81), be32(0x80C, 0x10)});
        append(&fields, record_head(0x810, 1, 480));
        append(&fields, track_entry(0x820, 0xC010, 1, 585, 480));
        append(&fields, sector_entry(0x834, 0, 0));
        expect_fields(ifo.data(), ifo.size(), fields);
        EXPECT_EQ(load_be32(&ifo[0x00C]), 6u);
    }
    {
        // Equal formats join both tracks in one title. 0xFFFF0000 + 0x00020000 is 0x100010000, of
        // which the low 32 bits are kept.
        const std::vector<uint8_t> ifo = build({nav_track(16, 2, 44100, 0, 99, 585, 0xFFFF0000),
                                                nav_track(16, 2, 44100, 100, 199, 585, 0x00020000)});
        EXPECT_EQ(load_be32(&ifo[0x810 + 4]), 0x00010000u);  // the only record
    }
}

TEST(AtsIfo, ChannelCountAboveSixIsRefused)
{
    TempDir dir;
    // The first track is acceptable, so the refusal has to come from looking at the later one too.
    const std::vector<TrackInfo> tracks = {nav_track(16, 2, 44100, 0, 9, 585, 100),
                                           nav_track(16, 7, 44100, 10, 19, 585, 100)};
    int32_t sectors = 0;
    testing::internal::CaptureStderr();
    EXPECT_THROW(write_ats_ifo(dir.path, 1, tracks.data(), 2, &sectors), RunAborted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Unsupported number of channels (7)\n");
    // Neither file may exist after the refusal, not even an empty or partial one.
    EXPECT_FALSE(file_exists(dir.file("ATS_01_0.IFO")));
    EXPECT_FALSE(file_exists(dir.file("ATS_01_0.BUP")));
}

TEST(AtsIfo, WritesIfoAndIdenticalBackup)
{
    TempDir dir;
    const std::vector<TrackInfo> tracks = {nav_track(24, 2, 192000, 0, 1234, 585, 5000)};
    int32_t sectors = 0;
    // Group 7 shows that the number reaches both file names, padded to two digits.
    write_ats_ifo(dir.path, 7, tracks.data(), 1, &sectors);
    EXPECT_EQ(sectors, 3);
    const Bytes ifo = read_file(dir.file("ATS_07_0.IFO"));
    EXPECT_EQ(ifo.size(), 6144u);
    // The size is three sectors of 2048 bytes, and the content must equal what the builder gives
    // in memory for the same group number.
    EXPECT_EQ(ifo, build(tracks, 7));
    EXPECT_EQ(read_file(dir.file("ATS_07_0.BUP")), ifo);
}

TEST(AtsIfo, FailedCreationNamesTheFile)
{
    TempDir dir;
    const std::vector<TrackInfo> tracks = {nav_track(16, 2, 44100, 0, 9, 585, 100)};
    int32_t sectors = 0;
    testing::internal::CaptureStderr();
    // The directory is never created, so opening the first of the two files fails and the message
    // carries the system's reason.
    EXPECT_THROW(write_ats_ifo(dir.file("missing"), 1, tracks.data(), 1, &sectors), RunAborted);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERR: Could not create " + dir.file("missing") + "/ATS_01_0.IFO: No such file or directory\n");
}

}  // namespace
