#include "aob/mlp_stream.h"

#include <array>

#include "common/bytes.h"

namespace {

// MLP's CRC-16 (polynomial 0x2D), computed the way the format's reference
// decoder does: a table of byte-swapped 32-bit entries and the register
// kept byte-swapped, so that its low 16 bits are compared with the stored
// little-endian value.
std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    constexpr uint32_t poly = uint32_t{0x2D} << 16;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int j = 0; j < 8; ++j)
            c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
        table[i] = __builtin_bswap32(c);
    }
    return table;
}

const std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

uint8_t parity(const uint8_t* p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

// The bytes of the substream directory of a unit whose directory begins at
// `p` (n bytes there); 0 when it does not fit.
size_t directory_bytes(const uint8_t* p, size_t n, int substreams)
{
    size_t at = 0;
    for (int s = 0; s < substreams; ++s) {
        if (at + 2 > n)
            return 0;
        const bool extraword = (p[at] & 0x80) != 0;
        at += extraword ? 4 : 2;
    }
    return at > n ? 0 : at;
}

// The parity of header and directory, folded to a nibble.
uint8_t folded_parity(const uint8_t* p, size_t header, size_t directory)
{
    const uint8_t x = static_cast<uint8_t>(parity(p, MLP_UNIT_HEADER) ^ parity(p + header, directory));
    return static_cast<uint8_t>(((x >> 4) ^ x) & 0x0F);
}

}  // namespace

uint16_t mlp_major_sync_crc(const uint8_t* sync)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < 24; ++i)
        crc = CRC_TABLE[static_cast<uint8_t>(crc) ^ sync[i]] ^ (crc >> 8);
    crc ^= load_le16(sync + 24);
    return static_cast<uint16_t>(crc);
}

size_t mlp_unit_length(const uint8_t* p, size_t size)
{
    if (size < MLP_UNIT_HEADER)
        return 0;
    const size_t length = size_t{static_cast<uint16_t>(load_be16(p) & 0x0FFF)} * 2;
    return length < MLP_UNIT_HEADER ? 0 : length;
}

bool parse_mlp_unit(const uint8_t* p, size_t size, int* substreams, MlpUnit* out, const char** why)
{
    *out = MlpUnit{};
    out->length = mlp_unit_length(p, size);
    if (out->length == 0 || out->length > size) {
        *why = "the access unit is cut short";
        return false;
    }
    out->input_timing = load_be16(p + 2);
    size_t header = MLP_UNIT_HEADER;
    if (out->length >= MLP_UNIT_HEADER + MLP_MAJOR_SYNC_SIZE && load_be32(p + 4) == MLP_MAJOR_SYNC_WORD) {
        const uint8_t* s = p + 4;
        if (mlp_major_sync_crc(s) != load_le16(s + 26)) {
            *why = "the major sync's CRC does not match";
            return false;
        }
        out->major_sync = true;
        out->sync.quantisation = s[4];
        out->sync.sampling_frequency = s[5];
        out->sync.channel_assignment = static_cast<uint8_t>(s[7] & 0x1F);
        out->sync.variable_rate = (s[14] & 0x80) != 0;
        out->sync.peak_rate = static_cast<uint16_t>(load_be16(s + 14) & 0x7FFF);
        out->sync.substreams = s[16] >> 4;
        *substreams = out->sync.substreams;
        header += MLP_MAJOR_SYNC_SIZE;
    }
    if (*substreams < 1) {
        *why = "no major sync before the access unit";
        return false;
    }
    const size_t directory = directory_bytes(p + header, out->length - header, *substreams);
    if (directory == 0) {
        *why = "the substream directory is cut short";
        return false;
    }
    // The check nibble makes the folded parity of header and directory 0xF.
    if (folded_parity(p, header, directory) != 0x0F) {
        *why = "the check nibble does not match";
        return false;
    }
    return true;
}

int32_t mlp_unit_frames(int32_t samplerate)
{
    switch (samplerate) {
    case 44100:
    case 48000: return 40;
    case 88200:
    case 96000: return 80;
    case 176400:
    case 192000: return 160;
    default: return 0;
    }
}
