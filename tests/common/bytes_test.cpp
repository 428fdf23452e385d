/*
 * Checks the byte order of the store and load helpers with values whose bytes all differ, so that
 * a swapped byte or a wrong width shows.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <array>

TEST(Bytes, BigEndianStores)
{
    std::array<uint8_t, 6> b{};
    store_be32(b.data(), 0x12345678u);
    store_be16(b.data() + 4, 0xABCDu);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}));
    EXPECT_EQ(load_be32(b.data()), 0x12345678u);
    EXPECT_EQ(load_be16(b.data() + 4), 0xABCDu);
}

TEST(Bytes, LittleEndianLoads)
{
    const std::array<uint8_t, 8> b{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    // All three loads start at byte 0.
    EXPECT_EQ(load_le16(b.data()), 0x5678u);
    EXPECT_EQ(load_le32(b.data()), 0x12345678u);
    EXPECT_EQ(load_le64(b.data()), 0x9ABCDEF012345678ull);
}
