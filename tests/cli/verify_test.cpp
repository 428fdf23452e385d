// The readers of quorvel-verify: timestamps, packs, sample order and the
// navigation files read back from what the writers build, and the damage
// each parser names.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "aob/aob_reader.h"
#include "aob/audio_pack.h"
#include "aob/ps_headers.h"
#include "aob/sample_order.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "cli/verify.h"
#include "common/constants.h"
#include "common/messages.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/ifo_reader.h"
#include "ifo/sapp_ifo.h"

namespace {

// Builds packs and navigation tables in memory with the writers, parses them back and compares the
// fields, then changes bytes to see which fault a parser reports. A parser returns false on damage
// and fills a ReadFault with an offset and a text, and both are checked. The format helper
// supplies track parameters, completed by compute_track_params, to the pack tests and to Disc,
// which adds the sectors and PTS values that the table builders need. The last two tests stand
// apart: they check frame counts and argument parsing from plain value tables.
TrackInfo format(int bits, int channels, int rate)
{
    TrackInfo t{};
    t.filename = "";
    t.bitspersample = bits;
    t.channels = channels;
    t.samplerate = rate;
    compute_track_params(&t);
    return t;
}

TEST(Timestamps, DecodeWhatTheWriterEncodes)
{
    // An SCR is split into a base, scr / 300, and an extension, scr % 300, so 43885 becomes 146
    // and 85. The last value has all 33 base bits set and extension 299, the largest pair the
    // field can carry.
    for (uint64_t scr : {uint64_t{0}, uint64_t{43885}, uint64_t{479173}, uint64_t{1091418},
                         (uint64_t{1} << 33) * 300 - 1}) {
        SCOPED_TRACE(scr);
        uint8_t f[6];
        encode_scr(f, scr / 300, static_cast<uint32_t>(scr % 300));
        // Starts at a value other than the expected one, so a decoder that returns true without
        // writing its result fails even for SCR 0. The -1 in the PTS loop serves the same end.
        uint64_t back = 1;
        ASSERT_TRUE(decode_scr(f, &back));
        EXPECT_EQ(back, scr);
    }
    for (int64_t pts : {int64_t{585}, int64_t{1646}, int64_t{324000000}, int64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(pts);
        uint8_t f[5];
        encode_pts(f, pts);
        int64_t back = -1;
        ASSERT_TRUE(decode_pts(f, &back));
        EXPECT_EQ(back, pts);
    }
}

TEST(Timestamps, EveryMarkerBitIsChecked)
{
    // byte, bit of each marker (and of the fixed prefix bits).
    const std::array<std::pair<int, int>, 6> scr_markers = {{{0, 6}, {0, 7}, {0, 2}, {2, 2}, {4, 2}, {5, 0}}};
    // The bit is flipped, not cleared, so the same loop breaks bits that must be 1 and bits that
    // must be 0, such as bit 7 of byte 0. The traced number, byte * 8 + bit, tells which one was
    // missed.
    for (auto [byte, bit] : scr_markers) {
        SCOPED_TRACE(byte * 8 + bit);
        uint8_t f[6];
        encode_scr(f, 146, 85);
        f[byte] ^= static_cast<uint8_t>(1 << bit);
        uint64_t scr;
        EXPECT_FALSE(decode_scr(f, &scr));
    }
    const std::array<std::pair<int, int>, 4> pts_markers = {{{0, 5}, {0, 0}, {2, 0}, {4, 0}}};
    for (auto [byte, bit] : pts_markers) {
        SCOPED_TRACE(byte * 8 + bit);
        uint8_t f[5];
        encode_pts(f, 1646);
        f[byte] ^= static_cast<uint8_t>(1 << bit);
        int64_t pts;
        EXPECT_FALSE(decode_pts(f, &pts));
    }
    uint8_t ext300[6];
    // 300 still fits the nine-bit extension field and leaves the markers intact, so only a range
    // check on the extension can refuse it.
    encode_scr(ext300, 0, 300);  // an extension of 300 ticks is not a valid SCR
    uint64_t scr;
    EXPECT_FALSE(decode_scr(ext300, &scr));
}

// One pack to build and the layout expected from it. In each case audio_offset + audio_bytes +
// padding is 2048, and audio_offset already includes any stuffing, which sits in the pack header
// ahead of everything else.
struct PackCase {
    const char* name;
    int bits, channels, rate;
    int32_t pending;  // bytes offered to the writer
    uint64_t p;
    size_t audio_offset, audio_bytes, padding;
    int stuffing;
    int H;
    bool system_header;
};

TEST(ParsePack, FieldsOfEveryPackKind)
{
    // The last case shows when stuffing replaces padding: with H = 10 the audio would start at 42,
    // and 2048 - 42 - 2002 leaves 4 bytes, too few for the 6-byte head of a padding packet. They
    // become pack header stuffing and move the audio to 46.
    const PackCase cases[] = {
        {"first 16-bit", 16, 2, 44100, 4000, 0, 64, 1984, 0, 0, 11, true},
        {"ordinary 16-bit", 16, 2, 44100, 4000, 1, 48, 2000, 0, 0, 16, false},
        {"last 16-bit", 16, 2, 44100, 16, 5, 42, 16, 1990, 0, 10, false},
        {"last, empty", 16, 2, 44100, 0, 3, 42, 0, 2006, 0, 10, false},
        {"first 24-bit", 24, 2, 96000, 4008, 0, 68, 1980, 0, 0, 15, true},
        {"ordinary 24-bit mono", 24, 1, 48000, 4008, 6, 44, 2004, 0, 0, 12, false},
        {"24-bit last of 2002 bytes", 24, 1, 48000, 2002, 2, 46, 2002, 0, 4, 10, false},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioFormat fmt = audio_format_of(format(c.bits, c.channels, c.rate));
        // The extra byte keeps the buffer non-empty for the case that offers 0 bytes.
        std::vector<uint8_t> audio(static_cast<size_t>(c.pending) + 1);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<uint8_t>(i * 7 + 1);
        uint8_t pack[SECTOR_SIZE];
        build_audio_pack(pack, &fmt, audio.data(), c.pending, c.p, true);
        PackFields f;
        ReadFault fault;
        // Has to be an ASSERT: the comparison at the end of the loop forms pointers into the pack
        // from audio_offset and audio_bytes, which mean nothing after a failed parse.
        ASSERT_TRUE(parse_pack(pack, &f, &fault)) << fault.offset << ": " << fault.what;
        EXPECT_EQ(f.system_header, c.system_header);
        EXPECT_EQ(f.pes_extension, c.system_header);
        EXPECT_EQ(f.stuffing, c.stuffing);
        EXPECT_EQ(f.lpcm_header_length, c.H);
        EXPECT_EQ(f.audio_offset, c.audio_offset);
        EXPECT_EQ(f.audio_bytes, c.audio_bytes);
        EXPECT_EQ(f.padding_bytes, c.padding);
        // The expected SCR and PTS come from the writer's own functions, so these two lines test
        // that the fields are read back correctly, not that the timing formula is right.
        EXPECT_EQ(f.scr, static_cast<uint64_t>(pack_scr(&fmt, c.p)));
        EXPECT_EQ(f.pts, pack_pts(&fmt, c.p));
        EXPECT_EQ(f.counter, 0);
        EXPECT_EQ(f.quantisation, c.bits == 16 ? 0x0F : 0x2F);
        EXPECT_EQ(f.channel_assignment, c.channels - 1);
        // Compares with the start of the offered bytes, because a pack takes only what fits: of
        // 4000 pending bytes an ordinary 16-bit pack carries the first 2000. The bytes are
        // expected unchanged, so sample order is not the pack builder's concern.
        EXPECT_EQ(std::vector<uint8_t>(pack + f.audio_offset, pack + f.audio_offset + f.audio_bytes),
                  std::vector<uint8_t>(audio.begin(), audio.begin() + static_cast<long>(c.audio_bytes)));
    }
}

TEST(ParsePack, NamesTheFirstFault)
{
    // Ordinary 16-bit stereo pack 1: pack header 0-13, PES header 14-27
    // (PTS at 23), LPCM sub-header 28-47; a last pack of 16 bytes has its
    // padding packet at 2048 - 1990 = 58.
    struct Damage {
        const char* name;
        int32_t pending;
        // The byte to overwrite, which often differs from fault_offset: a fault in a longer field
        // is reported at the field's first byte. Damage at 9 is named at 4, where the SCR starts,
        // and damage at 63 at 62. A changed length can also move the fault onward: 0xF9 at 13
        // announces one stuffing byte, so byte 14 is then refused as stuffing.
        size_t at;
        uint8_t value;
        size_t fault_offset;
        // Part of the expected message. Byte numbers in it may count from the header concerned,
        // not from the pack: offset 34 is LPCM header byte 6 because the sub-header starts at 28.
        const char* says;
    } cases[] = {
        {"pack start code", 4000, 3, 0xBB, 0, "pack start code"},
        {"SCR marker", 4000, 9, 0x00, 4, "SCR field"},
        {"mux rate", 4000, 11, 0x00, 11, "pack header byte 11"},
        {"stuffing length without stuffing", 4000, 13, 0xF9, 14, "pack header byte 14"},
        {"PES start code", 4000, 17, 0xBE, 14, "expected 00 00 01 BD"},
        {"PES length past the pack", 4000, 18, 0xFF, 18, "runs"},
        {"PES flags", 4000, 20, 0x85, 20, "PES header byte 6"},
        {"PTS marker", 4000, 27, 0x00, 23, "PTS field"},
        {"sub-stream id", 4000, 28, 0xA2, 28, "sub-stream id"},
        {"MLP sub-stream, LPCM's header length", 4000, 28, 0xA1, 30, "MLP header length 16, expected 6"},
        {"counter above 31", 4000, 29, 32, 29, "continuity counter"},
        {"LPCM length", 4000, 30, 0x08, 30, "does not fit"},
        {"LPCM fixed byte", 4000, 34, 0x11, 34, "LPCM header byte 6"},
        {"LPCM filler", 4000, 47, 0x01, 47, "filler byte 19"},
        {"padding start code", 16, 61, 0xBD, 58, "expected 00 00 01 BE"},
        {"padding length", 16, 63, 0x00, 62, "padding length"},
        {"padding byte", 16, 2047, 0x00, 2047, "expected FF"},
    };
    const AudioFormat fmt = audio_format_of(format(16, 2, 44100));
    std::vector<uint8_t> audio(4000, 0x5A);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t pack[SECTOR_SIZE];
        // Rebuilt for every case, so exactly one byte is wrong at a time. With 4000 pending the
        // pack is full and has no padding packet; the padding cases therefore offer 16.
        build_audio_pack(pack, &fmt, audio.data(), c.pending, 1, false);
        pack[c.at] = c.value;
        PackFields f;
        ReadFault fault;
        ASSERT_FALSE(parse_pack(pack, &f, &fault));
        EXPECT_EQ(fault.offset, c.fault_offset) << fault.what;
        EXPECT_NE(fault.what.find(c.says), std::string::npos) << fault.what;
    }
}

TEST(SampleOrder, RestoreUndoesTheReader)
{
    // The reader's worked examples, back to little-endian.
    std::vector<uint8_t> stereo24 = {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0x33, 0x66, 0x99, 0xCC};
    // Twelve bytes are one unit of two stereo frames: four big-endian pairs of upper bytes, then
    // the four low bytes. Sample 0 is 11 22 with low byte 33, which gives 33 22 11 in
    // little-endian order.
    restore_sample_order(stereo24.data(), stereo24.size(), make_audio_format(24, 2, 48000, 1));
    EXPECT_EQ(stereo24, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA}));
    std::vector<uint8_t> mono24 = {0x11, 0x22, 0x44, 0x55, 0x33, 0x66};
    restore_sample_order(mono24.data(), mono24.size(), make_audio_format(24, 1, 48000, 0));
    EXPECT_EQ(mono24, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
    for (auto [bits, channels] : {std::pair{16, 1}, std::pair{16, 2}, std::pair{24, 1}, std::pair{24, 2}}) {
        SCOPED_TRACE(bits * 10 + channels);
        // 120 is a multiple of every unit size used here (2, 4, 6 and 12 bytes), so no partial
        // unit arises. The fill pattern gives 120 different byte values, so any misplaced byte
        // shows.
        std::vector<uint8_t> le(120);
        for (size_t i = 0; i < le.size(); ++i)
            le[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> b = le;
        const AudioFormat f = make_audio_format(bits, channels, 48000, channels == 2 ? 1 : 0);
        dvd_order(b.data(), b.size(), f);
        restore_sample_order(b.data(), b.size(), f);
        EXPECT_EQ(b, le);
    }
}

// The three-track group of the title set format's worked example, and a
// second group of one track.
struct Disc {
    TrackTable table{};
    int32_t ats_ifo_sectors[MAX_GROUPS] = {3, 3};
    Disc()
    {
        table.ngroups = 2;
        table.ntracks[0] = 3;
        table.ntracks[1] = 1;
        const int fmt[4][3] = {{16, 2, 44100}, {16, 2, 44100}, {24, 2, 48000}, {16, 1, 48000}};
        // Sectors count from the start of each group's own audio, so the second group begins at 0
        // again.
        const int32_t sectors[4][2] = {{0, 499}, {500, 999}, {1000, 1200}, {0, 9}};
        for (int i = 0; i < 4; ++i) {
            TrackInfo& t = i < 3 ? group_tracks(&table, 0)[i] : group_tracks(&table, 1)[0];
            // Replaces the whole TrackInfo, so it must come before the sector and PTS assignments,
            // which it would otherwise wipe out.
            t = format(fmt[i][0], fmt[i][1], fmt[i][2]);
            t.firstsector = sectors[i][0];
            t.lastsector = sectors[i][1];
            // Start and length differ for every track, so a reader that mixes up entries cannot
            // pass by chance.
            t.firstpts = 585 + 1000 * i;
            t.ptslength = 90000 + i;
        }
    }
};

TEST(IfoReader, TitleSetReadBack)
{
    Disc d;
    ByteVector ifo(ATS_IFO_SIZE, 0);
    int32_t s = 0;
    build_ats_ifo(ifo.data(), 1, group_tracks(&d.table, 0), 3, &s);
    AtsInfo ats;
    ReadFault fault;
    ASSERT_TRUE(parse_ats_ifo(ifo, &ats, &fault)) << fault.what;
    // The 1201 audio sectors lie between two 3-sector copies of the navigation file, 1207 in all,
    // so the last one counted from 0 is 1206.
    EXPECT_EQ(ats.last_sector, 1200u + 6);
    EXPECT_EQ(ats.ifo_sectors, 3u);
    EXPECT_EQ(ats.format_count, 2);
    EXPECT_EQ(ats.ntitles, 2);
    ASSERT_EQ(ats.tracks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TrackInfo& t = group_tracks(&d.table, 0)[i];
        EXPECT_EQ(ats.tracks[i].title, i < 2 ? 0 : 1);
        EXPECT_EQ(ats.tracks[i].format, i < 2 ? 0 : 1);
        EXPECT_EQ(ats.tracks[i].firstpts, t.firstpts);
        EXPECT_EQ(ats.tracks[i].ptslength, t.ptslength);
        EXPECT_EQ(ats.tracks[i].firstsector, static_cast<uint32_t>(t.firstsector));
        EXPECT_EQ(ats.tracks[i].lastsector, static_cast<uint32_t>(t.lastsector));
    }
    // Built again from what was read, the file is the same.
    TrackInfo back[MAX_TRACKS];
    // Rebuilding catches what the field checks above miss: a value the reader drops or alters, if
    // the builder depends on it, changes the bytes.
    ats_tracks_to_table(ats, back);
    ByteVector again(ATS_IFO_SIZE, 0);
    build_ats_ifo(again.data(), 1, back, 3, &s);
    EXPECT_EQ(again, ifo);

    // Offsets of the worked example: pointers at 0x808, title 1's record
    // from 0x818 (track entries from 0x828, sector entries from 0x850),
    // title 2's from 0x868.
    const std::pair<size_t, const char*> where[] = {
        {0x00C, "last sector of the title set"}, {0x104, "format entry 0"}, {0x112, "format entry 1"},
        {0x185, "fixed block"},                  {0x80C, "title pointer 1"}, {0x814, "title pointer 2"},
        {0x81C, "title 1 record head"},          {0x83C, "title 1, track entry 2"},
        {0x85C, "title 1, sector entry 2"},      {0x890, "title 2, sector entry 1"},
        {0x8A0, "past the title table"},
    };
    // Several offsets fall inside an entry, not on its start. Track entries take 20 bytes, so
    // 0x83C is entry 2; sector entries take 12, so 0x85C is entry 2 as well. Title 2 has one
    // track, so its sector entry covers 0x88C to 0x897.
    for (auto [off, name] : where)
        EXPECT_EQ(describe_ats_offset(ifo, off), name) << off;

    struct Damage {
        size_t at;
        uint8_t value;
        size_t fault_offset;
        const char* says;
    } damage[] = {
        {0x005, 'X', 0, "identifier"},
        {0x112, 0x3F, 0x112, "format entry 1: quantisation"},
        {0x800, 0xFF, 0x800, "title count"},
        {0x80C, 0xFF, 0x80C, "title 1: record offset"},
        {0x82A, 0x00, 0x828, "title 1 track 1: format index"},
    };
    for (const Damage& c : damage) {
        SCOPED_TRACE(c.at);
        ByteVector bad = ifo;
        bad[c.at] = c.value;
        // This fault needs a byte other than the one the case names, so 0x82A also acts as the key
        // that selects the extra write. Changing that offset in the table means changing it here.
        if (c.at == 0x82A) {  // format index 7 in the first track word
            bad[0x828] = 0xF8;
        }
        EXPECT_FALSE(parse_ats_ifo(bad, &ats, &fault));
        EXPECT_EQ(fault.offset, c.fault_offset);
        EXPECT_NE(fault.what.find(c.says), std::string::npos) << fault.what;
    }
}

TEST(IfoReader, ManagerAndSimplePlayReadBack)
{
    Disc d;
    ByteVector amg(AMG_IFO_SIZE, 0);
    build_amg_ifo(amg.data(), d.table.tracks, d.table.ntracks, 2, d.ats_ifo_sectors);
    AmgInfo info;
    ReadFault fault;
    ASSERT_TRUE(parse_amg_ifo(amg, &info, &fault)) << fault.what;
    EXPECT_EQ(info.ngroups, 2);
    ASSERT_EQ(info.titles.size(), 3u);
    // Title sets start at 6 and 6 + 1200 + 6 + 1.
    const uint32_t starts[] = {6, 6, 1213};
    const int groups[] = {1, 1, 2}, titles[] = {1, 2, 1}, counts[] = {2, 1, 1};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.titles[i].group_code, 0x80 | groups[i]);
        EXPECT_EQ(info.titles[i].group, groups[i]);
        EXPECT_EQ(info.titles[i].title, titles[i]);
        EXPECT_EQ(info.titles[i].ntracks, counts[i]);
        EXPECT_EQ(info.titles[i].start_sector, starts[i]);
    }
    // The title's length is the sum of its two tracks, 90000 + 90001.
    EXPECT_EQ(info.titles[0].length, 180001u);
    // Title records are 14 bytes long and start at 0x804; the copy checked next starts at 0x1000 +
    // 4, where skipping 28 bytes reaches record 3.
    EXPECT_EQ(describe_amg_offset(0x804 + 14 + 10), "title record 2, title set start sector");
    EXPECT_EQ(describe_amg_offset(0x1000 + 4 + 28 + 4), "title record 3, length (copy of the title table)");

    ByteVector sapp(SAPP_IFO_SIZE, 0);
    build_sapp_block(sapp.data(), d.table.tracks, d.table.ntracks, 2, d.ats_ifo_sectors, 281);
    SappInfo s;
    ASSERT_TRUE(parse_sapp_ifo(sapp, &s, &fault)) << fault.what;
    ASSERT_EQ(s.ntracks, 4);
    // B(1) = 281 + 70 + 3 = 354; B(2) = 354 + 1200 + 3 + 3 + 1 = 1561.
    EXPECT_EQ(s.tracks[1].first_sector, 854u);
    EXPECT_EQ(s.tracks[1].first_sector_again, 854u);
    EXPECT_EQ(s.tracks[2].last_sector, 1554u);
    EXPECT_EQ(s.tracks[3].first_sector, 1561u);
    EXPECT_EQ(s.tracks[3].group, 2);
    EXPECT_EQ(s.tracks[3].track, 1);
    EXPECT_EQ(s.tracks[0].mark, 0xC8);
    EXPECT_EQ(s.tracks[1].mark, 0x48);
    EXPECT_EQ(s.tracks[2].quantisation, 0x2F);
    // Track records are 52 bytes long from 0x10. The next check skips seven blocks of 16384 bytes,
    // and the description then names the block, counted from 1.
    EXPECT_EQ(describe_sapp_offset(0x10 + 52 + 48), "track record 2, last sector");
    EXPECT_EQ(describe_sapp_offset(16384 * 7 + 0x0C), "number of tracks (block 8)");

    ByteVector bad = sapp;
    bad[3] = 'x';
    EXPECT_FALSE(parse_sapp_ifo(bad, &s, &fault));
    bad = amg;
    // The byte changed is the second of its field, and the fault is expected at the field's start,
    // 0x03E.
    bad[0x03F] = 10;
    EXPECT_FALSE(parse_amg_ifo(bad, &info, &fault));
    EXPECT_EQ(fault.offset, 0x03Eu);
}

TEST(Verify, FramesFromPtsLength)
{
    struct Case {
        int64_t ptslength;
        int32_t rate;
        // Frames per indivisible unit; the result is rounded up to a multiple of it. For 1876 at
        // 48000 Hz the quotient is 1000.53, so 1001 frames, and with units of 2 the answer is
        // 1002.
        int32_t per_unit;
        int64_t frames;
    } cases[] = {
        {90000, 44100, 1, 44100},
        {27000, 44100, 1, 13230},
        {27002, 44100, 1, 13231},  // 13231 * 90000 / 44100 = 27002.04
        {187503, 48000, 2, 100002},
        {1876, 48000, 2, 1002},    // 1001 frames of mono 24-bit, completed to a pair
        {0, 96000, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ptslength);
        EXPECT_EQ(frames_for_ptslength(c.ptslength, c.rate, c.per_unit), c.frames);
    }
}

TEST(Verify, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;
    } cases[] = {
        {{"disc"}, true, ""},
        {{"disc", "--against", "a.wav", "b.flac", "--extract", "x"}, true, ""},
        {{"--extract", "x", "disc"}, true, ""},
        {{"disc", "--against"}, false, "--against needs"},
        {{"disc", "--extract"}, false, "--extract needs"},
        {{"disc", "other"}, false, "more than one directory"},
        {{"disc", "-x"}, false, "Unknown option -x"},
        {{"--against", "a.wav"}, false, "no directory"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("quorvel-verify")};
        // The pointers borrow the strings held in the case table, which outlives the call; the
        // const_cast only meets the char** form of main's argv.
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        VerifyOptions o;
        std::string error;
        EXPECT_EQ(parse_verify_args(static_cast<int>(argv.size()), argv.data(), &o, &error), c.ok) << c.args[0];
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Picks out the one case with six arguments, where --against must stop collecting inputs
        // at the next option. Another case of that length would be held to these same
        // expectations.
        if (c.args.size() == 6) {
            EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.wav", "b.flac"}));
            EXPECT_EQ(o.extract_dir, "x");
        }
    }
}

}  // namespace
