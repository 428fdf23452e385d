/*
 * Compares the program stream header writers with byte strings written out in full: clock fields,
 * pack, system and PES headers, and padding packets. The clock cases sit at the edges of the bit
 * fields, where a misplaced shift or marker bit would show. Returned sizes are checked along with
 * the bytes, since callers place the next structure by them.
 */
#include "aob/ps_headers.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes scr_field(uint64_t scr)
{
    // The SCR takes the six bytes behind the four-byte start code. The writer splits the 27 MHz
    // ticks into base and extension: 43885 is 146 * 300 + 85.
    Bytes pack(PACK_HEADER_SIZE);
    write_pack_header(pack.data(), scr);
    return Bytes(pack.begin() + 4, pack.begin() + 10);
}

Bytes pts_field(int64_t pts)
{
    Bytes b(5);
    encode_pts(b.data(), pts);
    return b;
}

}  // namespace

TEST(PsHeaders, ScrFieldFromTicks)
{
    const struct {
        uint64_t scr;
        Bytes field;
    } cases[] = {
        {0, {0x44, 0x00, 0x04, 0x00, 0x04, 0x01}},
        {43885, {0x44, 0x00, 0x04, 0x04, 0x94, 0xAB}},    // base 146, ext 85
        {479173, {0x44, 0x00, 0x04, 0x31, 0xEC, 0x93}},   // base 1597, ext 73
        {299, {0x44, 0x00, 0x04, 0x00, 0x06, 0x57}},      // ext 299: its bits 8..7 in byte 4
        // base 0x1FFFFFFFF, ext 0: every base bit set, markers in place.
        {0x1FFFFFFFFull * 300, {0x7F, 0xFF, 0xFF, 0xFF, 0xFC, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scr);
        EXPECT_EQ(scr_field(c.scr), c.field);
    }
    Bytes top(6);
    // encode_scr takes base and extension separately, so bit 32 can be set alone: 0x44 becomes
    // 0x64.
    encode_scr(top.data(), 1ull << 32, 0);  // base bit 32 lands in bit 5 of byte 0
    EXPECT_EQ(top, (Bytes{0x64, 0x00, 0x04, 0x00, 0x04, 0x01}));
}

TEST(PsHeaders, PtsFieldKeepsLow32Bits)
{
    // Marker bits end bytes 0, 2 and 4, so values appear shifted: 585 is 0x0249, and its low 15
    // bits with the marker give 0x0493.
    const struct {
        int64_t pts;
        Bytes field;
    } cases[] = {
        {585, {0x21, 0x00, 0x01, 0x04, 0x93}},
        {1646, {0x21, 0x00, 0x01, 0x0C, 0xDD}},
        {324000000, {0x21, 0x4D, 0x3F, 0xB2, 0x01}},          // one hour
        {0xFFFFFFFFll, {0x27, 0xFF, 0xFF, 0xFF, 0xFF}},       // bits 31..30 in byte 0
        {(1ll << 32) + 585, {0x21, 0x00, 0x01, 0x04, 0x93}},  // bit 32 stays 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pts);
        EXPECT_EQ(pts_field(c.pts), c.field);
    }
}

TEST(PsHeaders, PackHeaderAndStuffing)
{
    Bytes b(PACK_HEADER_SIZE + 3, 0);
    ASSERT_EQ(write_pack_header(b.data(), 43885), PACK_HEADER_SIZE);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 14),
              (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94, 0xAB, 0x01, 0x89, 0xC3, 0xF8}));
    // The low three bits of byte 13 hold the stuffing count, so 0xF8 becomes 0xFB, followed by
    // three bytes of 0xFF.
    ASSERT_EQ(write_pack_header(b.data(), 0, 3), PACK_HEADER_SIZE + 3);
    EXPECT_EQ(Bytes(b.begin() + 13, b.end()), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}));
}

TEST(PsHeaders, SystemHeader)
{
    Bytes b(SYSTEM_HEADER_SIZE);
    ASSERT_EQ(write_system_header(b.data()), SYSTEM_HEADER_SIZE);
    // The length field 0x000C counts the 12 bytes after the first six.
    EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1, 0x04, 0xA0, 0x7F, 0xB8, 0xC0, 0x40,
                        0xBD, 0xE0, 0x0A}));
}

TEST(PsHeaders, PesHeaderBothForms)
{
    Bytes b(PES_HEADER_EXT_SIZE);
    // The long form adds the three P-STD bytes 1E 60 0A. The second flag byte changes from 0x80 to
    // 0x81 and the header data length from 5 to 8.
    ASSERT_EQ(write_pes_header(b.data(), 2010, true, 585), PES_HEADER_EXT_SIZE);
    EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x01, 0xBD, 0x07, 0xDA, 0x81, 0x81, 0x08, 0x21, 0x00, 0x01, 0x04, 0x93, 0x1E,
                        0x60, 0x0A}));
    Bytes s(PES_HEADER_SIZE);
    ASSERT_EQ(write_pes_header(s.data(), 2028, false, 1646), PES_HEADER_SIZE);
    EXPECT_EQ(s, (Bytes{0x00, 0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x0C, 0xDD}));
}

TEST(PsHeaders, PaddingPacket)
{
    // The nonzero fill proves that the zero length of an empty packet is really written.
    Bytes six(6, 0xAA);
    ASSERT_EQ(write_padding_packet(six.data(), 6), 6u);
    EXPECT_EQ(six, (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x00}));

    Bytes big(2006, 0);
    ASSERT_EQ(write_padding_packet(big.data(), 2006), 2006u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xD0}));
    EXPECT_EQ(Bytes(big.begin() + 6, big.end()), Bytes(2000, 0xFF));
}

TEST(PsHeadersDeathTest, PaddingShorterThanItsHeaderIsRefused)
{
    Bytes b(8);
    // A packet needs at least its six header bytes. This check ends the process instead of
    // throwing, hence the death test, which runs the call in a child process.
    EXPECT_DEATH(write_padding_packet(b.data(), 5), "internal check failed");
}
