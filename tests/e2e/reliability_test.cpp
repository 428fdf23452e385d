// Whole runs under failing storage and hostile inputs: every failure ends
// with one "ERR: " line naming the file and exit status 1, nothing is written
// after the point of refusal, and the inputs are never touched.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

const char* FINAL_TABLE_HEAD = "Group  Track    First Sect   Last Sect  First PTS   PTS length";

// The files of a one-group run in the order they are written.
const Strings WRITE_ORDER = {"ATS_01_1.AOB", "ATS_01_0.IFO", "ATS_01_0.BUP",
                             "AUDIO_TS.IFO", "AUDIO_TS.BUP", "AUDIO_PP.IFO"};

bool has_final_table(const RunResult& r)
{
    return r.err.find(FINAL_TABLE_HEAD) != std::string::npos;
}

std::string small_wav(const TempDir& dir, const std::string& name, int64_t frames = 2500)
{
    const std::string path = dir.file(name);
    write_file(path, make_wav(16, 2, 44100, test_signal(frames, 2, 16)));
    return path;
}

// Runs quorvel with the soft file-size limit set for the child; SIGXFSZ is
// ignored so that a write past the limit fails with EFBIG instead of killing
// the process (an ignored signal stays ignored across exec).
struct StorageCase {
    std::string file;   // the output file that fails, in AUDIO_TS
    const char* block;  // "full": a symlink to /dev/full (refused); "dir": a directory; "fsize": a file-size limit
    rlim_t limit;       // for "fsize"
    const char* message;
};

// Each kind of output file, made impossible to create or to write.
TEST(FailingStorage, EachOutputFileEndsTheRunWithItsName)
{
    const char* full = "%s is a symbolic link; output files are never written through links";
    const char* isdir = "Could not create %s: Is a directory";
    const char* toolarge = "Could not write %s: File too large";
    const StorageCase cases[] = {
        // A 2500-frame track makes a 6-pack AOB; the limit stops its writing.
        {"ATS_01_1.AOB", "fsize", 8192, toolarge},
        {"ATS_01_0.IFO", "full", 0, full},
        {"ATS_01_0.IFO", "dir", 0, isdir},
        {"ATS_01_0.BUP", "full", 0, full},
        {"ATS_01_0.BUP", "dir", 0, isdir},
        {"AUDIO_TS.IFO", "full", 0, full},
        {"AUDIO_TS.IFO", "dir", 0, isdir},
        {"AUDIO_TS.BUP", "full", 0, full},
        {"AUDIO_TS.BUP", "dir", 0, isdir},
        {"AUDIO_PP.IFO", "full", 0, full},
        {"AUDIO_PP.IFO", "dir", 0, isdir},
        // 131072 bytes; every other file of the run stays below the limit.
        {"AUDIO_PP.IFO", "fsize", 65536, toolarge},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.file + " " + c.block);
        TempDir dir;
        const std::string input = small_wav(dir, "a.wav");
        const std::string out = dir.file("out");
        const std::string ats = out + "/AUDIO_TS";
        std::filesystem::create_directories(ats);
        const std::string target = ats + "/" + c.file;
        const std::string block = c.block;
        if (block == "full")
            std::filesystem::create_symlink("/dev/full", target);
        else if (block == "dir")
            std::filesystem::create_directory(target);

        const Strings args = {"-o", out, "-g", input};
        const RunResult r = block == "fsize" ? run_with_file_size_limit(args, c.limit) : run_quorvel(args);
        EXPECT_EQ(r.status, 1) << r.err;
        char expected[1024];
        std::snprintf(expected, sizeof expected, c.message, target.c_str());
        // A link or a directory in the way is refused before anything is
        // written; a failure after the first audio object removes the files
        // of the set.
        Strings errors{std::string("ERR: ") + expected};
        if (block == "fsize")
            errors.push_back("ERR: Removed the partial file set in " + ats);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), errors) << r.err;
        EXPECT_FALSE(has_final_table(r));
        for (const std::string& name : WRITE_ORDER) {
            if (name != c.file) {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ats + "/" + name))) << name;
            }
        }
        // Nothing after the failing file is written.
        bool after = false;
        for (const std::string& name : WRITE_ORDER) {
            if (after) {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ats + "/" + name)))
                    << name << " written after the failure";
            }
            after = after || name == c.file;
        }
    }
}

// A write that fails in the middle of a long track, with the track open
// and read ahead: the run ends with the file's name, the set is removed, and
// the open track's file and decoder are released (the sanitizer build's leak
// check would name them).
TEST(FailingStorage, WriteFailingInsideALongTrack)
{
    TempDir dir;
    // 30 s of 16-bit stereo: 5.3 MB of packs, many batches and reads.
    const std::vector<int32_t> samples = test_signal(44100 * 30, 2, 16);
    const std::string wav = dir.file("long.wav"), flac = dir.file("long.flac");
    write_file(wav, make_wav(16, 2, 44100, samples));
    write_flac(flac, 16, 2, 44100, samples);
    for (const std::string& input : {wav, flac}) {
        SCOPED_TRACE(input);
        const std::string out = dir.file("out-" + std::filesystem::path(input).extension().string().substr(1));
        const std::string ats = out + "/AUDIO_TS";
        // The limit falls inside the first track, after several batches.
        const RunResult r = run_with_file_size_limit({"-o", out, "-g", input, input}, 3 << 20);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines_starting(r.err, "ERR: "),
                  (Strings{"ERR: Could not write " + ats + "/ATS_01_1.AOB: File too large",
                           "ERR: Removed the partial file set in " + ats}));
        // The run made the directories, and removed them again.
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(has_final_table(r));
    }
}

// An output directory that cannot be made ends the run at once, with the
// reason.
TEST(FailingStorage, OutputDirectoryThatCannotBeMade)
{
    TempDir dir;
    const std::string input = small_wav(dir, "a.wav");
    const std::string plain = dir.file("plain");
    write_file(plain, Bytes(10, 'x'));
    const struct {
        const char* what;
        std::string out;
        bool withgroup;
        const char* reason;
    } cases[] = {
        {"a regular file", plain, true, "Not a directory"},
        {"a regular file, no groups", plain, false, "Not a directory"},
        {"parent missing", dir.file("missing/out"), true, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Strings args = {"-o", c.out};
        if (c.withgroup)
            args.insert(args.end(), {"-g", input});
        const RunResult r = run_quorvel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "WARNING: "), Strings{});
        EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{"ERR: Could not create directory " + c.out + ": " + c.reason});
        // The inputs are probed first: nothing is made before the run is sure to write.
        EXPECT_NE(r.err.find("DVD Layout"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_EQ(read_file(plain), Bytes(10, 'x'));
}

struct FileState {
    Bytes bytes;
    int64_t mtime_ns;
    mode_t mode;
};

FileState state_of(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    return {read_file(path), int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, st.st_mode};
}

// The inputs keep their bytes, modification times and modes, whether the
// run succeeds or fails after reading them all.
TEST(Inputs, NeverModified)
{
    TempDir dir;
    const std::string wav = small_wav(dir, "a.wav", 3001);
    const std::string flac = dir.file("b.flac");
    write_flac(flac, 24, 2, 96000, test_signal(3001, 2, 24));
    const std::string raw = dir.file("c.pcm");
    write_file(raw, pcm_le(test_signal(1001, 2, 16), 16));
    const Strings inputs = {wav, flac, raw};
    // Times in the past, so that a rewrite during the run would show.
    for (const std::string& f : inputs)
        std::filesystem::last_write_time(f, std::filesystem::last_write_time(f) - std::chrono::hours(24));
    std::vector<FileState> before;
    for (const std::string& f : inputs)
        before.push_back(state_of(f));

    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing run" : "successful run");
        const std::string out = dir.file(fail ? "out-fail" : "out-ok");
        if (fail) {
            std::filesystem::create_directories(out + "/AUDIO_TS");
            std::filesystem::create_directories(out + "/AUDIO_TS/AUDIO_PP.IFO");
        }
        const RunResult r = run_quorvel({"-o", out, "-g", wav, flac, "-g", raw});
        EXPECT_EQ(r.status, fail ? 1 : 0) << r.err;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const FileState after = state_of(inputs[i]);
            EXPECT_EQ(after.bytes, before[i].bytes) << inputs[i];
            EXPECT_EQ(after.mtime_ns, before[i].mtime_ns) << inputs[i];
            EXPECT_EQ(after.mode, before[i].mode) << inputs[i];
        }
    }
}

// ---- Hostile inputs -------------------------------------------------------

struct Chunk {
    std::string tag;
    Bytes body;
    int64_t size = -1;  // the size field, when it is to lie
};

Bytes riff_wave(const std::vector<Chunk>& chunks)
{
    std::vector<Bytes> bodies;
    for (const Chunk& c : chunks)
        bodies.push_back(riff_chunk(c.tag.c_str(), c.body, c.size));
    return riff_file("RIFF", "WAVE", bodies, 0);
}

Bytes fmt16(int channels, uint32_t rate, int bits, int align)
{
    return wav_fmt_body(1, channels, rate, bits, align);
}

// 1000 frames of 16-bit stereo.
Bytes pcm()
{
    return pcm_le(test_signal(1000, 2, 16), 16);
}

// STREAMINFO is the first metadata block, behind "fLaC" and its 4-byte
// header; bits 100 to 107 of its body hold channels - 1 (3 bits) and bits
// per sample - 1 (5 bits).
void set_streaminfo_format(const std::string& path, int channels, int bits)
{
    Bytes b = read_file(path);
    uint8_t* body = &b[8];
    const int field = ((channels - 1) << 5) | (bits - 1);
    body[12] = static_cast<uint8_t>((body[12] & 0xF0) | (field >> 4));
    body[13] = static_cast<uint8_t>((body[13] & 0x0F) | ((field & 0x0F) << 4));
    write_file(path, b);
}

struct HostileCase {
    const char* what;
    const char* name;  // the input's file name
    std::function<void(const std::string& path)> make;
    int status;
    long long length;  // layout row's length; 0: refused at probing
    Strings errors;    // "ERR: " lines; "%s" stands for the file
    Strings warns;     // "WARN: " lines; a trailing '*' matches any rest
};

std::vector<HostileCase> hostile_cases()
{
    const std::string past_end = "WAV file whose \"LIST\" chunk of %u bytes runs past the end of the file, before "
                                 "any \"data\" chunk";
    auto past = [&](uint32_t size) {
        char text[256];
        std::snprintf(text, sizeof text, past_end.c_str(), size);
        return std::string("ERR: %s: ") + text;
    };
    return {
        {"chunk size past the end", "list-past-end.wav",
         [](auto p) {
             write_file(p, riff_wave({{"fmt ", fmt16(2, 44100, 16, 4)}, {"LIST", Bytes(8, 0), 100000}, {"data", pcm()}}));
         },
         1, 0, {past(100000)}, {}},
        {"chunk size at the 32-bit limit", "list-overflow.wav",
         [](auto p) {
             write_file(p, riff_wave({{"fmt ", fmt16(2, 44100, 16, 4)}, {"LIST", Bytes(8, 0), 0xFFFFFFFF},
                                      {"data", pcm()}}));
         },
         1, 0, {past(0xFFFFFFFF)}, {}},
        {"data size past the end: read to the end of the file", "data-past-end.wav",
         [](auto p) { write_file(p, riff_wave({{"fmt ", fmt16(2, 44100, 16, 4)}, {"data", pcm(), 100000}})); }, 0,
         1000, {}, {"WARN: %s: WAV \"data\" chunk states 100000 bytes, the file holds 4000; the track ends with the file"}},
        {"fmt chunk of 14 bytes", "short-fmt.wav",
         [](auto p) {
             Bytes fmt = fmt16(2, 44100, 16, 4);
             fmt.resize(14);
             write_file(p, riff_wave({{"fmt ", fmt}, {"data", pcm()}}));
         },
         1, 0, {"ERR: %s: WAV file whose \"fmt \" chunk is 14 bytes long (at least 16 expected)"}, {}},
        {"chunks that never reach data", "no-data.wav",
         [](auto p) {
             std::vector<Chunk> chunks = {{"fmt ", fmt16(2, 44100, 16, 4)}};
             for (int i = 0; i < 50; ++i)
                 chunks.push_back({"junk", Bytes(7, 1)});
             write_file(p, riff_wave(chunks));
         },
         1, 0, {"ERR: %s: WAV file without a \"data\" chunk"}, {}},
        {"block alignment unlike bits and channels", "align.wav",
         [](auto p) { write_file(p, riff_wave({{"fmt ", fmt16(2, 44100, 16, 6)}, {"data", pcm()}})); }, 1, 0,
         {"ERR: %s: WAV file whose block alignment 6 does not fit 16-bit samples in 2 channels"}, {}},
        {"FLAC cut inside a frame: the decoder's error, then the damage", "cut.flac",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(20000, 2, 16));
             Bytes b = read_file(p);
             b.resize(b.size() * 3 / 5);
             write_file(p, b);
         },
         1, -1,
         {"ERR: FLAC error callback called.",
          "ERR: %s is damaged: its audio does not match the MD5 signature in its header"},
         {"WARN: %s: FLAC header states 20000 samples, the stream holds *"}},
        {"FLAC whose STREAMINFO says 24 bits, frames 16", "claims24.flac",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(5000, 2, 16));
             set_streaminfo_format(p, 2, 24);
         },
         1, 0,
         {"ERR: %s: FLAC file whose frame at sample 0 is 2-channel 16-bit 44100 Hz audio, unlike its STREAMINFO "
          "(2-channel 24-bit 44100 Hz)"},
         {}},
        // The first fuzz finding: frames twice the size STREAMINFO makes them.
        {"FLAC whose STREAMINFO says mono, frames stereo", "claims-mono.flac",
         [](auto p) {
             write_flac(p, 24, 2, 176400, test_signal(1152, 2, 24), false, 1152);
             set_streaminfo_format(p, 1, 24);
         },
         1, 0,
         {"ERR: %s: FLAC file whose frame at sample 0 is 2-channel 24-bit 176400 Hz audio, unlike its STREAMINFO "
          "(1-channel 24-bit 176400 Hz)"},
         {}},
        {"directory", "a-directory.wav", [](auto p) { std::filesystem::create_directory(p); }, 1, 0,
         {"ERR: %s: a folder without audio files"}, {}},
        {"FIFO", "a-fifo.wav", [](auto p) { mkfifo(p.c_str(), 0666); }, 1, 0,
         {"ERR: %s: a FIFO, not a regular file; give a WAV, FLAC or headerless PCM file"}, {}},
        {"spaces, quotes and non-ASCII in the name", "a b 'c' \"d\" \xC3\xA9\xFF.wav",
         [](auto p) { write_file(p, make_wav(24, 1, 48000, test_signal(1001, 1, 24))); }, 0, 1001, {},
         {"WARN: Padding track with 1 sample: %s"}},
        {"the same in a FLAC name", "\xE2\x99\xAA \"x\" 'y'.flac",
         [](auto p) { write_flac(p, 16, 1, 88200, test_signal(999, 1, 16)); }, 0, 999, {}, {}},
    };
}

TEST(HostileInputs, OneClearLineOrAWarnedRun)
{
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file(c.name);
        c.make(file);
        const std::string out = dir.file("out");
        const RunResult r = run_quorvel({"-o", out, "-g", file});
        EXPECT_EQ(r.status, c.status) << r.err;
        Strings errors;
        for (const std::string& e : c.errors)
            errors.push_back(with_file(e, file));
        // An error while writing leaves no set behind.
        const bool written_and_failed = c.length != 0 && c.status != 0;
        if (written_and_failed)
            errors.push_back("ERR: Removed the partial file set in " + out + "/AUDIO_TS");
        EXPECT_EQ(lines_starting(r.err, "ERR: "), errors) << r.err;
        const Strings warns = lines_starting(r.err, "WARN: ");
        ASSERT_EQ(warns.size(), c.warns.size()) << r.err;
        for (size_t i = 0; i < warns.size(); ++i)
            EXPECT_TRUE(line_matches(warns[i], with_file(c.warns[i], file))) << warns[i];
        const Strings rows = lines_starting(r.err, "    1     01  ");
        const bool aob = std::filesystem::exists(out + "/AUDIO_TS/ATS_01_1.AOB");
        if (c.length == 0) {
            EXPECT_TRUE(rows.empty()) << r.err;
            EXPECT_FALSE(aob) << "refused at probing, before any audio object";
            continue;
        }
        ASSERT_FALSE(rows.empty()) << r.err;
        EXPECT_NE(rows[0].find(file), std::string::npos) << rows[0];
        if (c.length > 0) {
            EXPECT_NE(rows[0].find(" " + std::to_string(c.length) + "   "), std::string::npos) << rows[0];
        }
        EXPECT_EQ(aob, !written_and_failed);
        EXPECT_EQ(has_final_table(r), !written_and_failed);
    }
}

// Byte offsets at which the audio frames of a FLAC file start, and its end.
std::vector<uint64_t> flac_frame_offsets(const std::string& path)
{
    struct Walk {
        std::vector<uint64_t> ends;
    } walk;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    auto on_frame = [](const FLAC__StreamDecoder* dec, const FLAC__Frame*, const FLAC__int32* const[],
                       void* data) {
        uint64_t end = 0;
        FLAC__stream_decoder_get_decode_position(dec, &end);
        static_cast<Walk*>(data)->ends.push_back(end);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto on_error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    EXPECT_EQ(FLAC__stream_decoder_init_file(d, path.c_str(), on_frame, nullptr, on_error, &walk),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    FLAC__stream_decoder_process_until_end_of_metadata(d);
    uint64_t first = 0;
    FLAC__stream_decoder_get_decode_position(d, &first);
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    walk.ends.insert(walk.ends.begin(), first);
    return walk.ends;
}

// A stream whose middle frame alone is mono: probing (the first and the last
// frame) cannot see it, reading stops at it. The audio object then holds
// only what was read before, and nothing is written after it.
TEST(HostileInputs, FrameUnlikeTheStreamFoundWhileReading)
{
    TempDir dir;
    const std::string file = dir.file("spliced.flac");
    const std::string mono = dir.file("mono.flac");
    write_flac(file, 16, 2, 44100, test_signal(3 * 1024, 2, 16), false, 1024);
    write_flac(mono, 16, 1, 44100, test_signal(3 * 1024, 1, 16), false, 1024);
    const std::vector<uint64_t> s = flac_frame_offsets(file), m = flac_frame_offsets(mono);
    ASSERT_EQ(s.size(), 4u);
    ASSERT_EQ(m.size(), 4u);
    const Bytes sb = read_file(file), mb = read_file(mono);
    Bytes spliced(sb.begin(), sb.begin() + long(s[1]));
    spliced.insert(spliced.end(), mb.begin() + long(m[1]), mb.begin() + long(m[2]));  // frame 1, numbered 1
    spliced.insert(spliced.end(), sb.begin() + long(s[2]), sb.end());
    write_file(file, spliced);

    const std::string out = dir.file("out");
    const RunResult r = run_quorvel({"-o", out, "-g", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("    1     01   44100   16   2         3072   " + file), std::string::npos) << r.err;
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              (Strings{"ERR: " + file + ": FLAC file whose frame at sample 1024 is 1-channel 16-bit 44100 Hz audio, "
                      "unlike its STREAMINFO (2-channel 16-bit 44100 Hz)",
                      "ERR: Removed the partial file set in " + out + "/AUDIO_TS"}));
    EXPECT_FALSE(has_final_table(r));
    EXPECT_FALSE(file_exists(out + "/AUDIO_TS/ATS_01_1.AOB"));
    EXPECT_FALSE(file_exists(out + "/AUDIO_TS/ATS_01_0.IFO"));
}

// A FLAC file without the frames [from, to) (frame numbers), and with the
// STREAMINFO MD5 cleared when `md5` is false.
void cut_frames(const std::string& path, size_t from, size_t to, bool md5 = true)
{
    const std::vector<uint64_t> at = flac_frame_offsets(path);
    ASSERT_LT(to, at.size());
    Bytes b = read_file(path);
    b.erase(b.begin() + long(at[from]), b.begin() + long(at[to]));
    if (!md5)
        std::fill(b.begin() + 26, b.begin() + 42, 0);  // after "fLaC", the block header and 18 bytes
    write_file(path, b);
}

// Damaged FLAC streams that probing accepts (their first and last frames are
// whole, and STREAMINFO states their length): the damage is found while
// reading and ends the run with a line naming the file, however small the
// file or large the gap. A stream without an MD5 is read unchecked.
TEST(DamagedFlac, FoundWhileReading)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* error;  // the first "ERR: " line; null: authored without one
    } cases[] = {
        {"one frame cut out",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(20000, 2, 16), false, 4096);
             cut_frames(p, 2, 3);
         },
         "ERR: %s is damaged: audio is missing from sample frame 8192 on"},
        {"fifty frames cut out",
         [](auto p) {
             write_flac(p, 24, 2, 96000, test_signal(60 * 1024, 2, 24), false, 1024);
             cut_frames(p, 3, 53);
         },
         "ERR: %s is damaged: audio is missing from sample frame 3072 on"},
        {"a small file of its first and last frame",
         [](auto p) {
             write_flac(p, 16, 1, 44100, std::vector<int32_t>(20 * 16, 7), false, 16);
             cut_frames(p, 1, 19);
             ASSERT_LT(file_size(p), 200);
         },
         "ERR: %s is damaged: audio is missing from sample frame 16 on"},
        {"a frame cut out, no MD5",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(20000, 2, 16), false, 4096);
             cut_frames(p, 1, 2, false);
         },
         "ERR: %s is damaged: audio is missing from sample frame 4096 on"},
        {"an MD5 unlike the audio",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(20000, 2, 16));
             Bytes b = read_file(p);
             b[30] ^= 0x01;
             write_file(p, b);
         },
         "ERR: %s is damaged: its audio does not match the MD5 signature in its header"},
        {"no MD5, whole",
         [](auto p) {
             write_flac(p, 16, 2, 44100, test_signal(20000, 2, 16));
             Bytes b = read_file(p);
             std::fill(b.begin() + 26, b.begin() + 42, 0);
             write_file(p, b);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file("damaged.flac");
        c.make(file);
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", file});
        const Strings errors = lines_starting(r.err, "ERR: ");
        if (!c.error) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(errors, Strings{}) << r.err;
            EXPECT_EQ(lines_starting(r.err, "WARN: "), Strings{}) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_FALSE(errors.empty()) << r.err;
        EXPECT_EQ(errors[0], with_file(c.error, file)) << r.err;
        EXPECT_FALSE(has_final_table(r));
        EXPECT_FALSE(file_exists(dir.file("out") + "/AUDIO_TS/ATS_01_0.IFO"));
    }
}

// ---- Limits ------------------------------------------------------------------

// Lengths are 32-bit counts of 90 kHz ticks. WAV headers state the lengths
// (sparse files: nothing but the header is read before the refusal), and
// nothing of the set is written.
TEST(Limits, LengthsBeyond32BitTicks)
{
    TempDir dir;
    auto sparse_wav = [&](const std::string& name, uint32_t data_bytes) {
        const std::string path = dir.file(name);
        write_file(path, make_wav_raw(16, 1, 44100, data_bytes, {}));
        std::filesystem::resize_file(path, 44 + uint64_t{data_bytes});
        return path;
    };
    // 2147483640 frames at 44.1 kHz: 4382619673 ticks.
    const std::string longest = sparse_wav("long.wav", 0xFFFFFFF0);
    // 1500000000 frames: 3061224489 ticks, twice over in one title.
    const std::string half = sparse_wav("half.wav", 3000000000u);
    const struct {
        Strings files;
        std::string error;
    } cases[] = {
        {{longest},
         "ERR: " + longest + ": WAV file of 2147483640 sample frames at 44100 Hz, 4382619673 90 kHz ticks long; a "
                             "track can last at most 4294967295 ticks (13 h 15 min 21 s)"},
        {{half, half},
         "ERR: Title 1 of group 1 is too long: its tracks last 6122448978 90 kHz ticks, a title at most 4294967295 "
         "(13 h 15 min 21 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string out = dir.file("out");
        Strings args = {"-o", out, "-g"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = run_quorvel(args);
        EXPECT_EQ(r.status, 1) << r.err;
        const Strings errors = lines_starting(r.err, "ERR: ");
        ASSERT_FALSE(errors.empty()) << r.err;
        EXPECT_EQ(errors[0], c.error);
        EXPECT_FALSE(file_exists(out + "/AUDIO_TS/ATS_01_1.AOB"));
    }
}

// Every limit at its last accepted value in one disc (read back by
// quorvel-verify, as every authored disc of these tests): 9 groups, 99 tracks in
// a group, 8 formats in a group, a title table of 4088 bytes (99 tracks in
// 38 titles), 146 titles and 314 tracks on the disc. The first refused value
// of each is a case of the command-line and navigation tests.
TEST(Limits, LastAcceptedValuesTogether)
{
    TempDir dir;
    Strings files;
    const int rates[] = {44100, 48000};
    for (int i = 0; i < 8; ++i) {
        const int bits = i % 2 ? 24 : 16, channels = (i / 2) % 2 + 1, rate = rates[i / 4];
        files.push_back(dir.file("f" + std::to_string(i) + ".wav"));
        write_file(files.back(), make_wav(bits, channels, rate, test_signal(2400, channels, bits, uint32_t(i + 1))));
    }
    // n tracks of formats 0 and 1 alternating for the first `titles`, then
    // the last format repeated: exactly `titles` titles.
    auto group = [&](int n, int titles) {
        Strings g = {"-g"};
        int last = 0;
        for (int t = 0; t < n; ++t) {
            last = t < titles ? t % 2 : last;
            g.push_back(files[size_t(last)]);
        }
        return g;
    };
    Strings args = {"-o", dir.file("out")};
    auto add = [&](const Strings& g) { args.insert(args.end(), g.begin(), g.end()); };
    add(group(99, 38));
    add({"-g", files[0], files[1], files[2], files[3], files[4], files[5], files[6], files[7]});
    add(group(99, 38));
    add(group(57, 57));
    add(group(47, 1));
    for (int g = 0; g < 4; ++g)
        add(group(1, 1));
    // 38 + 8 + 38 + 57 + 1 + 4 = 146 titles; 99 + 8 + 99 + 57 + 47 + 4 = 314 tracks

    const RunResult r = run_quorvel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{});
    size_t rows = 0;
    for (int g = 1; g <= 9; ++g)
        rows += lines_starting(r.err, "    " + std::to_string(g) + "     ").size();
    EXPECT_EQ(rows, 2u * 314u) << "a layout row and a final row for every track";
    EXPECT_TRUE(file_exists(dir.file("out/AUDIO_TS/ATS_09_0.IFO")));
}

}  // namespace
