// Every file a user has, made at test time from one generated WAV by the
// tools users make them with (sox, ffmpeg, wavpack, flac): lossless formats
// authored and read back sample for sample, lossy ones refused before
// anything is written, and headerless PCM still authored with its warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// The directory holds no file (or does not exist).
bool holds_nothing(const std::string& dir)
{
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

bool sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Runs `command` with $I set to the input and $F to the output.
bool make(const std::string& command, const std::string& in, const std::string& out)
{
    return sh("I='" + in + "'; F='" + out + "'; { " + command + "; } >/dev/null 2>&1");
}

// The sources: odd frame counts, so that 24-bit stereo and 5.1 get their
// padding frame.
struct Source {
    const char* name;
    const char* sox;  // sox arguments that make it
};
const Source SOURCES[] = {
    {"s16", "-r 44100 -b 16 -c 2 \"$F\" synth 13231s sine 440 sine 661 gain -3"},
    {"s24", "-r 96000 -b 24 -c 2 \"$F\" synth 28801s sine 440 sine 661 gain -3"},
    {"m24", "-r 48000 -b 24 -c 6 \"$F\" synth 9601s sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 gain -6"},
};

struct Lossless {
    const char* name;
    const char* tool;
    const char* command;  // $I: the source WAV, $F: the file to make
    const char* suffix;
    bool multichannel;    // the format holds 5.1
    bool only24;          // made from the 24-bit sources only
};

const Lossless LOSSLESS[] = {
    {"Aiff", "sox", "sox \"$I\" \"$F\"", ".aiff", true, false},
    {"AiffC", "sox", "sox \"$I\" -t aifc \"$F\"", ".aifc", true, false},
    {"Wave64", "sox", "sox \"$I\" -t w64 \"$F\"", ".w64", true, false},
    {"SunAu", "sox", "sox \"$I\" -t au \"$F\"", ".au", false, false},
    {"Wav32BitHolding24", "sox", "sox \"$I\" -b 32 \"$F\"", ".wav", true, true},
    {"CafPcm", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a pcm_s24le \"$F\"", ".caf", true, true},
    {"MatroskaPcm", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a copy \"$F\"", ".mka", true, false},
    {"AlacM4a", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a alac \"$F\"", ".m4a", true, false},
    {"AlacCaf", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a alac \"$F\"", ".caf", true, false},
    {"WavPack", "wavpack", "wavpack -q -y \"$I\" -o \"$F\"", ".wv", true, false},
    // Hybrid: the lossy file and its correction file (x.wvc) beside it.
    {"WavPackHybridWithCorrection", "wavpack", "wavpack -q -y -b3 -c \"$I\" -o \"$F\"", ".wv", true, false},
    {"Tta", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a tta \"$F\"", ".tta", true, false},
    {"OggFlac", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a flac -f ogg \"$F\"", ".oga", true, false},
    {"MatroskaFlac", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -c:a flac \"$F\"", ".mka", true, false},
    // ffmpeg's encoder makes any TrueHD stream 24-bit.
    {"TrueHdInMatroska", "ffmpeg", "ffmpeg -v error -y -i \"$I\" -strict -2 -c:a truehd \"$F\"", ".mka", false, true},
};

// The audio of a file as sox reads it: little-endian interleaved samples of
// the file's own width.
Bytes samples_by_sox(const std::string& file, int bits, const std::string& work)
{
    const std::string raw = work + "/sox.raw";
    if (!sh("sox '" + file + "' -t raw -e signed -b " + std::to_string(bits) + " -L '" + raw + "' 2>/dev/null"))
        return {};
    return read_file(raw);
}

struct Made {
    std::string source;
    std::string file;
    int bits;
};

void PrintTo(const Lossless& c, std::ostream* os)
{
    *os << c.name;
}

class LosslessInput : public testing::TestWithParam<Lossless> {};

// Each format, 16 and 24 bits, stereo and 5.1 where it holds them: the set
// verifies against the source WAV, and what the disc holds, extracted, is
// the source's audio as sox reads both.
TEST_P(LosslessInput, AuthoredExactly)
{
    const Lossless& c = GetParam();
    TempDir dir;
    int made = 0;
    for (const Source& s : SOURCES) {
        const bool multi = std::string(s.name) == "m24";
        if ((multi && !c.multichannel) || (c.only24 && std::string(s.name) == "s16"))
            continue;
        SCOPED_TRACE(s.name);
        const std::string wav = dir.file(std::string(s.name) + ".wav");
        ASSERT_TRUE(make(std::string("sox -n ") + s.sox, "", wav));
        const std::string input = dir.file(std::string(s.name) + "-in" + c.suffix);
        ASSERT_TRUE(make(c.command, wav, input)) << c.command;
        const std::string out = dir.file(std::string("out-") + s.name);
        const RunResult r = run_quorvel({"-o", out, "-g", input});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(lines_starting(r.err, "ERR: ").empty()) << r.err;
        const RunResult v = run_quorvel({out, "--against", wav, "--extract", dir.file("x")}, "quorvel-verify");
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        const int bits = std::string(s.name) == "s16" ? 16 : 24;
        const Bytes want = samples_by_sox(wav, bits, dir.path);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(samples_by_sox(dir.file("x/g1_t01.wav"), bits, dir.path) == want);
        ++made;
    }
    EXPECT_GT(made, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessInput, testing::ValuesIn(LOSSLESS),
                         [](const testing::TestParamInfo<Lossless>& i) { return std::string(i.param.name); });

struct Lossy {
    const char* name;
    const char* command;  // $I: a 16-bit stereo 48 kHz WAV, $F: the file to make
    const char* suffix;
    const char* codec;    // as the refusal names it
};

// The bursts ffmpeg's spdif muxer writes, as the 16-bit stereo PCM of a WAV.
#define IEC_TO_WAV "sox -t raw -r 48000 -e signed -b 16 -c 2 \"$F.iec\" \"$F\""

const Lossy LOSSY[] = {
    {"Mp3", "ffmpeg -i \"$I\" -c:a libmp3lame \"$F\"", ".mp3", "MP3"},
    {"Mp2", "ffmpeg -i \"$I\" -c:a mp2 \"$F\"", ".mp2", "MP2"},
    {"AdtsAac", "ffmpeg -i \"$I\" -c:a aac -f adts \"$F\"", ".aac", "AAC"},
    {"AacInM4a", "ffmpeg -i \"$I\" -c:a aac \"$F\"", ".m4a", "AAC"},
    {"Vorbis", "ffmpeg -i \"$I\" -c:a libvorbis \"$F\"", ".ogg", "Vorbis"},
    {"Opus", "ffmpeg -i \"$I\" -c:a libopus \"$F\"", ".opus", "Opus"},
    {"Ac3", "ffmpeg -i \"$I\" -c:a ac3 \"$F\"", ".ac3", "AC-3"},
    {"Eac3", "ffmpeg -i \"$I\" -c:a eac3 \"$F\"", ".eac3", "E-AC-3"},
    {"Dts", "ffmpeg -i \"$I\" -strict -2 -c:a dca \"$F\"", ".dts", "DTS"},
    {"Wma", "ffmpeg -i \"$I\" -c:a wmav2 \"$F\"", ".wma", "WMA"},
    {"Ac3InMatroska", "ffmpeg -i \"$I\" -c:a ac3 \"$F\"", ".mka", "AC-3"},
    {"Ac3AsAWavFormat", "ffmpeg -i \"$I\" -c:a ac3 \"$F\"", ".wav", "AC-3"},
    {"MuLawWav", "ffmpeg -i \"$I\" -c:a pcm_mulaw \"$F\"", ".wav", "mu-law"},
    {"AdpcmWav", "ffmpeg -i \"$I\" -c:a adpcm_ms \"$F\"", ".wav", "ADPCM Microsoft"},
    {"WavPackHybrid", "wavpack -q -y -b3 \"$I\" -o \"$F\"", ".wv", "WavPack hybrid (without its correction file)"},
    // IEC 61937 bursts in 16-bit stereo PCM: a WAV, and the same in FLAC.
    {"Ac3BurstsInPcmWav", "ffmpeg -i \"$I\" -c:a ac3 -f spdif \"$F.iec\" && " IEC_TO_WAV, ".wav", "AC-3"},
    {"DtsBurstsInPcmWav", "ffmpeg -i \"$I\" -strict -2 -c:a dca -f spdif \"$F.iec\" && " IEC_TO_WAV, ".wav", "DTS"},
    {"Ac3BurstsInFlac",
     "ffmpeg -i \"$I\" -c:a ac3 -f spdif \"$F.iec\" && flac -s -f --force-raw-format --endian=little --sign=signed "
     "--channels=2 --bps=16 --sample-rate=48000 \"$F.iec\" -o \"$F\"",
     ".flac", "AC-3"},
    // Raw streams under names libavformat would otherwise take for data.
    {"Ac3NamedRaw", "ffmpeg -i \"$I\" -c:a ac3 -f ac3 \"$F\"", ".raw", "AC-3"},
    {"AacNamedDat", "ffmpeg -i \"$I\" -c:a aac -f adts \"$F\"", ".dat", "AAC"},
    {"DtsWithoutExtension", "ffmpeg -i \"$I\" -strict -2 -c:a dca -f dts \"$F\"", "", "DTS"},
};

void PrintTo(const Lossy& c, std::ostream* os)
{
    *os << c.name;
}

class LossyInput : public testing::TestWithParam<Lossy> {};

TEST_P(LossyInput, RefusedBeforeWriting)
{
    const Lossy& c = GetParam();
    TempDir dir;
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(make("sox -n -r 48000 -b 16 -c 2 \"$F\" synth 1 sine 440 sine 661 gain -3", "", wav));
    const std::string input = dir.file(std::string("lossy") + c.suffix);
    std::string command = c.command;
    for (size_t at; (at = command.find("ffmpeg -i")) != std::string::npos;)
        command.replace(at, 9, "ffmpeg -v error -y -nostdin -i");
    ASSERT_TRUE(make(command, wav, input)) << command;
    const std::string good = dir.file("good.wav");
    ASSERT_TRUE(make("cp \"$I\" \"$F\"", wav, good));
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", good, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              Strings{"ERR: " + input + ": " + c.codec +
                      " is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source"})
        << r.err;
    EXPECT_TRUE(holds_nothing(dir.file("out/AUDIO_TS")));
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyInput, testing::ValuesIn(LOSSY),
                         [](const testing::TestParamInfo<Lossy>& i) { return std::string(i.param.name); });

// What nothing recognises is still headerless PCM, whatever its name:
// libavformat is asked about the content only.
// A hybrid file with a correction file that is not its own, or cut short:
// the pair does not decode to the lossless audio, and nothing is written.
TEST(WavPackHybrid, AForeignOrShortCorrectionFileIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(sh("cd '" + dir.path + "' && { sox -n -r 44100 -b 16 -c 2 a.wav synth 2 sine 440 && "
                   "sox -n -r 44100 -b 16 -c 2 b.wav synth 2 sine 300 && wavpack -q -y -b3 -c a.wav && "
                   "wavpack -q -y -b3 -c b.wav && mkdir short && cp a.wv short/ && head -c 4000 a.wvc > short/a.wvc "
                   "&& mv b.wvc a.wvc; } >/dev/null 2>&1"));
    for (const std::string& input : {dir.file("a.wv"), dir.file("short/a.wv")}) {
        SCOPED_TRACE(input);
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "),
                  Strings{"ERR: " + input + " is damaged: WavPack decoding failed (a block or its correction does "
                                            "not check)"})
            << r.err;
        EXPECT_TRUE(holds_nothing(dir.file("out")));
    }
}

TEST(HeaderlessInput, AuthoredWithItsWarningUnderAnyName)
{
    TempDir dir;
    const Bytes pcm = pcm_le(test_signal(44101, 2, 16), 16);
    for (const char* name : {"rip.raw", "rip.dat", "rip.pcm", "rip"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        write_file(file, pcm);
        const RunResult r = run_quorvel({"-o", dir.file(std::string("out-") + name), "-g", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "WARN: "),
                  Strings{"WARN: " + file + ": no WAV or FLAC header; read as headerless 16-bit stereo PCM at 44100 Hz"});
        EXPECT_EQ(lines_starting(r.err, "    1     01   44100"),
                  Strings{"    1     01   44100   16   2        44101   " + file});
    }
}

// Samples DVD-Audio cannot hold are named, not authored.
TEST(UnholdableInput, RefusedNamingWhatItIs)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* command;
        const char* refusal;
    } cases[] = {
        {"float.wav", "sox -n -r 48000 -c 2 -e floating-point -b 32 \"$F\" synth 0.1 sine 440",
         "WAV file with floating-point samples; DVD-Audio holds 16- or 24-bit integer samples (--convert makes them "
         "24-bit at 48000 Hz)"},
        {"eight.wav", "sox -n -r 48000 -c 2 -b 8 \"$F\" synth 0.1 sine 440",
         "WAV file with 8-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 16-bit)"},
        {"full32.wav", "sox -n -r 48000 -c 2 -b 32 \"$F\" synth 0.1 sine 440",
         "WAV file with 32-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 24-bit)"},
        {"float.caf", "ffmpeg -v error -f lavfi -i sine=f=440:duration=0.1 -c:a pcm_f32le \"$F\"",
         "CAF file with floating-point samples; DVD-Audio holds 16- or 24-bit integer samples (--convert makes them "
         "24-bit at 44100 Hz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        ASSERT_TRUE(make(c.command, "", file));
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{"ERR: " + file + ": " + c.refusal}) << r.err;
    }
}

// --convert: each kind of conversion with its WARN line; the exact ones
// (wider samples, 24-bit values in 32-bit or floating-point samples) hold
// the source's values, as sox converts them; resampled tracks have
// round(frames x new / old rate) frames. Without --convert each is refused
// naming the option (UnholdableInput above).
TEST(ConvertInput, EachKindWithItsWarning)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* command;      // makes the input
        const char* exact;        // sox's conversion of the input that the disc must hold; null: resampled
        const char* warn;
        const char* row;          // rate, bits, channels, frames
        bool inexact;             // counted in the summary
    } cases[] = {
        {"eight.wav", "sox -n -r 44100 -c 2 -b 8 \"$F\" synth 0.5 sine 440", "sox \"$I\" -b 16 \"$F\"",
         "converted from 8-bit at 44100 Hz to 16-bit at 44100 Hz (exactly)", "44100   16   2        22050", false},
        {"float24.wav", "sox -n -r 48000 -c 2 -b 24 -t wav - synth 0.5 sine 440 | sox - -e floating-point -b 32 \"$F\"",
         "sox \"$I\" -b 24 \"$F\"", "converted from floating-point at 48000 Hz to 24-bit at 48000 Hz (exactly)",
         "48000   24   2        24000", false},
        {"float.wav", "sox -n -r 48000 -c 2 -e floating-point -b 32 \"$F\" synth 0.5 sine 440 gain -3", nullptr,
         "converted from floating-point at 48000 Hz to 24-bit at 48000 Hz", "48000   24   2        24000", true},
        {"full32.wav", "sox -n -r 96000 -c 2 -b 32 \"$F\" synth 0.5 sine 440 gain -3", nullptr,
         "converted from 32-bit at 96000 Hz to 24-bit at 96000 Hz", "96000   24   2        48000", true},
        // 21334 frames at 32 kHz: round(21334 x 48000 / 32000) = 32001 at 48 kHz.
        {"rate32k.wav", "sox -n -r 32000 -c 2 -b 16 \"$F\" synth 32001s sine 440", nullptr,
         "converted from 16-bit at 32000 Hz to 16-bit at 48000 Hz", "48000   16   2        32001", true},
        {"rate22k.flac", "sox -n -r 22050 -c 1 -b 24 \"$F\" synth 0.5 sine 440", nullptr,
         "converted from 24-bit at 22050 Hz to 24-bit at 44100 Hz", "44100   24   1        22050", true},
        {"rate384k.wav", "sox -n -r 384000 -c 2 -b 24 \"$F\" synth 0.1 sine 440", nullptr,
         "converted from 24-bit at 384000 Hz to 24-bit at 192000 Hz", "192000   24   2        19200", true},
        {"surround96k.wav", "sox -n -r 96000 -c 6 -b 24 \"$F\" synth 0.5 sine 440", nullptr,
         "converted from 24-bit at 96000 Hz to 24-bit at 48000 Hz", "48000   24   6        24000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        ASSERT_TRUE(make(c.command, "", file));
        const std::string out = dir.file(std::string("out-") + c.name);
        const RunResult r = run_quorvel({"--convert", "-o", out, "-g", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "WARN: " + file), Strings{"WARN: " + file + ": " + c.warn});
        const Strings rows = lines_starting(r.err, "    1     01  ");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], std::string("    1     01  ") + (std::string(c.row).size() == 27 ? " " : "") + c.row +
                               "   " + file);
        EXPECT_EQ(lines_starting(r.err, "1 track is not a bit-exact copy").size(), c.inexact ? 1u : 0u) << r.err;
        EXPECT_EQ(run_quorvel({out}, "quorvel-verify").status, 0);
        if (c.exact) {
            const std::string want = dir.file(std::string("want-") + c.name + ".wav");
            ASSERT_TRUE(make(c.exact, file, want));
            const RunResult v = run_quorvel({out, "--against", want}, "quorvel-verify");
            EXPECT_EQ(v.status, 0) << v.out;
        }
    }
}

// A stereo DSF file of `blocks` whole 4096-byte blocks per channel, as
// Sony's DSD stream file lays them out: the "DSD " chunk, the "fmt " chunk
// (version 1, format 0: raw DSD, channel type 2: stereo), then the "data"
// chunk with each block of the left channel before the right one's, the
// first bit in time the lowest of its byte. The left channel holds three
// ones in every four bits (a level of +0.5 of full scale); the right one a
// first-order sigma-delta modulation of a 1 kHz sine at half scale.
Bytes dsf_file(uint32_t rate, uint32_t blocks)
{
    constexpr uint32_t BLOCK = 4096;
    const uint64_t bits = uint64_t{blocks} * BLOCK * 8;
    Bytes left(size_t{blocks} * BLOCK), right(left.size());
    double integrator = 0;
    for (uint64_t i = 0; i < bits; ++i) {
        const auto bit = static_cast<uint8_t>(1u << (i & 7));
        if (i % 4 != 3)
            left[i >> 3] |= bit;
        const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate);
        const double y = integrator >= 0 ? 1.0 : -1.0;
        if (y > 0)
            right[i >> 3] |= bit;
        integrator += x - y;
    }
    Bytes out;
    const auto put = [&out](uint64_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    const auto id = [&out](const char* four) { out.insert(out.end(), four, four + 4); };
    const uint64_t data = 12 + 2 * left.size();
    id("DSD ");
    put(28, 8);
    put(28 + 52 + data, 8);
    put(0, 8);  // no metadata chunk
    id("fmt ");
    put(52, 8);
    for (const uint32_t v : {1u, 0u, 2u, 2u, rate, 1u})  // version, format, channel type, channels, rate, bits
        put(v, 4);
    put(bits, 8);  // sample count per channel
    put(BLOCK, 4);
    put(0, 4);
    id("data");
    put(data, 8);
    for (uint32_t b = 0; b < blocks; ++b)
        for (const Bytes* channel : {&left, &right})
            out.insert(out.end(), channel->begin() + b * BLOCK, channel->begin() + (b + 1) * BLOCK);
    return out;
}

// DSD (64 and 128 times 44.1 kHz) from a DSF file: refused without
// --convert naming it, converted with it to 24 bits at 88.2 or 176.4 kHz
// with its WARN line; the converted audio keeps the stream's DC level on
// the left and its 1 kHz tone at half scale on the right.
TEST(ConvertInput, DsdFromADsfFile)
{
    TempDir dir;
    const struct {
        uint32_t rate;
        int32_t target;
    } cases[] = {{2822400, 88200}, {5644800, 176400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const uint32_t blocks = 43;
        const std::string dsf = dir.file("dsd" + std::to_string(c.rate) + ".dsf");
        write_file(dsf, dsf_file(c.rate, blocks));
        RunResult r = run_quorvel({"-o", dir.file("refused"), "-g", dsf});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "),
                  Strings{"ERR: " + dsf + ": DSD file with DSD (1-bit) samples; DVD-Audio holds 16- or 24-bit integer "
                                          "samples (--convert makes them 24-bit at " + std::to_string(c.target) +
                          " Hz)"});
        const std::string out = dir.file("out" + std::to_string(c.rate));
        r = run_quorvel({"--convert", "-o", out, "-g", dsf});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "WARN: "),
                  Strings{"WARN: " + dsf + ": converted from DSD at " + std::to_string(c.rate) + " Hz to 24-bit at " +
                          std::to_string(c.target) + " Hz"});
        // 32 bits of DSD to a sample frame: decoded at an eighth of the
        // rate, resampled by 4.
        const int64_t frames = int64_t{blocks} * 4096 * 8 / 32;
        char row[96];
        std::snprintf(row, sizeof row, "    1     01  %6d   24   2   %10lld   ", c.target,
                      static_cast<long long>(frames));
        const Strings rows = lines_starting(r.err, "    1     01  ");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], row + dsf);
        EXPECT_EQ(lines_starting(r.err, "1 track is not a bit-exact copy").size(), 1u);
        const RunResult v = run_quorvel({out, "--extract", dir.file("x")}, "quorvel-verify");
        ASSERT_EQ(v.status, 0) << v.out << v.err;
        const Bytes pcm = samples_by_sox(dir.file("x/g1_t01.wav"), 24, dir.path);
        ASSERT_EQ(static_cast<int64_t>(pcm.size()), frames * 6);
        // Past the filters' first millisecond: the left channel's mean, the
        // right one's RMS and its swings between -0.1 and +0.1 (two a cycle;
        // the modulator's noise does not cross that band).
        const auto sample = [&pcm](int64_t i, int ch) {
            const size_t at = static_cast<size_t>(i * 6 + ch * 3);
            const auto value = static_cast<int32_t>(static_cast<uint32_t>(pcm[at]) << 8 |
                                                    static_cast<uint32_t>(pcm[at + 1]) << 16 |
                                                    static_cast<uint32_t>(pcm[at + 2]) << 24);
            return value / 2147483648.0;
        };
        const int64_t from = c.target / 1000;
        double mean = 0, square = 0;
        int crossings = 0, side = 0;
        for (int64_t i = from; i < frames; ++i) {
            mean += sample(i, 0);
            const double x = sample(i, 1);
            square += x * x;
            const int now = x > 0.1 ? 1 : x < -0.1 ? -1 : side;
            crossings += side != 0 && now != side;
            side = now;
        }
        const double n = static_cast<double>(frames - from);
        EXPECT_NEAR(mean / n, 0.5, 0.005);
        EXPECT_NEAR(std::sqrt(square / n), 0.5 / std::sqrt(2.0), 0.01);
        EXPECT_NEAR(crossings / 2.0 / (n / c.target), 1000.0, 5.0);
    }
}

// --dry-run: every input probed and named, the plan printed, nothing made
// (not even the output directory); a refusal still ends it with status 1.
TEST(DryRun, NamesWhatEachFileIsAndCreatesNothing)
{
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    const std::string m4a = dir.file("b.m4a");
    ASSERT_TRUE(make("sox -n -r 96000 -b 24 -c 2 \"$F\" synth 0.2 sine 440", "", wav));
    ASSERT_TRUE(make("ffmpeg -v error -y -i \"$I\" -c:a alac \"$F\"", wav, m4a));
    const std::string out = dir.file("out");
    RunResult r = run_quorvel({"--dry-run", "-o", out, "-g", wav, m4a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "    1     0"),
              (Strings{"    1     01   96000   24   2        19200   " + wav,
                       "    1     02   96000   24   2        19200   " + m4a,
                       "    1     01  " + wav + ": PCM in WAV, 19200 sample frames",
                       "    1     02  " + m4a + ": ALAC in MP4, 19200 sample frames"}));
    EXPECT_EQ(lines_starting(r.err, "Disc: "),
              Strings{"Disc: 1 group, 2 tracks, 0:00:00.40, 0.00 GB of a 4.70 GB single-layer DVD (0%)"});
    EXPECT_FALSE(std::filesystem::exists(out));

    const std::string mp3 = dir.file("c.mp3");
    ASSERT_TRUE(make("ffmpeg -v error -y -i \"$I\" -c:a libmp3lame \"$F\"", wav, mp3));
    r = run_quorvel({"--dry-run", "-o", out, "-g", wav, mp3});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              Strings{"ERR: " + mp3 + ": MP3 is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source"});
    EXPECT_EQ(r.err.find("Disc: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
