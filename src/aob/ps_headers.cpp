#include "aob/ps_headers.h"

#include <cstring>

#include "common/bytes.h"

// The SCR field of the pack header (2.5.3.4): '01', base[32..30], marker,
// base[29..15], marker, base[14..0], marker, extension[8..0], marker.
void encode_scr(uint8_t* dst, uint64_t base, uint32_t ext)
{
    dst[0] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    dst[1] = static_cast<uint8_t>(base >> 20);
    dst[2] = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    dst[3] = static_cast<uint8_t>(base >> 5);
    dst[4] = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    dst[5] = static_cast<uint8_t>(((ext << 1) & 0xFE) | 0x01);
}

// The PTS field of a PES header with PTS only (2.4.3.7): '0010', PTS[32..30],
// marker, PTS[29..15], marker, PTS[14..0], marker. Bit 32 is always 0 here.
void encode_pts(uint8_t* dst, int64_t pts)
{
    const uint32_t v = static_cast<uint32_t>(pts);
    dst[0] = static_cast<uint8_t>(0x21 | ((v >> 29) & 0x06));
    dst[1] = static_cast<uint8_t>(v >> 22);
    dst[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 0x01);
    dst[3] = static_cast<uint8_t>(v >> 7);
    dst[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 0x01);
}

size_t write_pack_header(uint8_t* dst, uint64_t scr, int stuffing)
{
    AOB_CHECK(stuffing >= 0 && stuffing <= MAX_PACK_STUFFING);
    store_start_code(dst, STREAM_ID_PACK);
    encode_scr(dst + PACK_SCR, (scr / 300) & 0x1FFFFFFFFull, static_cast<uint32_t>(scr % 300));
    // program_mux_rate 25200 (x 50 bytes/s) in 22 bits, two marker bits.
    dst[10] = 0x01;
    dst[11] = 0x89;
    dst[12] = 0xC3;
    // Five reserved bits, pack_stuffing_length; stuffing bytes are 0xFF.
    dst[PACK_STUFFING_LENGTH] = static_cast<uint8_t>(0xF8 | stuffing);
    std::memset(dst + PACK_HEADER_SIZE, STUFFING_BYTE, static_cast<size_t>(stuffing));
    return PACK_HEADER_SIZE + static_cast<size_t>(stuffing);
}

size_t write_system_header(uint8_t* dst)
{
    static constexpr uint8_t SYSTEM_HEADER[SYSTEM_HEADER_SIZE] = {
        0x00, 0x00, 0x01, STREAM_ID_SYSTEM_HEADER,
        0x00, 0x0C,                          // header_length 12
        0x80, 0xC4, 0xE1,                    // marker, rate_bound 25200, marker
        0x04,                                // audio_bound 1, fixed 0, CSPS 0
        0xA0,                                // audio lock 1, video lock 0, marker, video_bound 0
        0x7F,                                // packet rate restriction 0, reserved
        STREAM_ID_ALL_AUDIO, 0xC0, 0x40,     // all audio: scale 0, 64 x 128 bytes
        STREAM_ID_PRIVATE_1, 0xE0, 0x0A,     // private stream 1: scale 1, 10 x 1024 bytes
    };
    std::memcpy(dst, SYSTEM_HEADER, SYSTEM_HEADER_SIZE);
    return SYSTEM_HEADER_SIZE;
}

size_t write_pes_header(uint8_t* dst, uint16_t length, bool extension, int64_t pts)
{
    store_start_code(dst, STREAM_ID_PRIVATE_1);
    store_be16(dst + PES_PACKET_LENGTH, length);
    dst[6] = 0x81;                          // '10', not scrambled, original_or_copy
    dst[PES_FLAGS] = extension ? PES_PTS_ONLY | PES_EXTENSION_FLAG : PES_PTS_ONLY;
    dst[8] = extension ? 0x08 : 0x05;       // PES_header_data_length
    encode_pts(dst + PES_PTS, pts);
    if (!extension)
        return PES_HEADER_SIZE;
    dst[14] = 0x1E;                         // P-STD_buffer_flag, reserved '111'
    dst[15] = 0x60;                         // '01', P-STD_buffer_scale 1,
    dst[16] = 0x0A;                         // P-STD_buffer_size 10 (x 1024 bytes)
    return PES_HEADER_EXT_SIZE;
}

size_t write_padding_packet(uint8_t* dst, uint16_t length)
{
    AOB_CHECK(length >= MIN_PADDING_PACKET);
    store_start_code(dst, STREAM_ID_PADDING);
    store_be16(dst + PES_PACKET_LENGTH, static_cast<uint16_t>(length - MIN_PADDING_PACKET));
    std::memset(dst + MIN_PADDING_PACKET, STUFFING_BYTE, length - MIN_PADDING_PACKET);
    return length;
}
