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

constexpr size_t PACK_HEADER_SIZE = 14;
constexpr size_t SYSTEM_HEADER_SIZE = 18;
constexpr size_t PES_HEADER_SIZE = 14;
constexpr size_t PES_HEADER_EXT_SIZE = 17;
constexpr size_t MIN_PADDING_PACKET = 6;
constexpr int MAX_PACK_STUFFING = 7;  // pack_stuffing_length is 3 bits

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
