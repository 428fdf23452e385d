// Pack layouts (offsets within the 2048-byte pack; 16-bit / 24-bit audio in
// one channel group):
//
//   first pack, p = 0       ordinary pack           last pack, n < P
//   0   pack header (SCR 0) 0   pack header         0   pack header
//   14  system header       14  PES header          14  PES header
//   32  PES header + P-STD  28  LPCM, H = 16 / 12   28  LPCM, H = 10
//   49  LPCM, H = 11 / 15   48 / 44 audio 2000/2004 42  audio, n bytes
//   64 / 68 audio 1984/1980                         42 + n padding packet
//
// Where the room left after the audio is too small for a padding packet (a
// short stream's first pack, or a 24-bit last pack of 2001 to 2003 bytes), it
// goes into the pack header as stuffing bytes instead.
//
// Two channel groups (3 to 6 channels) carry whole two-frame units in every
// pack: the first and full payloads are the largest multiples of the unit
// within 1984 and 2004 bytes, and H fills the PES packet (1995 - payload in a
// first pack, 2016 - payload in a full pack); the one-group values follow
// from the same rule.
#include "aob/audio_pack.h"

#include <cmath>
#include <cstring>

#include "aob/ps_headers.h"
#include "aob/sample_order.h"
#include "common/bytes.h"
#include "common/constants.h"
#include "common/messages.h"

namespace {

// Counts packs across the whole run; only a reset or the wrap from 31 brings
// it back to 0.
uint8_t g_continuity_counter = 0;


// PES packet lengths: the bytes after the length field in a full pack.
constexpr int32_t FIRST_PES_LENGTH = 2010;
constexpr int32_t ORDINARY_PES_LENGTH = 2028;
constexpr int32_t LAST_PES_OVERHEAD = 22;  // PES flags, PTS and LPCM sub-header
constexpr int32_t LAST_PACK_ROOM = 2006;   // audio plus padding in a last pack

// H + payload of a first pack and of a full pack.
constexpr int FIRST_PACK_ROOM = 1995;
constexpr int FULL_PACK_ROOM = 2016;

// Audio bytes before pack p if every earlier pack of the stream is full.
uint64_t stream_position(const AudioFormat* format, uint64_t p)
{
    if (p == 0)
        return 0;
    const uint64_t first = static_cast<uint64_t>(first_pack_payload(*format));
    return first + (p - 1) * static_cast<uint64_t>(ordinary_pack_payload(*format));
}

// Start of the first LPCM audio frame that begins at or after byte b.
uint64_t next_frame(const AudioFormat* format, uint64_t b)
{
    const uint64_t frame = access_unit_bytes(*format);
    return (b + frame - 1) / frame * frame;
}

// N(p): the first frame that begins at or after B(p).
uint64_t frame_position(const AudioFormat* format, uint64_t p)
{
    return next_frame(format, stream_position(format, p));
}

int64_t pts_of(uint64_t bytes, uint64_t p, const AudioFormat* format)
{
    if (p == 0)
        return STREAM_FIRST_PTS;
    const double bps = static_cast<double>(bytes_per_second(*format));
    return static_cast<int64_t>(std::floor(static_cast<double>(bytes) * 90000.0 / bps + static_cast<double>(STREAM_FIRST_PTS)));
}

// Room between the audio and the end of the pack: a padding packet when it
// can hold one, otherwise pack header stuffing.
struct Filler {
    int stuffing;
    int padding;
};

// The audio of a pack: copied as it is, or, when it is still little-endian,
// rearranged into DVD-Audio sample order on the way (n is whole sample
// units: every pack starts and ends on a unit boundary).
void put_audio(uint8_t* dst, const uint8_t* src, int32_t n, const AudioFormat* format, AudioOrder order)
{
    if (n <= 0)  // an empty last pack may come with no buffer at all
        return;
    if (order == AudioOrder::little_endian) {
        AOB_CHECK(n % sample_unit_bytes(*format) == 0);
        dvd_order_copy(dst, src, static_cast<size_t>(n), *format);
    } else {
        std::memcpy(dst, src, static_cast<size_t>(n));
    }
}

Filler filler_for(int32_t gap)
{
    AOB_CHECK(gap >= 0);  // 0 to 5 bytes fit in the stuffing, 6 or more in padding
    if (gap < static_cast<int32_t>(MIN_PADDING_PACKET))
        return {gap, 0};
    return {0, gap};
}

}  // namespace

int64_t pack_pts(const AudioFormat* format, uint64_t p)
{
    return pts_of(frame_position(format, p), p, format);
}

int64_t position_pts(const AudioFormat* format, uint64_t p)
{
    return pts_of(stream_position(format, p), p, format);
}

int64_t pack_scr(const AudioFormat* format, uint64_t p)
{
    const double bps = static_cast<double>(bytes_per_second(*format));
    // The payloads times 27 000 000 (53568000000 for 1984 bytes, 54108000000
    // for 2004): whole numbers a double holds exactly.
    const double first = static_cast<double>(first_pack_payload(*format)) * 27000000.0;
    const double full = static_cast<double>(ordinary_pack_payload(*format)) * 27000000.0;
    const uint64_t m = p < 4 ? p : 4;
    // One 2048-byte pack at 10 080 000 bit/s, for each of the first four.
    double t = static_cast<double>(m) * 442368000000.0 / 10080000.0;
    if (p >= 4)
        t = t + (first / bps - 42.85);
    if (p >= 5)
        t = t + (static_cast<double>(p) - 4.0) * (full / bps);
    return static_cast<int64_t>(std::floor(t));
}

int first_pack_lpcm_h(const AudioFormat* format)
{
    return FIRST_PACK_ROOM - first_pack_payload(*format);
}

int ordinary_pack_lpcm_h(const AudioFormat* format)
{
    return FULL_PACK_ROOM - ordinary_pack_payload(*format);
}

uint8_t continuity_counter() { return g_continuity_counter; }
void reset_continuity_counter() { g_continuity_counter = 0; }

namespace {

// The sub-header of a pack whose first audio frame starts `to_frame` audio
// bytes into it (N(p) - B(p)).
size_t put_lpcm_header(uint8_t* dst, int H, const AudioFormat* format, uint64_t to_frame, uint8_t counter)
{
    if (format->channels < 1 || format->channels > MAX_LPCM_CHANNELS)
        fatal("Unsupported number of channels (%d)\n", format->channels);
    // From the last byte of the pointer to the first audio frame that starts
    // in this pack: the rest of the sub-header, then the audio before it.
    const uint64_t pointer = static_cast<uint64_t>(H - 1) + to_frame;
    dst[LPCM_SUBSTREAM] = LPCM_SUBSTREAM_ID;
    dst[LPCM_COUNTER] = counter;
    store_be16(dst + LPCM_HEADER_LENGTH, static_cast<uint16_t>(H));
    store_be16(dst + LPCM_FIRST_ACCESS_UNIT, static_cast<uint16_t>(pointer));
    for (const LpcmFixedByte& fixed : LPCM_FIXED)
        dst[fixed.at] = fixed.value;
    dst[LPCM_GROUPS] = lpcm_group_byte(*format);
    dst[LPCM_QUANTISATION] = format_quantisation_code(*format);
    dst[LPCM_SAMPLING_FREQUENCY] = format_sampling_frequency_code(*format);
    dst[LPCM_CHANNELS] = format->channelassignment;
    std::memset(dst + LPCM_FILLER, 0, static_cast<size_t>(H - LPCM_FIXED_BYTES));
    return LPCM_LENGTH_END + static_cast<size_t>(H);
}

}  // namespace

size_t write_lpcm_header(uint8_t* dst, int H, const AudioFormat* format, uint64_t p, uint8_t counter)
{
    const uint64_t b = stream_position(format, p);
    return put_lpcm_header(dst, H, format, next_frame(format, b) - b, counter);
}

int32_t build_audio_pack(uint8_t* pack, const AudioFormat* format, const uint8_t* pending, int32_t n, uint64_t p,
                         bool reset, AudioOrder order)
{
    const int32_t payload = ordinary_pack_payload(*format);
    const uint64_t b = stream_position(format, p);
    const uint64_t frame = next_frame(format, b);
    const int64_t pts = pts_of(frame, p, format);
    const uint64_t to_frame = frame - b;
    const uint64_t scr = static_cast<uint64_t>(pack_scr(format, p));
    if (reset)
        g_continuity_counter = 0;

    size_t pos = 0;
    int32_t take = 0;
    if (p == 0) {
        // A stream shorter than the first payload leaves room behind its audio.
        const int32_t first = first_pack_payload(*format);
        take = n < first ? n : first;
        const int32_t gap = first - take;
        const Filler fill = filler_for(gap);
        pos += write_pack_header(pack, scr, fill.stuffing);
        pos += write_system_header(pack + pos);
        pos += write_pes_header(pack + pos, static_cast<uint16_t>(FIRST_PES_LENGTH - gap), true, pts);
        pos += put_lpcm_header(pack + pos, first_pack_lpcm_h(format), format, to_frame, g_continuity_counter);
        put_audio(pack + pos, pending, take, format, order);
        pos += static_cast<size_t>(take);
        if (fill.padding)
            pos += write_padding_packet(pack + pos, static_cast<uint16_t>(fill.padding));
    } else if (n < payload) {
        msg_info("Writing last packet - pack=%lld, bytesinbuffer=%d\n", static_cast<long long>(p), n);
        take = n;
        const Filler fill = filler_for(LAST_PACK_ROOM - n);
        pos += write_pack_header(pack, scr, fill.stuffing);
        pos += write_pes_header(pack + pos, static_cast<uint16_t>(n + LAST_PES_OVERHEAD), false, pts);
        pos += put_lpcm_header(pack + pos, LAST_LPCM_H, format, to_frame, g_continuity_counter);
        put_audio(pack + pos, pending, n, format, order);
        pos += static_cast<size_t>(n);
        if (fill.padding)
            pos += write_padding_packet(pack + pos, static_cast<uint16_t>(fill.padding));
    } else {
        take = payload;
        pos += write_pack_header(pack, scr);
        pos += write_pes_header(pack + pos, ORDINARY_PES_LENGTH, false, pts);
        pos += put_lpcm_header(pack + pos, ordinary_pack_lpcm_h(format), format, to_frame, g_continuity_counter);
        put_audio(pack + pos, pending, payload, format, order);
        pos += static_cast<size_t>(payload);
    }
    AOB_CHECK(pos == SECTOR_SIZE);
    g_continuity_counter = static_cast<uint8_t>((g_continuity_counter + 1) & MAX_CONTINUITY_COUNTER);
    return take;
}
