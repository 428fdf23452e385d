// End-to-end runs of quorvel on generated inputs, checking the audio object
// files byte by byte against values worked out from the pack format, the
// final table, and a third-party decoder's reading of the packs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

constexpr size_t PACK = 2048;

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes pack_of(const Bytes& aob, size_t k) { return slice(aob, k * PACK, PACK); }

unsigned be16(const Bytes& b, size_t off) { return (unsigned{b[off]} << 8) | b[off + 1]; }

// The audio bytes of one pack, found through the lengths the pack states:
// pack header stuffing, system header, PES header data length, LPCM H, and
// the PES packet length for the end of the audio.
Bytes pack_audio(const Bytes& pk)
{
    size_t pos = 14 + (pk[13] & 7u);
    if (pk[pos + 3] == 0xBB)
        pos += 18;
    const size_t pes = pos;
    const size_t end = pes + 6 + be16(pk, pes + 4);
    const size_t lpcm = pes + 9 + pk[pes + 8];
    const size_t audio = lpcm + 4 + be16(pk, lpcm + 2);
    return slice(pk, audio, end - audio);
}

Bytes aob_audio(const Bytes& aob)
{
    Bytes all;
    for (size_t k = 0; k * PACK < aob.size(); ++k)
        all = cat(std::move(all), pack_audio(pack_of(aob, k)));
    return all;
}

// Little-endian interleaved PCM in DVD-Audio order: 16-bit samples
// big-endian; 24-bit in units of two frames, the upper two bytes of every
// sample first, then the low bytes in the same sample order.
Bytes dvd_order(const Bytes& le, int bits, int channels)
{
    Bytes out(le.size());
    if (bits == 16) {
        for (size_t i = 0; i + 1 < le.size(); i += 2) {
            out[i] = le[i + 1];
            out[i + 1] = le[i];
        }
        return out;
    }
    const size_t samples = 2 * static_cast<size_t>(channels);  // per unit
    for (size_t u = 0; u + 3 * samples <= le.size(); u += 3 * samples) {
        for (size_t s = 0; s < samples; ++s) {
            out[u + 2 * s] = le[u + 3 * s + 2];
            out[u + 2 * s + 1] = le[u + 3 * s + 1];
            out[u + 2 * samples + s] = le[u + 3 * s];
        }
    }
    return out;
}

struct Input {
    std::string path;
    Bytes pcm;  // little-endian interleaved, as in the file
    int bits, channels;
};

Input wav_input(const TempDir& dir, const std::string& name, int bits, int channels, int rate, int64_t frames,
                uint32_t seed = 1)
{
    const auto samples = test_signal(frames, channels, bits, seed);
    Input in{dir.file(name), pcm_le(samples, bits), bits, channels};
    write_file(in.path, make_wav(bits, channels, rate, samples));
    return in;
}

Bytes dvd(const Input& in) { return dvd_order(in.pcm, in.bits, in.channels); }

// The rows of the final table, after its heading.
Strings final_table(const std::string& err)
{
    const std::string heading = "Group  Track    First Sect   Last Sect  First PTS   PTS length\n";
    const size_t at = err.rfind(heading);
    if (at == std::string::npos)
        return {};
    Strings rows = lines_starting(err.substr(at + heading.size()), "    ");
    return rows;
}

std::string row(int g, int t, long first, long last, long long pts, long long length)
{
    char line[128];
    std::snprintf(line, sizeof line, "    %d     %02d  %10ld  %10ld  %10lld  %10lld", g, t, first, last, pts, length);
    return line;
}

std::string aob_path(const std::string& out, int group, int file)
{
    char name[32];
    std::snprintf(name, sizeof name, "/AUDIO_TS/ATS_%02d_%d.AOB", group, file);
    return out + name;
}

// Pack header, PES header without extension, and LPCM sub-header of an
// ordinary 16-bit stereo 44100 Hz pack, from hand-encoded SCR and PTS fields.
Bytes ordinary16_head(const Bytes& scr, const Bytes& pts, uint8_t counter, uint16_t pointer)
{
    Bytes h = {0x00, 0x00, 0x01, 0xBA};
    h = cat(h, scr);
    h = cat(h, {0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x05});
    h = cat(h, pts);
    h = cat(h, {0xA0, counter, 0x00, 0x10, static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer), 0x10,
                0x0F, 0x8F, 0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0});
    return h;
}

const Bytes SYSTEM_HEADER = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1,
                             0x04, 0xA0, 0x7F, 0xB8, 0xC0, 0x40, 0xBD, 0xE0, 0x0A};
const Bytes SCR_ZERO = {0x44, 0x00, 0x04, 0x00, 0x04, 0x01};
const Bytes PTS_585 = {0x21, 0x00, 0x01, 0x04, 0x93};

std::vector<int> counters(const Bytes& aob)
{
    std::vector<int> c;
    for (size_t k = 0; k * PACK < aob.size(); ++k) {
        const Bytes pk = pack_of(aob, k);
        size_t pos = 14 + (pk[13] & 7u);
        if (pk[pos + 3] == 0xBB)
            pos += 18;
        c.push_back(pk[pos + 9 + pk[pos + 8] + 1]);
    }
    return c;
}

}  // namespace

// One 16-bit stereo track of 10000 bytes: six packs, every header checked.
TEST(AobFiles, OneTrackOfTenThousandBytes)
{
    TempDir dir;
    const Input in = wav_input(dir, "a.wav", 16, 2, 44100, 2500);
    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", in.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes aob = read_file(aob_path(out, 1, 1));
    ASSERT_EQ(aob.size(), 6 * PACK);

    const Bytes first = cat(cat(cat(Bytes{0x00, 0x00, 0x01, 0xBA}, SCR_ZERO), {0x01, 0x89, 0xC3, 0xF8}),
                            cat(SYSTEM_HEADER, cat(cat(Bytes{0x00, 0x00, 0x01, 0xBD, 0x07, 0xDA, 0x81, 0x81, 0x08},
                                                       PTS_585),
                                                   {0x1E, 0x60, 0x0A, 0xA0, 0x00, 0x00, 0x0B, 0x00, 0x0A, 0x10, 0x0F,
                                                    0x8F, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00})));
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(slice(aob, 0, 64), first);

    const struct {
        Bytes scr, pts;
        uint16_t pointer;
    } ordinary[] = {
        {{0x44, 0x00, 0x04, 0x04, 0x94, 0xAB}, {0x21, 0x00, 0x01, 0x0C, 0xDD}, 111},  // SCR 43885, PTS 1646
        {{0x44, 0x00, 0x04, 0x09, 0x25, 0x57}, {0x21, 0x00, 0x01, 0x14, 0x83}, 31},   // 87771, 2625
        {{0x44, 0x00, 0x04, 0x0D, 0xB6, 0x03}, {0x21, 0x00, 0x01, 0x1C, 0xCF}, 111},  // 131657, 3687
        {{0x44, 0x00, 0x04, 0x31, 0xEC, 0x93}, {0x21, 0x00, 0x01, 0x24, 0x75}, 31},   // 479173, 4666
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const auto& o = ordinary[i];
        EXPECT_EQ(slice(pack_of(aob, i + 1), 0, 48), ordinary16_head(o.scr, o.pts, static_cast<uint8_t>(i + 1), o.pointer));
    }

    // The last pack: SCR 785295, PTS 5727, 16 bytes of audio, 1990 of padding.
    const Bytes last = pack_of(aob, 5);
    EXPECT_EQ(slice(last, 0, 42), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x51, 0xCD, 0x87, 0x01, 0x89, 0xC3, 0xF8,
                                         0x00, 0x00, 0x01, 0xBD, 0x00, 0x26, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x2C, 0xBF,
                                         0xA0, 0x05, 0x00, 0x0A, 0x00, 0x69, 0x10, 0x0F, 0x8F, 0x00, 0x01, 0x80, 0x00, 0x00}));
    EXPECT_EQ(slice(last, 42, 16), slice(dvd(in), 9984, 16));
    EXPECT_EQ(slice(last, 58, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xC0}));
    EXPECT_EQ(slice(last, 64, 1984), Bytes(1984, 0xFF));

    EXPECT_EQ(aob_audio(aob), dvd(in));
    EXPECT_EQ(lines_starting(r.err, "INFO: "),
              (Strings{"INFO: Processing " + in.path, "INFO: Writing last packet - pack=5, bytesinbuffer=16"}));
    EXPECT_EQ(final_table(r.err), (Strings{row(1, 1, 0, 5, 585, 5102)}));
}

// Two tracks of one format share a stream: pack 5 holds the end of the first
// and the start of the second; the counter restarts at the second's first
// sector.
TEST(AobFiles, TracksOfOneFormatJoin)
{
    TempDir dir;
    const Input a = wav_input(dir, "a.wav", 16, 2, 44100, 2500, 1);
    const Input b = wav_input(dir, "b.wav", 16, 2, 44100, 2500, 2);
    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", a.path, b.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes aob = read_file(aob_path(out, 1, 1));
    ASSERT_EQ(aob.size(), 11 * PACK);
    EXPECT_EQ(pack_audio(pack_of(aob, 5)), cat(slice(dvd(a), 9984, 16), slice(dvd(b), 0, 1984)));
    EXPECT_EQ(aob_audio(aob), cat(dvd(a), dvd(b)));
    EXPECT_EQ(counters(aob), (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4}));
    EXPECT_EQ(final_table(r.err), (Strings{row(1, 1, 0, 5, 585, 5102), row(1, 2, 6, 10, 6699, 5102)}));
    EXPECT_EQ(lines_starting(r.err, "INFO: Writing"), (Strings{"INFO: Writing last packet - pack=10, bytesinbuffer=16"}));
}

// A change of format ends the stream with a last pack; the 24-bit track opens
// a new stream at SCR 0 and PTS 585 in the same file.
TEST(AobFiles, FormatChangeStartsANewStream)
{
    TempDir dir;
    const Input a = wav_input(dir, "a.wav", 16, 2, 44100, 2500);
    const Input b = wav_input(dir, "b.wav", 24, 2, 96000, 2000);  // 12000 bytes
    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", a.path, b.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes aob = read_file(aob_path(out, 1, 1));
    ASSERT_EQ(aob.size(), 12 * PACK);

    EXPECT_EQ(pack_audio(pack_of(aob, 5)), slice(dvd(a), 9984, 16));
    const Bytes p6 = pack_of(aob, 6);
    EXPECT_EQ(slice(p6, 0, 68),
              cat(cat(cat(Bytes{0x00, 0x00, 0x01, 0xBA}, SCR_ZERO), {0x01, 0x89, 0xC3, 0xF8}),
                  cat(SYSTEM_HEADER, cat(cat(Bytes{0x00, 0x00, 0x01, 0xBD, 0x07, 0xDA, 0x81, 0x81, 0x08}, PTS_585),
                                         {0x1E, 0x60, 0x0A, 0xA0, 0x00, 0x00, 0x0F, 0x00, 0x0E, 0x10, 0x2F, 0x1F, 0x00,
                                          0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}))));
    EXPECT_EQ(slice(p6, 68, 1980), slice(dvd(b), 0, 1980));
    // Stream pack 1 (SCR 43885, PTS 960, pointer 431) and pack 4 (SCR 268312
    // = base 894 ext 112, PTS 1860, pointer 179) of the 24-bit stream.
    EXPECT_EQ(slice(pack_of(aob, 7), 0, 44),
              (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94, 0xAB, 0x01, 0x89, 0xC3, 0xF8, 0x00,
                     0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x07, 0x81, 0xA0, 0x01,
                     0x00, 0x0C, 0x01, 0xAF, 0x10, 0x2F, 0x1F, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(slice(pack_of(aob, 10), 0, 44),
              (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x1B, 0xF4, 0xE1, 0x01, 0x89, 0xC3, 0xF8, 0x00,
                     0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x0E, 0x89, 0xA0, 0x04,
                     0x00, 0x0C, 0x00, 0xB3, 0x10, 0x2F, 0x1F, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(aob_audio(aob), cat(dvd(a), dvd(b)));
    EXPECT_EQ(counters(aob), (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(final_table(r.err), (Strings{row(1, 1, 0, 5, 585, 5102), row(1, 2, 6, 11, 585, 1875)}));
    EXPECT_EQ(lines_starting(r.err, "INFO: "),
              (Strings{"INFO: Processing " + a.path, "INFO: Writing last packet - pack=5, bytesinbuffer=16",
                       "INFO: Processing " + b.path}));
}

// A track that ends exactly at the end of pack 2 (1984 + 2 x 2000 bytes).
TEST(AobFiles, TrackEndingAtAPackBoundary)
{
    const struct {
        int bits, rate;
        int64_t frames;
        size_t packs;
        Strings rows;
        std::vector<int> counters;
    } cases[] = {
        // Same format: pack 2 holds the first track's last byte, so it is its
        // last sector; pack 3 holds only the second track's audio and is its
        // first (PTS 585 + 5984 * 90000 / 176400). The counter still
        // restarts at the second full pack after the end, pack 4.
        {16, 44100, 2500, 8, {row(1, 1, 0, 2, 585, 3053), row(1, 2, 3, 7, 3638, 5102)}, {0, 1, 2, 3, 0, 1, 2, 3}},
        // Format change: pack 3 is a last pack without audio, outside both
        // ranges; the new stream starts at pack 4.
        {24, 96000, 2000, 10, {row(1, 1, 0, 2, 585, 3053), row(1, 2, 4, 9, 585, 1875)}, {0, 1, 2, 3, 0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        const Input a = wav_input(dir, "a.wav", 16, 2, 44100, 1496);
        const Input b = wav_input(dir, "b.wav", c.bits, 2, c.rate, c.frames, 2);
        const std::string out = dir.file("out");
        const RunResult r = run_quorvel({"-o", out, "-g", a.path, b.path});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes aob = read_file(aob_path(out, 1, 1));
        ASSERT_EQ(aob.size(), c.packs * PACK);
        EXPECT_EQ(final_table(r.err), c.rows);
        EXPECT_EQ(counters(aob), c.counters);
        EXPECT_EQ(aob_audio(aob), cat(dvd(a), dvd(b)));
        const Bytes p3 = pack_of(aob, 3);
        if (c.bits == 16) {
            EXPECT_EQ(pack_audio(p3), slice(dvd(b), 0, 2000));
        } else {
            EXPECT_EQ(slice(p3, 18, 4), (Bytes{0x00, 0x16, 0x81, 0x80}));  // PES length 22
            EXPECT_EQ(slice(p3, 28, 6), (Bytes{0xA0, 0x03, 0x00, 0x0A, 0x00, 0x69}));
            EXPECT_EQ(slice(p3, 42, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xD0}));
            EXPECT_EQ(slice(pack_of(aob, 4), 14, 18), SYSTEM_HEADER);
            EXPECT_EQ(lines_starting(r.err, "INFO: Writing"),
                      (Strings{"INFO: Writing last packet - pack=3, bytesinbuffer=0"}));
        }
    }
}

// Streams shorter than two packs, each a format of its own, and a group
// whose only stream fits in less than one pack.
TEST(AobFiles, ShortStreams)
{
    TempDir dir;
    const Input a = wav_input(dir, "a.wav", 16, 2, 44100, 498, 1);  // 1992 bytes: packs 0 and 1
    const Input b = wav_input(dir, "b.wav", 24, 2, 96000, 332, 2);  // 1992 bytes: packs 0 and 1
    const Input c = wav_input(dir, "c.wav", 16, 1, 48000, 989, 3);  // 1978 bytes, odd frame count
    const Input d = wav_input(dir, "d.wav", 16, 2, 44100, 250, 4);  // 1000 bytes
    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", a.path, b.path, c.path, "-g", d.path});
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes g1 = read_file(aob_path(out, 1, 1));
    ASSERT_EQ(g1.size(), 5 * PACK);
    EXPECT_EQ(pack_audio(pack_of(g1, 0)), slice(dvd(a), 0, 1984));
    EXPECT_EQ(pack_audio(pack_of(g1, 1)), slice(dvd(a), 1984, 8));
    EXPECT_EQ(pack_audio(pack_of(g1, 2)), slice(dvd(b), 0, 1980));
    EXPECT_EQ(pack_audio(pack_of(g1, 3)), slice(dvd(b), 1980, 12));
    // 989 mono frames end on a repeated last frame: 1980 bytes, 4 short of
    // the first pack's payload, which go into the pack header as stuffing.
    const Bytes p4 = pack_of(g1, 4);
    EXPECT_EQ(slice(p4, 10, 8), (Bytes{0x01, 0x89, 0xC3, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(slice(p4, 18, 18), SYSTEM_HEADER);
    EXPECT_EQ(slice(p4, 40, 2), (Bytes{0x07, 0xD6}));  // PES length 2006
    EXPECT_EQ(slice(p4, 53, 12), (Bytes{0xA0, 0x00, 0x00, 0x0B, 0x00, 0x0A, 0x10, 0x0F, 0x0F, 0x00, 0x00, 0x80}));
    EXPECT_EQ(slice(p4, 68, 1980), cat(dvd(c), slice(dvd(c), 1976, 2)));
    EXPECT_EQ(counters(g1), (std::vector<int>{0, 1, 0, 1, 0}));

    const Bytes g2 = read_file(aob_path(out, 2, 1));
    ASSERT_EQ(g2.size(), PACK);
    EXPECT_EQ(slice(g2, 36, 2), (Bytes{0x04, 0x02}));  // PES length 1026: 1000 bytes of audio
    EXPECT_EQ(slice(g2, 64, 1000), dvd(d));
    EXPECT_EQ(slice(g2, 1064, 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x03, 0xD2}));  // 984-byte padding packet
    EXPECT_EQ(slice(g2, 1070, 978), Bytes(978, 0xFF));
    EXPECT_EQ(counters(g2), (std::vector<int>{0}));

    EXPECT_EQ(final_table(r.err), (Strings{row(1, 1, 0, 1, 585, 1016), row(1, 2, 2, 3, 585, 311),
                                           row(1, 3, 4, 4, 585, 1854), row(2, 1, 0, 0, 585, 510)}));
    EXPECT_EQ(lines_starting(r.err, "INFO: Writing"),
              (Strings{"INFO: Writing last packet - pack=1, bytesinbuffer=8",
                       "INFO: Writing last packet - pack=1, bytesinbuffer=12"}));
}

// More than 524287 packs: the first file stops one pack short of 1 GiB and
// the stream runs on into the second file.
TEST(AobFiles, SplitIntoFiles)
{
    TempDir dir;
    // Headerless 16-bit stereo 44100 Hz: packs 0 to 524290 full, the last
    // one the track's last sector; the next track starts at 524291 with the
    // stream position 1984 + 2000 * 524290 bytes: PTS 585 + 534990808.
    const std::string raw = dir.file("big.raw");
    write_file(raw, {});
    std::filesystem::resize_file(raw, 1984 + 2000ull * 524290);
    const Input b = wav_input(dir, "b.wav", 16, 2, 44100, 2500);
    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", raw, b.path});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(file_size(aob_path(out, 1, 1)), 1073739776);
    std::filesystem::remove(aob_path(out, 1, 1));
    EXPECT_FALSE(file_exists(aob_path(out, 1, 3)));
    const Bytes second = read_file(aob_path(out, 1, 2));
    ASSERT_EQ(second.size(), 9 * PACK);  // packs 524287 to 524295
    // Stream pack 524287: SCR 160495275091 (base 534984250, ext 91), PTS
    // 534987360, pointer 111, counter 524287 mod 32.
    EXPECT_EQ(slice(second, 0, 48), ordinary16_head({0x45, 0xFE, 0x35, 0xB1, 0xD4, 0xB7}, {0x21, 0x7F, 0x8D, 0x84, 0xC1},
                                                    31, 111));
    EXPECT_EQ(slice(second, 48, 2000), Bytes(2000, 0));
    EXPECT_EQ(pack_audio(pack_of(second, 4)), slice(dvd(b), 0, 2000));  // pack 524291
    EXPECT_EQ(aob_audio(slice(second, 5 * PACK, 4 * PACK)), slice(dvd(b), 2000, 8000));
    EXPECT_EQ(final_table(r.err),
              (Strings{row(1, 1, 0, 524290, 585, 534990808), row(1, 2, 524291, 524295, 534991393, 5102)}));
}

// Failures to create an audio object end the run with the file's name and
// the system's reason; a link in its place is never written through.
TEST(AobFiles, WriteFailuresEndTheRun)
{
    const struct {
        const char* what;
        bool directory;
        const char* message;
    } cases[] = {
        {"link to a full device", false, "%s is a symbolic link; output files are never written through links"},
        {"directory in the way", true, "Could not create %s: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Input a = wav_input(dir, "a.wav", 16, 2, 44100, 2500);
        const std::string out = dir.file("out");
        std::filesystem::create_directories(out + "/AUDIO_TS");
        const std::string aob = aob_path(out, 1, 1);
        if (c.directory)
            std::filesystem::create_directory(aob);
        else
            std::filesystem::create_symlink("/dev/full", aob);
        const RunResult r = run_quorvel({"-o", out, "-g", a.path});
        EXPECT_EQ(r.status, 1);
        char expected[512];
        std::snprintf(expected, sizeof expected, c.message, aob.c_str());
        EXPECT_EQ(lines_starting(r.err, "ERR: "), (Strings{std::string("ERR: ") + expected}));
        EXPECT_TRUE(final_table(r.err).empty());
    }
}

// VLC's program stream demuxer and LPCM decoder read the packs back to the
// input samples. A stream that ends on an odd frame ends on its last frame
// twice (16-bit: repeated by the writer; 24-bit: the reader completes the
// last two-frame unit).
// FLAC streams long enough to be decoded in ranges on several threads: the
// run helper authors each set with eight threads and with one and compares
// every byte and message, and quorvel-verify compares the audio with the
// inputs' samples. The odd 24-bit track completes its last unit at the end
// of its last range.
TEST(AobFiles, LongFlacStreamsReadInRanges)
{
    TempDir dir;
    const std::string a = dir.file("a.flac"), b = dir.file("b.flac");
    write_flac(a, 16, 2, 44100, test_signal(2'200'001, 2, 16, 3));
    write_flac(b, 24, 2, 96000, test_signal(1'500'001, 2, 24, 4), false, 1152);
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", a, b, a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "WARN: "),
              (Strings{"WARN: Padding file " + b + " with 1 sample (6 bytes)", "WARN: Padding track with 1 sample: " + b}));
    // 8800004 + 9000012 + 8800004 bytes: 4401 + 4492 + 4401 packs, and the
    // 16-bit tracks' odd last frame once more.
    EXPECT_EQ(file_size(dir.file("out/AUDIO_TS/ATS_01_1.AOB")), int64_t{(4401 + 4492 + 4401)} * 2048);
}

TEST(AobFiles, VlcDecodesTheInputSamples)
{
    const bool root = geteuid() == 0;
    if (!have_tool("cvlc") || (root && !have_tool("setpriv")))
        GTEST_SKIP() << "cvlc (and setpriv when run as root) needed";
    const struct {
        int bits, channels, rate;
        int64_t frames;
        bool flac;
    } cases[] = {
        {16, 2, 44100, 13231, false}, {16, 1, 44100, 13230, true},  {24, 2, 96000, 28800, true},
        {24, 1, 96000, 28801, false}, {16, 2, 192000, 57601, false}, {24, 2, 192000, 57601, true},
        {16, 1, 48000, 14401, true},  {24, 2, 88200, 26460, false}, {24, 1, 176400, 52920, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.channels << " ch " << c.rate << " Hz "
                                        << c.frames << (c.flac ? " FLAC" : " WAV"));
        TempDir dir;
        std::filesystem::permissions(dir.path, std::filesystem::perms::all);
        const auto samples = test_signal(c.frames, c.channels, c.bits, 7);
        const std::string in = dir.file(c.flac ? "in.flac" : "in.wav");
        if (c.flac)
            write_flac(in, c.bits, c.channels, c.rate, samples);
        else
            write_file(in, make_wav(c.bits, c.channels, c.rate, samples));
        const std::string out = dir.file("out");
        const RunResult q = run_quorvel({"-o", out, "-g", in});
        ASSERT_EQ(q.status, 0) << q.err;

        const std::string decoded = dir.file("decoded.wav");
        const RunResult v = run_cvlc(dir.path, {"-q", "--no-video", "--sout",
                                                std::string("#transcode{acodec=") + (c.bits == 16 ? "s16l" : "s24l") +
                                                    "}:std{access=file,mux=wav,dst=" + decoded + "}",
                                                aob_path(out, 1, 1), "vlc://quit"});
        ASSERT_EQ(v.status, 0) << v.err;
        const Bytes wav = read_file(decoded);
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav[22], c.channels);
        EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), c.rate);
        const size_t data = std::string(wav.begin(), wav.end()).find("data");
        ASSERT_NE(data, std::string::npos);
        Bytes expected = pcm_le(samples, c.bits);
        const size_t frame = static_cast<size_t>(c.channels * c.bits / 8);
        if (c.frames % 2)
            expected = cat(expected, slice(expected, expected.size() - frame, frame));
        const Bytes got = slice(wav, data + 8, wav.size() - data - 8);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}
