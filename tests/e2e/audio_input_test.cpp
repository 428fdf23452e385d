// Input files in the forms users have, made by sox, ffmpeg and flac where
// they can make them: the layout row, the ERR/WARN lines and the exit status
// of a whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// True only for exit status 0. The shell gives a pipeline the status of its last command alone, so
// "sox | flac | cat" counts as done when cat succeeds.
bool sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Repeats the column widths of the layout table, so a change of spacing there fails the tests as
// well as a wrong number. Group 1, track 1, 44100 Hz, 16 bits, 2 channels and length 1000 give "
// 1     01   44100   16   2         1000   " and then the file.
std::string layout_row(int group, int track, int rate, int bits, int channels, long long length,
                       const std::string& file)
{
    char row[128];
    std::snprintf(row, sizeof row, "    %d     %02d  %6d   %02d   %d   %10lld   ", group, track, rate, bits,
                  channels, length);
    // The path is joined outside the buffer, so a long temporary directory can not cut the row
    // short.
    return row + file;
}

// Looks through the whole file without walking its chunks: it proves that a tag is present, not
// where it stands.
bool contains(const Bytes& b, const std::string& text)
{
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// The length counts sample frames, whatever the number of channels: half a second at 48000 Hz in
// stereo is 24000.
struct Row {
    int rate, bits, channels;
    long long length;
};

// An aggregate filled by position, so a new field in the middle shifts every entry of INPUT_CASES.
// The makers are lambdas without captures, as only those convert to a plain function pointer; all
// they know is the path they are given.
struct InputCase {
    const char* name;
    const char* tool;  // needed to make the fixture; nullptr: made here
    // Makes the input at `path` (a shell command run with $F set to it, or
    // by hand); returns false when the fixture could not be made.
    bool (*make)(const std::string& path);
    // Becomes the end of the fixture's name. sox chooses the output format by it when no -t is
    // given.
    const char* suffix;
    int status;
    Row row;                          // length 0: no row, the file is refused
    std::vector<std::string> errors;  // "ERR: " lines; "%s" stands for the file
    std::vector<std::string> warns;   // "WARN: " lines; a trailing '*' matches any rest
};

// The braces put the redirection on the whole command, pipes included. The path sits in single
// quotes, so it may hold spaces but no single quote; commands use it as "$F".
bool run(const std::string& command, const std::string& path)
{
    return sh("F='" + path + "'; { " + command + "; } >/dev/null 2>&1");
}

const char* RATES = "DVD-Audio allows 44100, 48000, 88200, 96000, 176400 and 192000 Hz (--convert resamples it)";

const InputCase INPUT_CASES[] = {
    {"SoxExtensible24BitWithFact", "sox",
     [](const std::string& f) {
         // The "s" after 4801 makes sox count samples instead of seconds. The row expects 4802,
         // one more, together with the padding warnings; the 6 bytes are one frame of 2 channels
         // at 3 bytes each.
         if (!run("sox -r 96000 -n -b 24 -c 2 \"$F\" synth 4801s sine 440", f))
             return false;
         const Bytes b = read_file(f);
         // WAVE_FORMAT_EXTENSIBLE and a "fact" chunk before "data"
         return b.size() > 22 && b[20] == 0xFE && b[21] == 0xFF && contains(b, "fact");
     },
     ".wav", 0, {96000, 24, 2, 4802}, {},
     {"WARN: Padding file %s with 1 sample (6 bytes)", "WARN: Padding track with 1 sample: %s"}},
    {"FfmpegListChunkBeforeData", "ffmpeg",
     [](const std::string& f) {
         return run("ffmpeg -v error -y -f lavfi -i sine=f=440:sample_rate=48000:duration=0.5 -ac 2 "
                    "-c:a pcm_s16le \"$F\"",
                    f) &&
                contains(read_file(f), "LIST");
     },
     ".wav", 0, {48000, 16, 2, 24000}, {}, {}},
    {"FfmpegRf64", "ffmpeg",
     [](const std::string& f) {
         return run("ffmpeg -v error -y -f lavfi -i sine=f=440:sample_rate=88200:duration=0.25 -ac 1 "
                    "-c:a pcm_s24le -rf64 always \"$F\"",
                    f) &&
                contains(read_file(f), "RF64") && contains(read_file(f), "ds64");
     },
     ".wav", 0, {88200, 24, 1, 22050}, {}, {}},
    {"TruncatedWav", "sox",
     [](const std::string& f) {
         if (!run("sox -n -r 44100 -b 16 -c 2 \"$F\" synth 1 sine 440", f))
             return false;
         Bytes b = read_file(f);
         // Only the file gets shorter; the header still states one second, 44100 * 4 = 176400
         // bytes. Of the 10001 bytes left, 10000 make 2500 whole frames and the odd byte makes
         // none.
         b.resize(44 + 10001);  // a byte past 2500 frames
         write_file(f, b);
         return true;
     },
     ".wav", 0, {44100, 16, 2, 2500}, {},
     {"WARN: %s: WAV \"data\" chunk states 176400 bytes, the file holds 10001; the track ends with the file",
      "WARN: Padding track with 1 sample: %s"}},
    {"EightBitWav", "sox", [](const std::string& f) { return run("sox -n -b 8 \"$F\" synth 0.1 sine 440", f); },
     ".wav", 1, {}, {"ERR: %s: WAV file with 8-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 16-bit)"}, {}},
    {"Wav32000Hz", "sox",
     [](const std::string& f) { return run("sox -n -r 32000 -b 16 -c 2 \"$F\" synth 0.1 sine 440", f); }, ".wav", 1,
     {}, {std::string("ERR: %s: WAV file at a sample rate of 32000 Hz; ") + RATES}, {}},
    {"EmptyWav", "sox", [](const std::string& f) { return run("sox -n -r 44100 -b 16 -c 2 \"$F\" trim 0 0", f); },
     ".wav", 1, {}, {"ERR: %s: WAV file without audio (not one whole sample frame)"}, {}},
    {"FlacOfUnknownLengthFromAPipe", "flac",
     [](const std::string& f) {
         // Raw samples through a pipe into flac writing to a pipe: STREAMINFO
         // keeps 0 total samples.
         if (!run("sox -n -r 44100 -b 16 -c 2 -t raw - synth 0.1 sine 440 | flac -s --force-raw-format "
                  "--endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 -c - | cat > \"$F\"",
                  f))
             return false;
         const Bytes b = read_file(f);
         // The total is a 36-bit number: the low 4 bits of byte 21, then bytes 22 to 25. The high
         // bits of byte 21 belong to the sample size and must be masked off. The row still expects
         // 4410, a length that this header does not give.
         return b.size() > 26 && (b[21] & 0x0F) == 0 && b[22] == 0 && b[23] == 0 && b[24] == 0 && b[25] == 0;
     },
     ".flac", 0, {44100, 16, 2, 4410}, {}, {}},
    {"FlacFromAWavPipeStatingTooManySamples", "flac",
     [](const std::string& f) {
         // sox cannot go back to fix the WAV header on a pipe; flac takes
         // the length it claims.
         return run("sox -n -r 44100 -b 16 -c 2 -t wav - synth 0.1 sine 440 | flac -s -c - | cat > \"$F\"", f);
     },
     ".flac", 0, {44100, 16, 2, 4410}, {}, {"WARN: %s: FLAC header states *"}},
    {"FlacWithId3v1Tag", "flac",
     [](const std::string& f) {
         if (!run("sox -n -r 48000 -b 24 -c 2 -t wav - synth 0.2 sine 440 | flac -s - -o \"$F\"", f))
             return false;
         Bytes b = read_file(f);
         // An ID3v1 tag is a block of 128 bytes at the very end of a file that begins with "TAG".
         // The expected length stays at 0.2 * 48000 = 9600, so the tag must not count as audio.
         Bytes tag(128, 0);
         tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
         b.insert(b.end(), tag.begin(), tag.end());
         write_file(f, b);
         return true;
     },
     ".flac", 0, {48000, 24, 2, 9600}, {}, {"WARN: %s: ignoring data after the last sample*"}},
    {"Aiff", "sox", [](const std::string& f) { return run("sox -n -r 44100 -b 16 -c 2 \"$F\" synth 0.1 sine 440", f); },
     ".aiff", 0, {44100, 16, 2, 4410}, {}, {}},
    {"OggFlac", "ffmpeg",
     [](const std::string& f) {
         return run("ffmpeg -v error -y -f lavfi -i sine=f=440:sample_rate=44100:duration=0.1 -c:a flac -f ogg "
                    "\"$F\"",
                    f);
     },
     ".oga", 0, {44100, 16, 1, 4410}, {}, {}},
    {"MissingFile", nullptr, [](const std::string&) { return true; }, ".wav", 1, {},
     {"ERR: Can not open %s: No such file or directory"}, {}},
    {"FlacWrittenByLibFlac24BitMonoOdd", nullptr,
     [](const std::string& f) {
         // Needs no outside tool, so this case is not skipped anywhere. The row shows the 17641
         // samples written: here the padded sample is warned of but not counted, unlike in the
         // first case.
         write_flac(f, 24, 1, 176400, test_signal(17641, 1, 24));
         return true;
     },
     ".flac", 0, {176400, 24, 1, 17641}, {}, {"WARN: Padding track with 1 sample: %s"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InputCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioInput : public testing::TestWithParam<InputCase> {};

TEST_P(AudioInput, ProbingMessagesAndStatus)
{
    const InputCase& c = GetParam();
    // A tool that is not installed skips the case, while one that runs but can not make the
    // fixture fails it below.
    if (c.tool && !have_tool(c.tool))
        GTEST_SKIP() << c.tool << " is not installed";
    TempDir dir;
    const std::string file = dir.file(std::string("input") + c.suffix);
    ASSERT_TRUE(c.make(file)) << "could not make the fixture";

    const RunResult r = run_quorvel({"-o", dir.file("disc"), "-g", file});
    EXPECT_EQ(r.status, c.status) << r.err;
    // The prefix is the start of what layout_row gives for group 1, track 1, the only track of the
    // run.
    const std::vector<std::string> rows = lines_starting(r.err, "    1     01  ");
    if (c.row.length > 0) {
        // the layout row comes first; the final table repeats the numbers
        ASSERT_FALSE(rows.empty()) << r.err;
        EXPECT_EQ(rows[0], layout_row(1, 1, c.row.rate, c.row.bits, c.row.channels, c.row.length, file));
    } else {
        EXPECT_EQ(rows, std::vector<std::string>{});
    }
    std::vector<std::string> errors;
    for (const std::string& e : c.errors)
        errors.push_back(with_file(e, file));
    // Compares complete lists, so an extra, missing or reordered error fails too, and a case
    // without errors demands that none is printed.
    EXPECT_EQ(lines_starting(r.err, "ERR: "), errors) << r.err;
    const std::vector<std::string> warns = lines_starting(r.err, "WARN: ");
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(warns.size(), c.warns.size()) << r.err;
    for (size_t i = 0; i < warns.size(); ++i)
        EXPECT_TRUE(line_matches(warns[i], with_file(c.warns[i], file))) << warns[i];
}

// The case name becomes the end of the test name, as in
// Inputs/AudioInput.ProbingMessagesAndStatus/EmptyWav. Names must therefore be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Inputs, AudioInput, testing::ValuesIn(INPUT_CASES),
                         [](const testing::TestParamInfo<InputCase>& param) { return std::string(param.param.name); });

// Probing and the layout report interleave: the rows of the tracks before a
// refused file are out before its message, and nothing is written.
TEST(AudioInputOrder, RefusalAfterEarlierRows)
{
    TempDir dir;
    const std::string good = dir.file("good.wav");
    const std::string bad = dir.file("bad.wav");
    write_file(good, make_wav(16, 2, 44100, test_signal(1000, 2, 16)));
    // Differs from the good file in its sample rate alone, so nothing else can cause the refusal.
    write_file(bad, make_wav(16, 2, 22050, test_signal(1000, 2, 16)));
    const RunResult r = run_quorvel({"-o", dir.file("disc"), "-g", good, "-g", bad});
    EXPECT_EQ(r.status, 1);
    const std::string row = layout_row(1, 1, 44100, 16, 2, 1000, good);
    const std::string err = "ERR: " + bad + ": WAV file at a sample rate of 22050 Hz; " + RATES;
    const size_t row_at = r.err.find(row + "\n");
    const size_t err_at = r.err.find(err + "\n");
    // Both texts must be found before their positions are compared: npos is the largest size_t, so
    // a missing error would otherwise pass as coming after the row.
    ASSERT_NE(row_at, std::string::npos) << r.err;
    ASSERT_NE(err_at, std::string::npos) << r.err;
    EXPECT_LT(row_at, err_at);
    // The total below the layout rows must not appear, which shows that the run ended at the
    // refused file.
    EXPECT_EQ(r.err.find("Size of raw PCM data"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("disc/AUDIO_TS/ATS_01_1.AOB")));
}

}  // namespace
