// MPEG-2 program stream structures (ISO/IEC 13818-1, 2.5.3): the pack header
// with its system clock reference, the system header, the PES header of
// private stream 1 with its presentation time stamp, and the padding packet.
// Each writer puts its bytes at `dst` and returns how many it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

constexpr uint8_t STREAM_ID_PACK = 0xBA;
constexpr uint8_t STREAM_ID_SYSTEM_HEADER = 0xBB;
constexpr uint8_t STREAM_ID_PRIVATE_1 = 0xBD;
constexpr uint8_t STREAM_ID_PADDING = 0xBE;
constexpr uint8_t STREAM_ID_ALL_AUDIO = 0xB8;

constexpr size_t START_CODE_SIZE = 4;  // 00 00 01, then the stream id

constexpr size_t PACK_HEADER_SIZE = 14;
constexpr size_t SYSTEM_HEADER_SIZE = 18;
constexpr size_t PES_HEADER_SIZE = 14;
constexpr size_t PES_HEADER_EXT_SIZE = 17;
constexpr size_t MIN_PADDING_PACKET = 6;  // start code and length field, no padding bytes
constexpr int MAX_PACK_STUFFING = 7;  // pack_stuffing_length is 3 bits
constexpr uint8_t STUFFING_BYTE = 0xFF;  // pack header stuffing and padding packet bytes

// Pack header fields.
constexpr size_t PACK_SCR = 4;               // SCR field, 6 bytes
constexpr size_t PACK_STUFFING_LENGTH = 13;  // reserved bits, pack_stuffing_length in the low 3

// Fields of a PES packet and of the padding packet.
constexpr size_t PES_PACKET_LENGTH = 4;  // 16 bits: the bytes after this field
constexpr size_t PES_LENGTH_END = 6;     // start code and length field, not counted in the length
constexpr size_t PES_FLAGS = 7;          // PTS_DTS_flags in bits 7..6, PES_extension_flag in bit 0
constexpr size_t PES_PTS = 9;            // PTS field, 5 bytes
constexpr uint8_t PES_PTS_DTS_MASK = 0xC0;
constexpr uint8_t PES_PTS_ONLY = 0x80;   // PTS_DTS_flags '10'
constexpr uint8_t PES_EXTENSION_FLAG = 0x01;
static_assert(MIN_PADDING_PACKET == PES_LENGTH_END);

// The packet start code prefix 00 00 01 and `stream_id`.
inline void store_start_code(uint8_t* dst, uint8_t stream_id)
{
    dst[0] = 0x00;
    dst[1] = 0x00;
    dst[2] = 0x01;
    dst[3] = stream_id;
}
inline bool has_start_code(const uint8_t* p, uint8_t stream_id)
{
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] == stream_id;
}

// Internal consistency checks of the pack writers: a pack that is not 2048
// bytes, or a padding packet too short to exist, is a programming error. The
// check costs a comparison per pack, so it stays on in every build.
#define AOB_CHECK(cond)                                                                            \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: internal check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// SCR field, 6 bytes: 33-bit base (90 kHz) and 9-bit extension (27 MHz).
void encode_scr(uint8_t* dst, uint64_t base, uint32_t ext);
// PTS field, 5 bytes, from the low 32 bits of `pts` (90 kHz ticks).
void encode_pts(uint8_t* dst, int64_t pts);

// Pack header for an SCR in 27 MHz ticks; `stuffing` (0 to 7) 0xFF bytes
// follow it, so the header is 14 + stuffing bytes.
size_t write_pack_header(uint8_t* dst, uint64_t scr, int stuffing = 0);
size_t write_system_header(uint8_t* dst);
// PES header of private stream 1: 14 bytes, or 17 with the P-STD buffer
// extension.
size_t write_pes_header(uint8_t* dst, uint16_t length, bool extension, int64_t pts);
// Padding packet of `length` bytes in all (at least 6).
size_t write_padding_packet(uint8_t* dst, uint16_t length);
