// The navigation files of whole runs of the real binary: ATS_nn_0.IFO/.BUP,
// AUDIO_TS.IFO/.BUP and AUDIO_PP.IFO, checked field by field against values
// worked out here from the input lengths and the packing of the audio
// objects, the "-pp" shift, and the limits refused before any audio object.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../ifo/nav_fields.h"
#include "common/bytes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// ---- a hand model of the disc ------------------------------------------

struct Input {
    // Picks the container that write_inputs writes. same_format ignores it, so a WAV track and a
    // FLAC track of equal format still share one stream.
    bool flac;
    int bits, channels, rate;
    // Samples per channel, not bytes. The 64-bit type also carries the products with 90000 and
    // with the frame size through in 64 bits.
    int64_t frames;
};

// One track with its expected position. Sectors count from the first sector of the group's audio
// objects and lastsector is inclusive; PTS values are in ticks of 1/90000 second.
struct Placed {
    Input in;
    int32_t firstsector, lastsector;
    int64_t firstpts, ptslength;
};

struct Group {
    std::vector<Placed> tracks;
    // Needs at least one track, since back() on an empty vector is undefined. The value is an
    // index, so the group occupies last() + 1 sectors.
    int32_t last() const { return tracks.back().lastsector; }
};

bool same_format(const Input& a, const Input& b)
{
    return a.bits == b.bits && a.channels == b.channels && a.rate == b.rate;
}

// Audio of one stream goes 1984 bytes (16-bit) or 1980 bytes (24-bit) into
// its first pack and 2000 or 2004 into every later one; the last pack takes
// the rest. A track ends in the pack holding its last byte; a track that
// continues the stream starts one sector after that, with the PTS of the
// stream position B(p) = 2000 p - 16 (2004 p - 24) of the pack after it.
// The inputs below avoid tracks that end exactly on a pack boundary.
Group place(const std::vector<Input>& inputs)
{
    // stream_start is the sector where the current stream begins and stream_bytes its running
    // length. Both carry over from track to track while the format stays the same.
    Group group;
    int32_t stream_start = 0;
    int64_t stream_bytes = 0;
    for (size_t t = 0; t < inputs.size(); ++t) {
        const Input& in = inputs[t];
        const int64_t first_payload = in.bits == 16 ? 1984 : 1980;
        const int64_t payload = in.bits == 16 ? 2000 : 2004;
        const int64_t bps = int64_t{in.rate} * in.bits * in.channels / 8;
        // These are the values for a track that opens a stream: sector 0 and PTS 585. The length
        // drops the fraction: 3000 frames at 44100 Hz give 6122.4, stored as 6122.
        Placed p{in, 0, 0, 585, in.frames * 90000 / in.rate};
        if (t > 0) {
            const Placed& prev = group.tracks.back();
            p.firstsector = prev.lastsector + 1;
            if (same_format(prev.in, in)) {
                // Packs count from the start of the stream, not of the group, so the sector offset
                // of the stream has to come off first.
                const int64_t next_pack = prev.lastsector - stream_start + 1;
                // Equals first_payload plus next_pack - 1 later payloads. For pack 7 of a 16-bit
                // stream that is 7 x 2000 - 16 = 13984.
                const double position = static_cast<double>(payload * next_pack - (payload - first_payload));
                p.firstpts = static_cast<int64_t>(std::floor(position * 90000.0 / static_cast<double>(bps) + 585.0));
            } else {
                // A change of format opens a new stream on the next sector. The byte count
                // restarts, and firstpts keeps its initial 585.
                stream_start = p.firstsector;
                stream_bytes = 0;
            }
        }
        stream_bytes += in.frames * in.channels * in.bits / 8;
        // A stream that fits in its first pack would break the formula for lastsector: with 1000
        // bytes, (999 - 1984) / 2000 truncates to 0 and the result would be pack 1 instead of pack
        // 0.
        EXPECT_GT(stream_bytes, payload) << "track " << t + 1 << ": keep streams longer than one pack";
        EXPECT_NE((stream_bytes - first_payload) % payload, 0) << "track " << t + 1 << " ends on a pack boundary";
        // Uses the byte total of the whole stream, not of this track. Track 2 of group 1 below
        // brings the total to 22000 bytes: 1 + (21999 - 1984) / 2000 = 11. The -1 selects the last
        // byte itself rather than the one after it.
        p.lastsector = stream_start + static_cast<int32_t>(1 + (stream_bytes - 1 - first_payload) / payload);
        group.tracks.push_back(p);
    }
    return group;
}

// Titles: runs of consecutive tracks of one format; format indexes in
// order of first appearance.
struct ModelTitle {
    // first indexes the tracks of the group and format the list filled by titles_of. length sums
    // the track lengths after each was rounded down, such as 6122 + 5102 = 11224.
    size_t first, count;
    int format;
    uint32_t length;
};

// Appends each new format to *formats, which the caller must pass in empty for every group;
// otherwise the indexes would not start at 0 for that group.
std::vector<ModelTitle> titles_of(const Group& g, std::vector<Input>* formats)
{
    std::vector<ModelTitle> titles;
    for (size_t t = 0; t < g.tracks.size(); ++t) {
        const Input& in = g.tracks[t].in;
        // Compares with the track just before, not with all earlier ones, so A, A, B, A yields
        // three titles although it has two formats.
        if (t > 0 && same_format(g.tracks[t - 1].in, in)) {
            titles.back().count++;
            titles.back().length += static_cast<uint32_t>(g.tracks[t].ptslength);
            continue;
        }
        int f = 0;
        // Searches the formats seen so far, so a format that returns gets its old index back. If
        // the search runs off the end, f is already the index that push_back is about to fill.
        while (f < static_cast<int>(formats->size()) && !same_format((*formats)[f], in))
            ++f;
        if (f == static_cast<int>(formats->size()))
            formats->push_back(in);
        titles.push_back({t, 1, f, static_cast<uint32_t>(g.tracks[t].ptslength)});
    }
    return titles;
}

// The three format bytes shared by the format table of ATS_nn_0.IFO and the track records of
// AUDIO_PP.IFO. A 24-bit stereo input at 96000 Hz gives 2F 1F 01. A rate outside the switch leaves
// the second byte 0.
std::vector<uint8_t> codes(const Input& in)
{
    const uint8_t q = in.bits == 16 ? 0x0F : 0x2F;
    uint8_t f = 0;
    switch (in.rate) {
    case 48000: f = 0x0F; break;
    case 96000: f = 0x1F; break;
    case 192000: f = 0x2F; break;
    case 44100: f = 0x8F; break;
    case 88200: f = 0x9F; break;
    case 176400: f = 0xAF; break;
    }
    return {q, f, uint8_t(in.channels == 2 ? 0x01 : 0x00)};
}

void add(std::vector<Field>* fields, Field f)
{
    fields->push_back(std::move(f));
}

// Lays out title index, title records, track records and sector records in one pass, with at as
// the running offset in the file. Offsets stored in the table itself are relative to 0x800.
std::vector<Field> expected_ats(const Group& g)
{
    std::vector<Input> formats;
    const std::vector<ModelTitle> titles = titles_of(g, &formats);
    // The value at 0x00C is the last sector of the title set counted from 0: 3 sectors of IFO,
    // last() + 1 of audio and 3 of BUP make last() + 7 sectors, hence last() + 6.
    std::vector<Field> fields = {
        ascii(0x000, "DVDAUDIO-ATS"), be32(0x00C, uint32_t(g.last() + 6)), be32(0x01C, 2), be16(0x020, 0x0012),
        be32(0x080, 0x7FF), be32(0x0C4, 3), be32(0x0CC, 1),
        {0x180, {0x00, 0x00, 0x1E, 0xFF, 0xFF, 0x1E, 0x2D, 0x2D, 0x3C, 0xFF, 0xFF, 0x3C, 0x4B, 0x4B, 0x00, 0x00}}};
    for (size_t f = 0; f < formats.size(); ++f)
        add(&fields, {0x102 + 16 * f, codes(formats[f])});
    add(&fields, be16(0x800, uint16_t(titles.size())));
    // The first title record follows the 8-byte header and one 8-byte index entry per title. With
    // three titles it lies at 0x820, stored as 0x20.
    size_t at = 0x808 + 8 * titles.size();
    for (size_t t = 0; t < titles.size(); ++t) {
        const ModelTitle& title = titles[t];
        const size_t n = title.count;
        add(&fields, u8(0x808 + 8 * t, uint8_t(0x81 + t)));
        add(&fields, be32(0x808 + 8 * t + 4, uint32_t(at - 0x800)));
        add(&fields, u8(at + 2, uint8_t(n)));
        add(&fields, u8(at + 3, uint8_t(n)));
        add(&fields, be32(at + 4, title.length));
        add(&fields, be16(at + 10, 16));
        // Distance from the title record to its sector records, which come after its 16-byte head
        // and all n track records of 20 bytes.
        add(&fields, be16(at + 12, uint16_t(16 + 20 * n)));
        for (size_t s = 0; s < n; ++s) {
            const Placed& track = g.tracks[title.first + s];
            const size_t te = at + 16 + 20 * s;
            // The format index sits from bit 11 up, and the first track of a title also has the
            // top two bits set. Format 1 gives 0xC810 on a first track and 0x0810 on a later one.
            add(&fields, be16(te, uint16_t((title.format << 11) | (s == 0 ? 0xC010 : 0x0010))));
            add(&fields, u8(te + 4, uint8_t(s + 1)));
            add(&fields, be32(te + 6, uint32_t(track.firstpts)));
            add(&fields, be32(te + 10, uint32_t(track.ptslength)));
            // Sector records form their own run after the track records, so their offset depends
            // on n as well as on s.
            const size_t se = at + 16 + 20 * n + 12 * s;
            add(&fields, u8(se, 0x01));
            add(&fields, be32(se + 4, uint32_t(track.firstsector)));
            add(&fields, be32(se + 8, uint32_t(track.lastsector)));
        }
        // 16 bytes of head plus 20 + 12 bytes per track. A title of two tracks takes 80 bytes, so
        // the record after 0x820 begins at 0x870.
        at += 16 + 32 * n;
    }
    // Must come after the loop, when at points one past the table. The field holds the offset of
    // the last byte: 8 + 24 x 3 + 32 x 4 = 208 bytes for group 1 give 207.
    add(&fields, be32(0x804, uint32_t(at - 1 - 0x800)));
    return fields;
}

// Title set g starts 6 sectors after AUDIO_TS.IFO's first sector, plus the
// IFO, the audio objects and the BUP of every group before it.
uint32_t title_set_start(const std::vector<Group>& disc, size_t g)
{
    uint32_t start = 6;
    for (size_t h = 0; h < g; ++h)
        start += 3 + uint32_t(disc[h].last() + 1) + 3;
    return start;
}

// The title table is collected apart from the header fields because it is expected twice, at 0x800
// and again 0x800 bytes later.
std::vector<Field> expected_amg(const std::vector<Group>& disc)
{
    std::vector<Field> fields = {ascii(0x000, "DVDAUDIO-AMG"), be32(0x00C, 5), be32(0x01C, 2), be16(0x020, 0x0012),
                                 be16(0x026, 1), be16(0x028, 1), u8(0x02A, 1), u8(0x02F, 1),
                                 be16(0x03E, uint16_t(disc.size())), be32(0x080, 0x7FF), be32(0x0C4, 1),
                                 be32(0x0C8, 2)};
    std::vector<Field> table;
    size_t at = 0x804;
    for (size_t g = 0; g < disc.size(); ++g) {
        // Declared inside the loop so that each group starts with an empty format list.
        std::vector<Input> formats;
        const std::vector<ModelTitle> titles = titles_of(disc[g], &formats);
        // at moves on by one 14-byte record per title and is not reset between groups, so the
        // records of all groups form one continuous table.
        for (size_t t = 0; t < titles.size(); ++t, at += 14) {
            add(&table, u8(at, uint8_t(0x80 | (g + 1))));
            add(&table, u8(at + 1, uint8_t(titles[t].count)));
            add(&table, be32(at + 4, titles[t].length));
            add(&table, u8(at + 8, uint8_t(g + 1)));
            add(&table, u8(at + 9, uint8_t(t + 1)));
            add(&table, be32(at + 10, title_set_start(disc, g)));
        }
    }
    const size_t ntitles = (at - 0x804) / 14;
    add(&table, be16(0x800, uint16_t(ntitles)));
    // Offset of the last table byte from 0x800: 4 bytes of head plus 14 per title, minus 1. Five
    // titles give 73, and an empty disc gives 3.
    add(&table, be16(0x802, uint16_t(14 * ntitles + 3)));
    for (size_t copy : {size_t{0}, size_t{0x800}})
        for (const Field& f : shifted(table, copy))
            fields.push_back(f);
    return fields;
}

// AUDIO_PP.IFO (64 sectors) and AUDIO_TS.IFO/.BUP (3 + 3) come first on the
// image; a group's audio objects follow its own 3-sector IFO.
std::vector<Field> expected_sapp_block(const std::vector<Group>& disc, int64_t pp)
{
    std::vector<Field> fields = {ascii(0x000, "DVDAUDIOSAPP"), be16(0x00E, 0x0012)};
    size_t at = 0x010;
    for (size_t g = 0; g < disc.size(); ++g) {
        // Sector on the image where the group's audio begins. With pp = 281, group 1 gets 281 + 64
        // + 6 + 3 = 354.
        const int64_t base = pp + 64 + title_set_start(disc, g) + 3;
        for (size_t t = 0; t < disc[g].tracks.size(); ++t, at += 52) {
            const Placed& track = disc[g].tracks[t];
            add(&fields, u8(at + 2, uint8_t(g + 1)));
            // Tracks are numbered through the whole group here, while the track numbers in
            // ATS_nn_0.IFO start again at 1 in every title.
            add(&fields, u8(at + 3, uint8_t(t + 1)));
            add(&fields, be32(at + 4, uint32_t(track.firstpts)));
            add(&fields, be32(at + 8, uint32_t(track.ptslength)));
            // The high bit marks the first track of a group, not of each title: with t == 0 the
            // byte is 0xC8, otherwise 0x48.
            add(&fields, {at + 16, {uint8_t(t == 0 ? 0xC8 : 0x48)}});
            add(&fields, {at + 17, codes(track.in)});
            add(&fields, be32(at + 40, uint32_t(base + track.firstsector)));
            add(&fields, be32(at + 44, uint32_t(base + track.firstsector)));
            add(&fields, be32(at + 48, uint32_t(base + track.lastsector)));
        }
    }
    // The record count is known once at has passed the last 52-byte record, and it is 0 for a disc
    // without groups.
    add(&fields, be16(0x00C, uint16_t((at - 0x010) / 52)));
    return fields;
}

// ---- running the binary ---------------------------------------------------

// Writes each input as a WAV or FLAC file; returns the arguments for the
// groups ("-g" and the file names).
std::vector<std::string> write_inputs(const TempDir& dir, const std::vector<std::vector<Input>>& groups)
{
    std::vector<std::string> args;
    uint32_t seed = 1;
    for (size_t g = 0; g < groups.size(); ++g) {
        args.push_back("-g");
        for (size_t t = 0; t < groups[g].size(); ++t) {
            const Input& in = groups[g][t];
            // The seed advances with every file, so each input is requested with a seed of its
            // own.
            const std::vector<int32_t> samples = test_signal(in.frames, in.channels, in.bits, seed++);
            const std::string name = dir.file("g" + std::to_string(g + 1) + "t" + std::to_string(t + 1) +
                                              (in.flac ? ".flac" : ".wav"));
            if (in.flac)
                write_flac(name, in.bits, in.channels, in.rate, samples);
            else
                write_file(name, make_wav(in.bits, in.channels, in.rate, samples));
            args.push_back(name);
        }
    }
    return args;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A directory a refused or failed run removed again holds nothing.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code missing;
    if (!std::filesystem::exists(dir, missing))
        return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

void expect_file_fields(const std::string& path, size_t size, const std::vector<Field>& fields)
{
    SCOPED_TRACE(path);
    const Bytes bytes = read_file(path);
    // The size is checked before fields are read by offset. A mismatch leaves this helper alone;
    // the calling test goes on with its next file.
    ASSERT_EQ(bytes.size(), size);
    expect_fields(bytes.data(), bytes.size(), fields);
}

void expect_sapp(const std::string& path, const std::vector<Group>& disc, int64_t pp)
{
    SCOPED_TRACE(path);
    const Bytes bytes = read_file(path);
    // 131072 bytes are the 64 sectors of 2048 bytes counted in the sector sums, split into eight
    // equal blocks of 16384 that must all hold the same fields.
    ASSERT_EQ(bytes.size(), 131072u);
    const std::vector<Field> block = expected_sapp_block(disc, pp);
    for (size_t copy = 0; copy < 8; ++copy) {
        SCOPED_TRACE("block " + std::to_string(copy));
        expect_fields(bytes.data() + 16384 * copy, 16384, block);
    }
}

// Group 1: A, A, B, A with A = 16-bit stereo 44100 Hz; the first two are
// joined in one stream, the last comes back to format index 0 in a third
// title. Group 2: two mono formats. WAV and FLAC mixed.
const std::vector<std::vector<Input>> TWO_GROUPS = {
    {{false, 16, 2, 44100, 3000}, {true, 16, 2, 44100, 2500}, {false, 24, 2, 96000, 2100}, {true, 16, 2, 44100, 1000}},
    {{true, 24, 1, 48000, 4100}, {false, 16, 1, 192000, 6000}},
};

TEST(NavigationFiles, TwoGroupsWithMixedFormats)
{
    std::vector<Group> disc;
    for (const auto& g : TWO_GROUPS)
        disc.push_back(place(g));
    // The model, worked by hand: (firstsector, lastsector, firstpts,
    // ptslength). Track 2 of group 1 continues the stream after pack 6:
    // B(7) = 13984 bytes, 585 + 13984 x 90000 / 176400 = 7719.7.
    const std::vector<std::vector<std::vector<int64_t>>> by_hand = {
        {{0, 6, 585, 6122}, {7, 11, 7719, 5102}, {12, 18, 585, 1968}, {19, 21, 585, 2040}},
        {{0, 6, 585, 7687}, {7, 13, 585, 2812}},
    };
    // Checks the model against the hand-worked figures before the binary runs, so that an error in
    // place() shows up as such and not as a wrong file.
    for (size_t g = 0; g < disc.size(); ++g)
        for (size_t t = 0; t < disc[g].tracks.size(); ++t) {
            const Placed& p = disc[g].tracks[t];
            EXPECT_EQ((std::vector<int64_t>{p.firstsector, p.lastsector, p.firstpts, p.ptslength}), by_hand[g][t])
                << "group " << g + 1 << " track " << t + 1;
        }

    TempDir dir;
    const std::string out = dir.file("disc");
    const RunResult r = run_quorvel(concat({"-o", out}, write_inputs(dir, TWO_GROUPS)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ats = out + "/AUDIO_TS";
    EXPECT_EQ(names_in(ats), (std::set<std::string>{"ATS_01_0.BUP", "ATS_01_0.IFO", "ATS_01_1.AOB", "ATS_02_0.BUP",
                                                    "ATS_02_0.IFO", "ATS_02_1.AOB", "AUDIO_PP.IFO", "AUDIO_TS.BUP",
                                                    "AUDIO_TS.IFO"}));
    EXPECT_TRUE(names_in(out + "/VIDEO_TS").empty());
    // The audio objects hold L + 1 sectors per group: 22 and 14.
    EXPECT_EQ(file_size(ats + "/ATS_01_1.AOB"), 22 * 2048);
    EXPECT_EQ(file_size(ats + "/ATS_02_1.AOB"), 14 * 2048);

    expect_file_fields(ats + "/ATS_01_0.IFO", 6144, expected_ats(disc[0]));
    expect_file_fields(ats + "/ATS_02_0.IFO", 6144, expected_ats(disc[1]));
    expect_file_fields(ats + "/AUDIO_TS.IFO", 6144, expected_amg(disc));
    // No "-pp" was passed, so 281 is the start sector expected by default.
    expect_sapp(ats + "/AUDIO_PP.IFO", disc, 281);
    for (const char* name : {"ATS_01_0", "ATS_02_0", "AUDIO_TS"})
        EXPECT_EQ(read_file(ats + "/" + name + ".BUP"), read_file(ats + "/" + name + ".IFO")) << name;

    // Spot checks in the files themselves, from the layout by hand: group 2's
    // title set starts at 6 + 3 + 22 + 3 = 34; its audio at 281 + 64 + 34 + 3.
    const Bytes amg = read_file(ats + "/AUDIO_TS.IFO");
    ASSERT_EQ(amg.size(), 6144u);
    // Fourth title record, the first of group 2, because group 1 has three titles.
    EXPECT_EQ(load_be32(&amg[0x804 + 3 * 14 + 10]), 34u);
    const Bytes sapp = read_file(ats + "/AUDIO_PP.IFO");
    ASSERT_EQ(sapp.size(), 131072u);
    // Fifth track record, the first of group 2: 281 + 64 + 34 + 3 = 382.
    EXPECT_EQ(load_be32(&sapp[0x010 + 4 * 52 + 40]), 382u);
    // Fourth track record, the last of group 1, whose audio starts at 354 and ends 21 sectors
    // later.
    EXPECT_EQ(load_be32(&sapp[0x010 + 3 * 52 + 48]), 354u + 21);
}

TEST(NavigationFiles, NoGroups)
{
    TempDir dir;
    const std::string out = dir.file("disc");
    const RunResult r = run_quorvel({"-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ats = out + "/AUDIO_TS";
    EXPECT_EQ(names_in(ats), (std::set<std::string>{"AUDIO_PP.IFO", "AUDIO_TS.BUP", "AUDIO_TS.IFO"}));
    EXPECT_TRUE(names_in(out + "/VIDEO_TS").empty());
    expect_file_fields(ats + "/AUDIO_TS.IFO", 6144, expected_amg({}));
    expect_file_fields(ats + "/AUDIO_TS.BUP", 6144, expected_amg({}));
    expect_sapp(ats + "/AUDIO_PP.IFO", {}, 281);
}

// Offsets within AUDIO_PP.IFO of every absolute sector field.
std::set<size_t> sapp_sector_offsets(size_t ntracks)
{
    std::set<size_t> offsets;
    for (size_t copy = 0; copy < 8; ++copy)
        for (size_t r = 0; r < ntracks; ++r)
            for (size_t field : {40, 44, 48})
                offsets.insert(16384 * copy + 0x010 + 52 * r + field);
    return offsets;
}

// Moving AUDIO_PP.IFO on the image moves every absolute sector in it by the
// same amount and changes no other byte of any file.
TEST(NavigationFiles, StartSectorShiftsOnlyAbsoluteSectors)
{
    TempDir dir;
    // Written once and passed to every run, so differences between the outputs can come from "-pp"
    // alone.
    const std::vector<std::string> inputs = write_inputs(dir, TWO_GROUPS);
    const std::string base = dir.file("pp281");
    ASSERT_EQ(run_quorvel(concat({"-o", base}, inputs)).status, 0);
    const std::string base_ats = base + "/AUDIO_TS";
    const Bytes base_sapp = read_file(base_ats + "/AUDIO_PP.IFO");
    ASSERT_EQ(base_sapp.size(), 131072u);
    // Six tracks: four in group 1 and two in group 2.
    const std::set<size_t> sectors = sapp_sector_offsets(6);

    // 0 moves the sectors down, 282 moves them by one, and 2147483647 is the largest int32_t,
    // where the sums pass the signed range and need all 32 bits of the field.
    for (int32_t pp : {0, 282, 5000, 2147483647}) {
        SCOPED_TRACE("-pp " + std::to_string(pp));
        const std::string out = dir.file("pp" + std::to_string(pp));
        const RunResult r = run_quorvel(concat({"-o", out, "-pp", std::to_string(pp)}, inputs));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string ats = out + "/AUDIO_TS";
        // Stops here if the sets of names differ, since the loop below reads each file from both
        // directories.
        ASSERT_EQ(names_in(ats), names_in(base_ats));
        for (const std::string& name : names_in(ats)) {
            if (name != "AUDIO_PP.IFO") {
                EXPECT_EQ(read_file(ats + "/" + name), read_file(base_ats + "/" + name)) << name;
            }
        }

        const Bytes sapp = read_file(ats + "/AUDIO_PP.IFO");
        ASSERT_EQ(sapp.size(), base_sapp.size());
        for (size_t i = 0; i < sapp.size(); ++i) {
            if (sectors.count(i)) {
                // pp - 281 is negative for 0, and the cast brings the sum back to 32 bits: sector
                // 354 becomes 73.
                EXPECT_EQ(load_be32(&sapp[i]), static_cast<uint32_t>(load_be32(&base_sapp[i]) + (pp - 281)))
                    << "sector field at " << hex_offset(i);
                // Skips the other three bytes of the field; the loop's own ++i supplies the fourth
                // step.
                i += 3;
            } else if (sapp[i] != base_sapp[i]) {
                ADD_FAILURE() << "byte at " << hex_offset(i) << " changed";
                break;
            }
        }
    }
}

struct LimitRun {
    const char* name;
    std::vector<std::vector<int>> groups;  // per group, indexes into the input files
    // The complete error line, which must also be the sole line starting with "ERR: ".
    std::string error;
};

// Each limit ends the run after probing, before any audio object exists.
TEST(NavigationFiles, LimitsRefusedBeforeAnyAudioObject)
{
    TempDir dir;
    // 24 small inputs of distinct formats; 0 and 1 alternate to make titles.
    std::vector<std::string> files;
    const int rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (int i = 0; i < 24; ++i) {
        // The low bit of i picks the sample size, the next bit the channels, and i / 4 the rate. 2
        // x 2 x 6 combinations make the 24 files distinct.
        const int bits = i % 2 ? 24 : 16, channels = (i / 2) % 2 + 1, rate = rates[i / 4];
        files.push_back(dir.file("f" + std::to_string(i) + ".wav"));
        write_file(files.back(), make_wav(bits, channels, rate, test_signal(200, channels, bits, uint32_t(i + 1))));
    }
    // Builds n tracks that form exactly the given number of titles: files 0 and 1 alternate, then
    // the last one repeats. titles must be at least 1, or back() would be called on an empty
    // vector.
    auto alternating = [](int n, int titles) {
        std::vector<int> g;
        for (int t = 0; t < n; ++t)
            g.push_back(t < titles ? t % 2 : g.back());
        return g;
    };
    const std::vector<int> nine_formats = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Each case goes just past one limit and stays within the others. 39 titles and 99 tracks need
    // 8 + 936 + 3168 = 4112 bytes, while 38 titles would fit with 4088. The disc cases reach 50 +
    // 50 + 47 = 147 titles and 3 x 99 + 18 = 315 tracks.
    const LimitRun cases[] = {
        {"formats", {{0}, nine_formats},
         "ERR: Too many audio formats in group 2: 9 distinct formats, a title set holds at most 8"},
        {"title table", {{0}, alternating(99, 39)},
         "ERR: Too many titles in group 2: 39 titles of 99 tracks need 4112 bytes of title table "
         "(8 + 24 x titles + 32 x tracks), a title set holds at most 4096"},
        {"disc titles", {alternating(50, 50), alternating(50, 50), alternating(47, 47)},
         "ERR: Too many titles on the disc: 147 titles (the limit is passed in group 3), AUDIO_TS.IFO holds at "
         "most 146"},
        {"disc tracks", {alternating(99, 1), alternating(99, 1), alternating(99, 1), alternating(18, 1)},
         "ERR: Too many tracks on the disc: 315 tracks (the limit is passed in group 4), AUDIO_PP.IFO holds at "
         "most 314"},
    };
    for (const LimitRun& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own output directory, so the check for an empty AUDIO_TS cannot see
        // files of another run.
        const std::string out = dir.file(std::string("out-") + c.name);
        std::vector<std::string> args = {"-o", out};
        for (const auto& g : c.groups) {
            args.push_back("-g");
            for (int i : g)
                args.push_back(files[size_t(i)]);
        }
        const RunResult r = run_quorvel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), std::vector<std::string>{c.error});
        EXPECT_NE(r.err.find("Size of raw PCM data"), std::string::npos) << "refused after probing";
        // AUDIO_TS itself must exist even after a refused run, because names_in throws on a
        // missing directory.
        EXPECT_TRUE(names_in(out + "/AUDIO_TS").empty()) << "no file written";
    }
}

}  // namespace
