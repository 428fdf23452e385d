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

// The 8-bit CRCs (polynomials 0x63 for a substream's data, 0x1D for a
// restart header), tables as the reference decoder builds them.
std::array<uint8_t, 256> make_crc8_table(uint32_t poly)
{
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int j = 0; j < 8; ++j)
            c = (c << 1) ^ ((c & 0x80000000u) ? poly << 24 : 0);
        table[i] = static_cast<uint8_t>(c >> 24);
    }
    return table;
}

const std::array<uint8_t, 256> CRC63 = make_crc8_table(0x63);
const std::array<uint8_t, 256> CRC1D = make_crc8_table(0x1D);

uint8_t crc8(const std::array<uint8_t, 256>& table, uint8_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = table[crc ^ p[i]];
    return crc;
}

uint32_t get_bits(const uint8_t* p, size_t pos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos)
        v = (v << 1) | (static_cast<uint32_t>(p[pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
}

void put_bits(uint8_t* p, size_t pos, int n, uint32_t v)
{
    for (int i = n - 1; i >= 0; --i, ++pos) {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (pos % 8));
        if ((v >> i) & 1u)
            p[pos / 8] = static_cast<uint8_t>(p[pos / 8] | bit);
        else
            p[pos / 8] = static_cast<uint8_t>(p[pos / 8] & ~bit);
    }
}

// The CRC of a restart header of `bits` bits from bit 2 of `p` (the block's
// two flags before it are left out).
uint8_t restart_crc(const uint8_t* p, size_t bits)
{
    const size_t nbytes = (bits + 2) / 8;
    uint8_t crc = CRC1D[p[0] & 0x3F];
    crc = crc8(CRC1D, crc, p + 1, nbytes - 2);
    unsigned c = crc ^ p[nbytes - 1];
    for (size_t i = 0; i < ((bits + 2) & 7); ++i) {
        c <<= 1;
        if (c & 0x100)
            c ^= 0x11D;
        c ^= static_cast<unsigned>(p[nbytes] >> (7 - i)) & 1u;
    }
    return static_cast<uint8_t>(c);
}

// Restart header fields, in bits from the start of the substream's data
// (which opens with the flags "parameters" and "restart header", both 1):
// sync 14 bits, output timestamp 16, channel ranges 4 x 4, noise seed 23,
// 19 bits of limits, the data check flag, the lossless check byte, 16 bits,
// 6 bits per matrix channel, the CRC.
constexpr size_t RH_TIMESTAMP = 16;
constexpr size_t RH_MAX_MATRIX = 40;  // the third channel nibble
constexpr size_t RH_LOSSLESS = 91;
constexpr size_t RH_FIXED_BITS = 113;  // sync to the channel assignments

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
    const uint8_t* data = p + header + directory;
    if (out->major_sync && header + directory + 4 <= out->length && (data[0] >> 6) == 3 &&
        get_bits(data, 2, 14) == 0x31EA) {
        out->restart_header = true;
        out->restart_timestamp = static_cast<uint16_t>(get_bits(data, RH_TIMESTAMP, 16));
    }
    return true;
}

bool mlp_place_unit(uint8_t* p, size_t size, int64_t index, int32_t unitframes, int lossless)
{
    const size_t length = mlp_unit_length(p, size);
    if (length == 0 || length > size)
        return false;
    const bool major = length >= MLP_UNIT_HEADER + MLP_MAJOR_SYNC_SIZE && load_be32(p + 4) == MLP_MAJOR_SYNC_WORD;
    const uint32_t frames = static_cast<uint32_t>(index) * static_cast<uint32_t>(unitframes);
    store_be16(p + 2, static_cast<uint16_t>(frames - static_cast<uint32_t>(unitframes)));
    const size_t header = major ? MLP_UNIT_HEADER + MLP_MAJOR_SYNC_SIZE : MLP_UNIT_HEADER;
    if (header + 2 > length || (major && (p[16 + 4] >> 4) != 1) || (p[header] & 0x80))
        return false;  // one substream, no extra word
    if (major) {
        uint8_t* data = p + header + 2;
        const size_t end = size_t{static_cast<uint16_t>(load_be16(p + header) & 0x0FFF)} * 2;
        const bool checkdata = (p[header] & 0x20) != 0;
        if (header + 2 + end > length || (data[0] >> 6) != 3 || get_bits(data, 2, 14) != 0x31EA)
            return false;
        put_bits(data, RH_TIMESTAMP, 16, frames & 0xFFFF);
        if (lossless >= 0)
            put_bits(data, RH_LOSSLESS, 8, static_cast<uint32_t>(lossless));
        const size_t bits = RH_FIXED_BITS + 6 * (get_bits(data, RH_MAX_MATRIX, 4) + 1);
        if ((bits + 2 + 8 + 7) / 8 > end)
            return false;
        put_bits(data, 2 + bits, 8, restart_crc(data, bits));
        if (checkdata) {
            if (end < 3)
                return false;
            data[end - 2] = static_cast<uint8_t>(parity(data, end - 2) ^ 0xA9);
            data[end - 1] = static_cast<uint8_t>(crc8(CRC63, 0x3C, data, end - 3) ^ data[end - 3]);
        }
    }
    const size_t directory = 2;
    p[0] = static_cast<uint8_t>(p[0] & 0x0F);
    p[0] = static_cast<uint8_t>(p[0] | ((folded_parity(p, header, directory) ^ 0x0F) << 4));
    return true;
}

uint32_t mlp_lossless_accumulate(uint32_t acc, const int32_t* samples, size_t frames, int channels)
{
    const size_t ch = static_cast<size_t>(channels);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < ch; ++c)
            acc ^= ((static_cast<uint32_t>(samples[f * ch + c]) >> 8) & 0xFFFFFFu) << c;
    return acc;
}

uint8_t mlp_lossless_byte(uint32_t acc)
{
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    return static_cast<uint8_t>(acc);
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
