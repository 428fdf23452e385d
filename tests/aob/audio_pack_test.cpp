/*
 * Builds DVD-Audio packs of 2048 bytes and compares their timestamps, layout and audio with
 * expected values, for 16-bit and 24-bit mono and stereo. The pack number p picks the first-pack
 * form when it is 0. For later packs, fewer audio bytes than a pack can hold select the last-pack
 * form. The continuity counter outlives a single build, so the tests that look at it reset it
 * first. Layout checks reuse the header writers of ps_headers, and one pack is also spelled out
 * byte by byte.
 */
#include "aob/audio_pack.h"

#include <gtest/gtest.h>

#include <vector>

#include "aob/ps_headers.h"
#include "aob_test_formats.h"
#include "common/bytes.h"
#include "common/messages.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Distinct audio bytes, so that a misplaced or shifted copy shows.
Bytes audio_bytes(size_t n)
{
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1792 + 1,
    // which truncates to 1. A copy displaced by 256 bytes therefore differs too.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

struct Built {
    // Filled with a value that is neither zero nor 0xFF stuffing, so a byte the builder leaves
    // unwritten fails the comparison.
    Bytes pack = Bytes(2048, 0xEE);
    int32_t consumed = 0;
};

// The length of `audio` is what the builder is offered, and `consumed` is what it took. Each call
// also advances the continuity counter.
Built build(const AudioFormat& f, const Bytes& audio, uint64_t p, bool reset = false)
{
    Built b;
    b.consumed = build_audio_pack(b.pack.data(), &f, audio.data(), static_cast<int32_t>(audio.size()), p, reset);
    return b;
}

Bytes slice(const Bytes& b, size_t off, size_t len)
{
    return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
}

}  // namespace

TEST(AudioPackTimestamps, Stereo16At44100)
{
    const AudioFormat f = test_format(16, 2, 44100);
    // The first pack holds 1984 bytes (496 frames), later ones 2000 (500 frames). For p = 1 the
    // position is 585 + 496 * 90000 / 44100 = 1597, while the PTS belongs to frame 520, the next
    // multiple of 40: 1646. The SCR grows by 2048 * 8 * 27000000 / 10080000 = 43885.7 per pack up
    // to p = 3. From p = 4 it equals the position of pack p - 3 in 27 MHz ticks.
    const struct {
        uint64_t p;
        int64_t pts, position, scr;
        uint16_t ordinary_pointer, last_pointer;
    } rows[] = {
        {1, 1646, 1597, 43885, 111, 105},   {2, 2625, 2617, 87771, 31, 25},
        {3, 3687, 3638, 131657, 111, 105},  {4, 4666, 4658, 479173, 31, 25},
        {5, 5727, 5678, 785295, 111, 105},  {6, 6707, 6699, 1091418, 31, 25},
    };
    EXPECT_EQ(pack_pts(&f, 0), 585);
    EXPECT_EQ(position_pts(&f, 0), 585);
    EXPECT_EQ(pack_scr(&f, 0), 0);
    EXPECT_EQ(load_be16(build(f, audio_bytes(2000), 0).pack.data() + 49 + 4), 10);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_EQ(pack_pts(&f, r.p), r.pts);
        EXPECT_EQ(position_pts(&f, r.p), r.position);
        EXPECT_EQ(pack_scr(&f, r.p), r.scr);
        // The pointer counts from 1, starting behind its own two bytes. For p = 1, 14 header bytes
        // and 24 frames of 4 bytes precede frame 520, giving 14 + 96 + 1 = 111. Sixteen audio
        // bytes make a last pack, whose header is 6 bytes shorter: 105.
        EXPECT_EQ(load_be16(build(f, audio_bytes(2000), r.p).pack.data() + 28 + 4), r.ordinary_pointer);
        EXPECT_EQ(load_be16(build(f, audio_bytes(16), r.p).pack.data() + 28 + 4), r.last_pointer);
    }
}

TEST(AudioPackTimestamps, Stereo24At96000)
{
    const AudioFormat f = test_format(24, 2, 96000);
    // At 96 kHz the PTS falls on multiples of 80 frames. Pack 1 starts at frame 330 and points to
    // frame 400: 10 + 70 * 6 + 1 = 431. Pack 6 starts exactly on frame 2000, so its PTS and
    // position agree.
    const struct {
        uint64_t p;
        int64_t pts, position, scr;
        uint16_t pointer;
    } rows[] = {
        {0, 585, 585, 0, 14},
        {1, 960, 894, 43885, 431},
        {4, 1860, 1833, 268312, 179},
        {6, 2460, 2460, 456187, 11},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_EQ(pack_pts(&f, r.p), r.pts);
        EXPECT_EQ(position_pts(&f, r.p), r.position);
        EXPECT_EQ(pack_scr(&f, r.p), r.scr);
        const size_t lpcm = r.p == 0 ? 49 : 28;
        EXPECT_EQ(load_be16(build(f, audio_bytes(2004), r.p).pack.data() + lpcm + 4), r.pointer);
    }
}

TEST(AudioPackTimestamps, Stereo16At48000FloorsJustAboveWhole)
{
    // Both results are whole numbers: 585 * 300 + 496 * 562.5 = 454500 for p = 4. An intermediate
    // value rounded down would lose a tick here.
    const AudioFormat f = test_format(16, 2, 48000);
    EXPECT_EQ(pack_scr(&f, 4), 454500);
    EXPECT_EQ(pack_scr(&f, 5), 735750);
}

// Where each structure of a pack sits, for every kind, depth and channel
// count. The LPCM sub-header is checked byte for byte.
TEST(AudioPackLayout, KindsDepthsAndChannels)
{
    // The limit between padding and stuffing is the 6-byte padding header. A 24-bit last pack has
    // 42 bytes before its audio, so 2000 audio bytes leave 6, an empty padding packet. With 2001
    // only 5 remain, which go into the pack header and move everything behind it.
    const struct {
        int bits, channels, rate;
        uint64_t p;
        size_t n;
        int32_t consumed;
        size_t stuffing, pes_at, lpcm_at;
        uint16_t pes_length;
        int H;
        size_t padding;  // whole padding packet, 0 when none
        uint8_t quant, freq, chan;
    } rows[] = {
        // first packs
        {16, 2, 44100, 0, 4000, 1984, 0, 32, 49, 2010, 11, 0, 0x0F, 0x8F, 0x01},
        {16, 1, 48000, 0, 4000, 1984, 0, 32, 49, 2010, 11, 0, 0x0F, 0x0F, 0x00},
        {24, 2, 96000, 0, 4000, 1980, 0, 32, 49, 2010, 15, 0, 0x2F, 0x1F, 0x01},
        {24, 1, 192000, 0, 4000, 1980, 0, 32, 49, 2010, 15, 0, 0x2F, 0x2F, 0x00},
        // ordinary packs
        {16, 2, 88200, 3, 2000, 2000, 0, 14, 28, 2028, 16, 0, 0x0F, 0x9F, 0x01},
        {16, 1, 44100, 9, 5000, 2000, 0, 14, 28, 2028, 16, 0, 0x0F, 0x8F, 0x00},
        {24, 2, 176400, 2, 2004, 2004, 0, 14, 28, 2028, 12, 0, 0x2F, 0xAF, 0x01},
        {24, 1, 96000, 7, 3000, 2004, 0, 14, 28, 2028, 12, 0, 0x2F, 0x1F, 0x00},
        // last packs
        {16, 2, 44100, 5, 16, 16, 0, 14, 28, 38, 10, 1990, 0x0F, 0x8F, 0x01},
        {16, 1, 44100, 1, 1998, 1998, 0, 14, 28, 2020, 10, 8, 0x0F, 0x8F, 0x00},
        {16, 2, 44100, 2, 0, 0, 0, 14, 28, 22, 10, 2006, 0x0F, 0x8F, 0x01},
        {24, 2, 96000, 4, 1992, 1992, 0, 14, 28, 2014, 10, 14, 0x2F, 0x1F, 0x01},
        {24, 1, 96000, 4, 2000, 2000, 0, 14, 28, 2022, 10, 6, 0x2F, 0x1F, 0x00},
        // 24-bit last packs too full for a padding packet: pack stuffing
        {24, 1, 96000, 4, 2001, 2001, 5, 19, 33, 2023, 10, 0, 0x2F, 0x1F, 0x00},
        {24, 1, 96000, 4, 2003, 2003, 3, 17, 31, 2025, 10, 0, 0x2F, 0x1F, 0x00},
        // streams shorter than the first pack: padding, or stuffing near full
        {16, 2, 44100, 0, 100, 100, 0, 32, 49, 126, 11, 1884, 0x0F, 0x8F, 0x01},
        {16, 2, 44100, 0, 1978, 1978, 0, 32, 49, 2004, 11, 6, 0x0F, 0x8F, 0x01},
        {16, 2, 44100, 0, 1980, 1980, 4, 36, 53, 2006, 11, 0, 0x0F, 0x8F, 0x01},
        {24, 2, 96000, 0, 1968, 1968, 0, 32, 49, 1998, 15, 12, 0x2F, 0x1F, 0x01},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bits << "-bit " << r.channels << " ch p=" << r.p << " n=" << r.n);
        const AudioFormat f = test_format(r.bits, r.channels, r.rate);
        const Bytes audio = audio_bytes(r.n);
        // The expected sub-header has 0 as its second byte, the continuity counter, so each row
        // must start from a reset.
        reset_continuity_counter();
        const Built b = build(f, audio, r.p);
        const Bytes& pk = b.pack;
        EXPECT_EQ(b.consumed, r.consumed);

        Bytes header(14 + r.stuffing);
        write_pack_header(header.data(), static_cast<uint64_t>(pack_scr(&f, r.p)), static_cast<int>(r.stuffing));
        EXPECT_EQ(slice(pk, 0, header.size()), header);
        EXPECT_EQ(pk[14 + r.stuffing] == 0x00 && pk[17 + r.stuffing] == 0xBB, r.p == 0);  // system header

        Bytes pes(r.p == 0 ? 17 : 14);
        write_pes_header(pes.data(), r.pes_length, r.p == 0, pack_pts(&f, r.p));
        EXPECT_EQ(slice(pk, r.pes_at, pes.size()), pes);

        // Taken from the pack itself, so this test does not check the pointer; the timestamp tests
        // do.
        const uint16_t pointer = load_be16(pk.data() + r.lpcm_at + 4);
        Bytes lpcm = {0xA0, 0x00, 0x00, static_cast<uint8_t>(r.H), static_cast<uint8_t>(pointer >> 8),
                      static_cast<uint8_t>(pointer), 0x10, r.quant, r.freq, 0x00, r.chan, 0x80};
        // H counts the bytes after the first four, and the ones not listed above are zero. The
        // smallest H, 10, gives 14 bytes, so this only lengthens the list of 12.
        lpcm.resize(static_cast<size_t>(4 + r.H), 0x00);
        EXPECT_EQ(slice(pk, r.lpcm_at, lpcm.size()), lpcm);

        const size_t audio_at = r.lpcm_at + lpcm.size();
        EXPECT_EQ(slice(pk, audio_at, static_cast<size_t>(r.consumed)), slice(audio, 0, static_cast<size_t>(r.consumed)));
        const size_t end = audio_at + static_cast<size_t>(r.consumed);
        EXPECT_EQ(end + r.padding, 2048u);
        // The PES length counts everything after its own field up to the padding.
        EXPECT_EQ(r.pes_at + 6 + r.pes_length, end);
        if (r.padding) {
            EXPECT_EQ(slice(pk, end, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>((r.padding - 6) >> 8),
                                                static_cast<uint8_t>(r.padding - 6)}));
            EXPECT_EQ(slice(pk, end + 6, r.padding - 6), Bytes(r.padding - 6, 0xFF));
        }
    }
}

TEST(AudioPackLayout, FirstPackOf16BitStereoByHand)
{
    const AudioFormat f = test_format(16, 2, 44100);
    reset_continuity_counter();
    const Built b = build(f, audio_bytes(1984), 0);
    // Written out without the header writers, so an error shared by them and the builder shows.
    // The headers take 14 + 18 + 17 + 15 = 64 bytes, and the PES length 0x07DA is 2048 - 32 - 6 =
    // 2010.
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,  // pack header
        0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1, 0x04, 0xA0, 0x7F, 0xB8, 0xC0, 0x40,
        0xBD, 0xE0, 0x0A,                                                                    // system header
        0x00, 0x00, 0x01, 0xBD, 0x07, 0xDA, 0x81, 0x81, 0x08, 0x21, 0x00, 0x01, 0x04, 0x93,
        0x1E, 0x60, 0x0A,                                                                    // PES, P-STD
        0xA0, 0x00, 0x00, 0x0B, 0x00, 0x0A, 0x10, 0x0F, 0x8F, 0x00, 0x01, 0x80, 0x00, 0x00,
        0x00,                                                                                // LPCM
    };
    EXPECT_EQ(slice(b.pack, 0, 64), expected);
    EXPECT_EQ(slice(b.pack, 64, 1984), audio_bytes(1984));
}

TEST(AudioPackCounter, RunsToThirtyOneThenWrapsAndResets)
{
    const AudioFormat f = test_format(16, 2, 44100);
    const Bytes audio = audio_bytes(2000);
    reset_continuity_counter();
    for (int i = 0; i < 70; ++i) {
        const bool reset = i == 40;
        const Built b = build(f, audio, static_cast<uint64_t>(i + 1), reset);
        // Pack 32 wraps to 0 and pack 39 has 7. The reset applies to pack 40 itself, which carries
        // 0 again.
        const int expected = i < 40 ? i % 32 : (i - 40) % 32;
        ASSERT_EQ(b.pack[28 + 1], expected) << "pack " << i;
    }
    // The counter holds the number for the next pack: the last one built, i = 69, carried 29.
    EXPECT_EQ(continuity_counter(), 30);
}

TEST(AudioPackErrors, UnsupportedChannelCountEndsTheRun)
{
    // Made directly because test_format covers only mono and stereo.
    const AudioFormat f = make_audio_format(16, 7, 44100, 20);
    const Bytes audio = audio_bytes(2000);
    Bytes pack(2048);
    testing::internal::CaptureStderr();
    EXPECT_THROW(build_audio_pack(pack.data(), &f, audio.data(), 2000, 1, false), RunAborted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Unsupported number of channels (7)\n");
}
