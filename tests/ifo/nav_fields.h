// Field checks for navigation files: a table of (offset, expected bytes)
// entries, every other byte of the checked range expected to be zero.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

struct Field {
    size_t offset;
    std::vector<uint8_t> bytes;
};

inline Field be32(size_t offset, uint32_t v)
{
    return {offset, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}};
}

inline Field be16(size_t offset, uint16_t v)
{
    return {offset, {uint8_t(v >> 8), uint8_t(v)}};
}

inline Field u8(size_t offset, uint8_t v)
{
    return {offset, {v}};
}

inline Field ascii(size_t offset, const std::string& text)
{
    return {offset, std::vector<uint8_t>(text.begin(), text.end())};
}

inline std::string hex_offset(size_t offset)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << offset;
    return text.str();
}

// Checks each field of `fields` in data[0, size), and that every byte no
// field names is 0.
inline void expect_fields(const uint8_t* data, size_t size, const std::vector<Field>& fields)
{
    std::vector<bool> named(size, false);
    for (const Field& f : fields) {
        ASSERT_LE(f.offset + f.bytes.size(), size) << "field at " << hex_offset(f.offset);
        const std::vector<uint8_t> got(data + f.offset, data + f.offset + f.bytes.size());
        EXPECT_EQ(got, f.bytes) << "field at " << hex_offset(f.offset);
        for (size_t i = 0; i < f.bytes.size(); ++i)
            named[f.offset + i] = true;
    }
    int reported = 0;
    for (size_t i = 0; i < size && reported < 8; ++i) {
        if (!named[i] && data[i] != 0) {
            ADD_FAILURE() << "byte at " << hex_offset(i) << " is " << int(data[i]) << ", expected 0";
            ++reported;
        }
    }
}

// Fields shifted by `base`, for a file that repeats a layout (sector copies).
inline std::vector<Field> shifted(const std::vector<Field>& fields, size_t base)
{
    std::vector<Field> out;
    for (const Field& f : fields)
        out.push_back({f.offset + base, f.bytes});
    return out;
}
