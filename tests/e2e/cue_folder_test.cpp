// Whole-disc rips with cue sheets, FLAC files with their own cue sheet, and
// rip folders named as groups: each track's length worked out by hand from
// the indexes, and the tracks as extracted from the disc, joined, are the
// rip's audio exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Braces group the whole command, so the redirection covers each part of a chain or pipeline and
// not just the last one. True means exit status 0. For a pipeline the shell reports the last
// command's status, and for an && chain the first failure. Callers put paths in single quotes, so
// a path must not hold one itself.
bool sh(const std::string& command)
{
    return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// Builds the layout line expected for a track of group 1 with two channels; both of those are
// fixed in the format. For example row(1, 44100, 16, 88200, f) gives "    1     01   44100   16
// 2        88200   " and then f. The spacing must match the program's table exactly, because whole
// lines are compared.
std::string row(int track, int rate, int bits, long long length, const std::string& file)
{
    // With the values used here the formatted part is 45 characters. The file name is appended
    // outside the buffer, so a long temporary path cannot be cut off.
    char text[96];
    std::snprintf(text, sizeof text, "    1     %02d  %6d   %02d   2   %10lld   ", track, rate, bits, length);
    return text + file;
}

// The layout rows of group 1.
Strings rows_of(const RunResult& r)
{
    Strings rows;
    // The ten-character prefix, two track digits and two spaces put the six-wide rate column at
    // indexes 14 to 19. A rate of four digits or more therefore has a digit at index 16, and lines
    // that are blank there are dropped. The size test keeps the index in range.
    for (const std::string& line : lines_starting(r.err, "    1     "))
        if (line.size() > 16 && line[16] != ' ')
            rows.push_back(line);
    return rows;
}

// The samples of a file as sox reads them.
Bytes samples(const std::string& file, int bits, const std::string& work)
{
    // Each call overwrites the same scratch file, so the bytes are read into memory before
    // returning and earlier results stay valid.
    const std::string raw = work + "/samples.raw";
    // Signed little-endian samples without a header can be joined and compared byte for byte,
    // whatever container they came from. If sox fails, the result is empty.
    if (!sh("sox '" + file + "' -t raw -e signed -b " + std::to_string(bits) + " -L '" + raw + "'"))
        return {};
    return read_file(raw);
}

// The disc's tracks, extracted and joined.
Bytes extracted_and_joined(const std::string& disc, int ntracks, int bits, const TempDir& dir)
{
    const std::string x = dir.file("extracted");
    // Tracks left by an earlier extraction into the same directory would otherwise be read as if
    // this disc had produced them.
    sh("rm -rf '" + x + "'");
    if (run_quorvel({disc, "--extract", x}, "quorvel-verify").status != 0)
        return {};
    Bytes all;
    // Extracted files are numbered from 1 within group 1, as in g1_t01.wav. Only ntracks files are
    // read, so a surplus track does not show here; the tests check the number of tracks through
    // rows_of(). A file that sox cannot read adds nothing, which leaves the joined audio too
    // short.
    for (int t = 1; t <= ntracks; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "/g1_t%02d.wav", t);
        const Bytes b = samples(x + name, bits, dir.path);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

const char* ALBUM_CUE = "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"album.wav\" WAVE\n"
                        "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
                        "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    PREGAP 00:02:00\n    INDEX 01 00:04:37\n";

// A 6 s rip, 264600 frames: track 1 up to 2 s (88200, with track 2's
// pregap from 1 s 50 frames), track 2 from there to 4 s 37 frames
// (4 * 44100 + 37 * 588 = 198156), track 3 the rest.
const std::vector<long long> ALBUM_TRACKS = {88200, 198156 - 88200, 264600 - 198156};

TEST(CueSheetInput, OneFileInEveryFormatIsCutAtItsIndexes)
{
    // Every suffix starts from the same generated WAV. For .wav itself the command "true" does
    // nothing and just completes the && chain.
    const struct {
        const char* suffix;
        const char* make;  // from album.wav
    } sources[] = {
        {".wav", "true"},
        {".flac", "flac -s -f album.wav"},
        {".wv", "wavpack -q -y album.wav"},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.suffix);
        TempDir dir;
        const std::string wav = dir.file("album.wav");
        ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -n -r 44100 -b 16 -c 2 album.wav synth 6 sine 300-900 && " +
                       s.make));
        const std::string audio = dir.file(std::string("album") + s.suffix);
        std::string cue = ALBUM_CUE;
        // The 9 is the length of "album.wav". The search is case-sensitive, so the title "Album"
        // is not hit and the FILE line is the one changed.
        cue.replace(cue.find("album.wav"), 9, std::string("album") + s.suffix);
        write_file(dir.file("album.cue"), Bytes(cue.begin(), cue.end()));
        // The reference samples must be taken before the WAV is removed below. With the WAV gone,
        // the audio can come only from the compressed file.
        const Bytes source = samples(wav, 16, dir.path);
        if (std::string(s.suffix) != ".wav")
            sh("rm '" + wav + "'");
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", dir.file("album.cue")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Track 2 starts at its INDEX 01, not at its INDEX 00. Cutting at the pregap, 1 s 50
        // frames, would give track 1 a length of 44100 + 50 * 588 = 73500 instead of 88200.
        EXPECT_EQ(rows_of(r), (Strings{row(1, 44100, 16, ALBUM_TRACKS[0], audio),
                                       row(2, 44100, 16, ALBUM_TRACKS[1], audio),
                                       row(3, 44100, 16, ALBUM_TRACKS[2], audio)}));
        EXPECT_EQ(lines_starting(r.err, "INFO: " + dir.file("album.cue")),
                  Strings{"INFO: " + dir.file("album.cue") +
                          ": PREGAP and POSTGAP add no audio: the tracks hold their files' audio only"});
        // The lengths alone would not show a cut in the wrong place. Here all 264600 * 4 = 1058400
        // bytes must match in order, so a gap, an overlap or added silence between tracks fails.
        EXPECT_TRUE(extracted_and_joined(dir.file("out"), 3, 16, dir) == source);
    }
}

TEST(CueSheetInput, TwoFilesWithAPregapInTheFirst)
{
    TempDir dir;
    // The 4 s source is 384000 frames, and trim's "s" suffix counts in samples. a.wav gets the
    // first 192000 frames and b.flac the rest, so the two joined are all.wav again.
    ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -n -r 96000 -b 24 -c 2 all.wav synth 4 sine 300-900 && "
                   "sox all.wav a.wav trim 0s 192000s && sox all.wav b.flac trim 192000s"));
    // Track 2's pregap lies in a.wav: track 1 runs to the end of a.wav.
    // At 96 kHz a CD frame is 1280 sample frames.
    const std::string cue = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:01:30\nFILE \"b.flac\" WAVE\n    INDEX 01 00:00:00\n"
                            "  TRACK 03 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:01:10\n";
    write_file(dir.file("rip.cue"), Bytes(cue.begin(), cue.end()));
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", dir.file("rip.cue")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Track 2's INDEX 00 at 00:01:30 is frame 134400 of a.wav, yet the remaining audio of that
    // file stays with track 1. Track 3 starts at 00:01:10 in b.flac, frame 96000 + 12800 = 108800,
    // which leaves it 83200. The three lengths add up to 384000.
    EXPECT_EQ(rows_of(r), (Strings{row(1, 96000, 24, 192000, dir.file("a.wav")),
                                   row(2, 96000, 24, 96000 + 10 * 1280, dir.file("b.flac")),
                                   row(3, 96000, 24, 192000 - 96000 - 10 * 1280, dir.file("b.flac"))}));
    EXPECT_TRUE(extracted_and_joined(dir.file("out"), 3, 24, dir) == samples(dir.file("all.wav"), 24, dir.path));
}

TEST(CueSheetInput, AudioBeforeTrackOneIsAHiddenTrackUnlessSilent)
{
    const std::string cue = "FILE \"rip.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
    // The sheet is the same in both rounds; only the content of the first second differs, so the
    // choice has to come from the samples and not from the indexes.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "hidden track");
        TempDir dir;
        // No dither: the silence stays all zero.
        ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -D -n -r 44100 -b 16 -c 2 lead.wav " +
                       (silent ? "trim 0 1" : "synth 1 sine 200") +
                       " && sox -D -n -r 44100 -b 16 -c 2 rest.wav synth 2 sine 500 && sox -D lead.wav rest.wav rip.wav"));
        write_file(dir.file("rip.cue"), Bytes(cue.begin(), cue.end()));
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", dir.file("rip.cue")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string rip = dir.file("rip.wav");
        const Strings hidden = {"INFO: " + dir.file("rip.cue") +
                                ": the audio before track 01's INDEX 01 (00:01:00) is not silent: it becomes a track "
                                "of its own"};
        // The notice belongs to the hidden track alone. With a silent lead no INFO line about the
        // sheet may appear.
        EXPECT_EQ(lines_starting(r.err, "INFO: " + dir.file("rip.cue")), silent ? Strings{} : hidden);
        // A silent first second is kept at the head of track 1, which then has 44100 + 44100 =
        // 88200 frames. Audible sound gets 44100 frames of its own as track 1, and the sheet's
        // tracks 01 and 02 move to 2 and 3. Either way the whole 3 s rip ends up on the disc.
        const Strings rows = silent ? Strings{row(1, 44100, 16, 88200, rip), row(2, 44100, 16, 44100, rip)}
                                    : Strings{row(1, 44100, 16, 44100, rip), row(2, 44100, 16, 44100, rip),
                                              row(3, 44100, 16, 44100, rip)};
        EXPECT_EQ(rows_of(r), rows);
        EXPECT_TRUE(extracted_and_joined(dir.file("out"), silent ? 2 : 3, 16, dir) == samples(rip, 16, dir.path));
    }
}

// A mixed-mode CD image: its data track's bytes are no audio and are left
// out; the image's audio is headerless PCM (with its warning).
TEST(CueSheetInput, DataTracksAreLeftOut)
{
    TempDir dir;
    // A 2352-byte sector lasts one CD frame, 588 stereo 16-bit sample frames. The 352800 random
    // bytes are 150 sectors, exactly 2 s, so the audio starts where track 02 has its INDEX 01.
    ASSERT_TRUE(sh("cd '" + dir.path + "' && head -c 352800 /dev/urandom > data.raw && "
                   "sox -n -r 44100 -b 16 -c 2 -t raw audio.raw synth 3 sine 440 && cat data.raw audio.raw > disc.bin"));
    // INDEX 00 at 00:01:74 is sector 149, the last one of the random data. If the pregap were
    // taken as audio, those bytes would show up in the comparison below.
    const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:01:74\n    INDEX 01 00:02:00\n"
                            "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n";
    write_file(dir.file("disc.cue"), Bytes(cue.begin(), cue.end()));
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", dir.file("disc.cue")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bin = dir.file("disc.bin");
    // Disc tracks are numbered afresh from 1: the sheet's track 02 runs from 2 s to 4 s, and its
    // track 03 takes the last second of the 5 s image.
    EXPECT_EQ(rows_of(r), (Strings{row(1, 44100, 16, 88200, bin), row(2, 44100, 16, 44100, bin)}));
    // This file is already headerless samples, so it is read directly instead of through
    // samples().
    Bytes audio = read_file(dir.file("audio.raw"));
    const Bytes extracted = extracted_and_joined(dir.file("out"), 2, 16, dir);
    EXPECT_TRUE(extracted == audio);
}

TEST(CueSheetInput, FlacWithItsOwnCueSheet)
{
    // flac's --cuesheet writes a CUESHEET block (in samples, with a
    // lead-out); metaflac stores a cue sheet's text as a CUESHEET tag.
    const struct {
        const char* what;
        const char* make;
        const char* from;
    } cases[] = {
        {"block", "flac -s -f --cuesheet=album.cue album.wav -o album.flac", "its CUESHEET block"},
        {"tag", "flac -s -f album.wav -o album.flac && metaflac --set-tag-from-file=CUESHEET=album.cue album.flac",
         "its CUESHEET tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The sheet is a C string, so its end is found from its length; the terminating zero is
        // not written.
        write_file(dir.file("album.cue"), Bytes(ALBUM_CUE, ALBUM_CUE + std::string(ALBUM_CUE).size()));
        // Renaming the sheet to album.txt leaves the copy inside the FLAC as the source of the
        // tracks. The WAV stays in place as the reference for the final comparison.
        ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -n -r 44100 -b 16 -c 2 album.wav synth 6 sine 300-900 && " +
                       c.make + " && mv album.cue album.txt"));
        const std::string flac = dir.file("album.flac");
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", flac});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.err, "INFO: " + flac),
                  Strings{"INFO: " + flac + ": 3 tracks, as " + c.from + " has them"});
        EXPECT_EQ(rows_of(r), (Strings{row(1, 44100, 16, ALBUM_TRACKS[0], flac), row(2, 44100, 16, ALBUM_TRACKS[1], flac),
                                       row(3, 44100, 16, ALBUM_TRACKS[2], flac)}));
        EXPECT_TRUE(extracted_and_joined(dir.file("out"), 3, 16, dir) == samples(dir.file("album.wav"), 16, dir.path));
    }
}

// Each case makes one edit to a good sheet and expects one error that gives the line number. The
// audio is made once, and the sheet is rewritten for every case.
TEST(CueSheetInput, BadSheetsAreRefusedNamingTheLine)
{
    TempDir dir;
    ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -n -r 44100 -b 16 -c 2 album.wav synth 6 sine 300"));
    const std::string cue = dir.file("album.cue");
    // The audio is 6 s long, so an index at 00:06:00 falls exactly on its end and counts as past
    // it: the track would hold nothing. Frames run from 0 to 74, which makes 00:04:75 invalid. A
    // missing INDEX 01 is reported at the TRACK line, since there is no index line to point to.
    const struct {
        const char* from;
        const char* to;
        std::string error;
    } cases[] = {
        {"00:04:37", "00:06:00", "line 14: INDEX 01 at 00:06:00 lies past the end of the audio of " +
                                     dir.file("album.wav") + " (00:06:00)"},
        {"album.wav", "gone.wav", "line 3: FILE \"gone.wav\" not found"},
        {"00:04:37", "00:04:75", "line 14: the frames of 00:04:75 are above 74 (a second has 75)"},
        {"    INDEX 01 00:02:00\n", "", "line 7: TRACK 02 has no INDEX 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string text = ALBUM_CUE;
        // Each searched piece must occur in ALBUM_CUE. If one did not, find would return npos and
        // replace would throw, so a changed sheet cannot pass unnoticed. Only the first match is
        // replaced.
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        write_file(cue, Bytes(text.begin(), text.end()));
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", cue});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), Strings{"ERR: " + cue + ": " + c.error}) << r.err;
    }
}

// `-g rip/*` names the rip's FLAC file by itself and through its cue sheet.
TEST(CueSheetInput, AFileNamedTwiceIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(sh("cd '" + dir.path + "' && sox -n -r 44100 -b 16 -c 2 album.flac synth 6 sine 300"));
    std::string cue = ALBUM_CUE;
    cue.replace(cue.find("album.wav"), 9, "album.flac");
    write_file(dir.file("album.cue"), Bytes(cue.begin(), cue.end()));
    // The sheet and the file are given in the order a sorted wildcard would produce. Taking both
    // would put the same audio in the group twice.
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", dir.file("album.cue"), dir.file("album.flac")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              Strings{"ERR: " + dir.file("album.flac") + ": named by itself and cut into tracks by a cue sheet in the "
                                                         "same group; name the cue sheet or the file, not both"});
}

// ---- folders -----------------------------------------------------------------

TEST(FolderInput, AlbumOrderSidecarsSkippedCoverTaken)
{
    TempDir dir;
    const std::string album = dir.file("album");
    // Names in natural order: 2 before 10. A JPEG cover, a rip log, a
    // checksum file, a hidden file and a resource fork beside them.
    ASSERT_TRUE(sh("mkdir '" + album + "' && cd '" + album + "' && "
                   "for n in 1 2 10; do sox -n -r 48000 -b 24 -c 2 \"$n - song.flac\" synth ${n}0000s sine 440; done && "
                   "ffmpeg -v error -f lavfi -i color=red:s=64x64 -frames:v 1 Cover.JPG && "
                   "echo 'Exact Audio Copy' > rip.log && echo 'abc *1 - song.flac' > album.md5 && "
                   "echo x > .hidden && cp '1 - song.flac' '._1 - song.flac'"));
    const RunResult r = run_quorvel({"--video-zone", "-o", dir.file("out"), "-g", album});
    ASSERT_EQ(r.status, 0) << r.err;
    // The number in each name also sets its length, 10000, 20000 or 100000 frames, so a wrong
    // order shows in the lengths too. Plain text order would put 10 before 2.
    EXPECT_EQ(rows_of(r), (Strings{row(1, 48000, 24, 10000, album + "/1 - song.flac"),
                                   row(2, 48000, 24, 20000, album + "/2 - song.flac"),
                                   row(3, 48000, 24, 100000, album + "/10 - song.flac")}));
    // The "._" file is a copy of a real FLAC, so it has to be skipped by its name, not its
    // content. The list ignores case, with album.md5 before Cover.JPG. The picture is listed as
    // not audio and still used as the cover, and both lines share the folder's path as prefix.
    EXPECT_EQ(lines_starting(r.err, "INFO: " + album),
              (Strings{"INFO: " + album + ": skipping what is not audio: ._1 - song.flac, .hidden, album.md5, "
                                          "Cover.JPG, rip.log",
                       "INFO: " + album + "/Cover.JPG: the video zone's cover picture"}));
}

TEST(FolderInput, TrackNumberTagsOrderTheFiles)
{
    TempDir dir;
    const std::string album = dir.file("tagged");
    // Names and tags disagree on purpose: a.flac is tagged 2 with 4410 frames and b.flac is tagged
    // 1 with 8820. Sorting by name would reverse the expected rows.
    ASSERT_TRUE(sh("mkdir '" + album + "' && cd '" + album + "' && "
                   "sox -n -r 44100 -b 16 -c 2 -t wav - synth 0.1 sine 440 | flac -s -T TRACKNUMBER=2 - -o a.flac && "
                   "sox -n -r 44100 -b 16 -c 2 -t wav - synth 0.2 sine 440 | flac -s -T TRACKNUMBER=1 - -o b.flac"));
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", album});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(r), (Strings{row(1, 44100, 16, 8820, album + "/b.flac"), row(2, 44100, 16, 4410, album + "/a.flac")}));
}

TEST(FolderInput, ItsOneCueSheetStandsForItsAudio)
{
    TempDir dir;
    const std::string album = dir.file("rip");
    // Once flac has deleted its input, album.wav no longer exists, and the sheet's FILE name has
    // to be resolved to album.flac beside it.
    ASSERT_TRUE(sh("mkdir '" + album + "' && cd '" + album + "' && sox -n -r 44100 -b 16 -c 2 album.wav synth 6 sine 300 && "
                   "flac -s --delete-input-file album.wav"));
    // The sheet names the WAV the ripper wrote; the rip holds its FLAC.
    write_file(album + "/album.cue", Bytes(ALBUM_CUE, ALBUM_CUE + std::string(ALBUM_CUE).size()));
    const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", album});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string flac = album + "/album.flac";
    // Three rows and no more: the FLAC is cut by the sheet and is not added again as a
    // 264600-frame track of its own.
    EXPECT_EQ(rows_of(r), (Strings{row(1, 44100, 16, ALBUM_TRACKS[0], flac), row(2, 44100, 16, ALBUM_TRACKS[1], flac),
                                   row(3, 44100, 16, ALBUM_TRACKS[2], flac)}));
}

TEST(FolderInput, SubfoldersAndLossyFilesAreRefused)
{
    TempDir dir;
    const std::string box = dir.file("box");
    // The folder has a usable audio file next to its subfolders and is refused all the same, so
    // bonus.wav is not quietly authored without the rest.
    ASSERT_TRUE(sh("mkdir -p '" + box + "/CD1' '" + box + "/CD2' && sox -n -r 44100 -b 16 -c 2 '" + box +
                   "/bonus.wav' synth 0.1 sine 440"));
    RunResult r = run_quorvel({"-o", dir.file("out"), "-g", box});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              Strings{"ERR: " + box + ": holds the folders CD1, CD2; give each folder as a group of its own (-g " +
                      box + "/CD1 ...)"});
    const std::string mixed = dir.file("mixed");
    // Unlike a log or a checksum file, a lossy file is not skipped as a sidecar. It ends the run
    // even with a good WAV beside it, so a track cannot go missing unnoticed.
    ASSERT_TRUE(sh("mkdir '" + mixed + "' && cd '" + mixed + "' && sox -n -r 44100 -b 16 -c 2 a.wav synth 1 sine 440 && "
                   "ffmpeg -v error -i a.wav -c:a libmp3lame b.mp3"));
    r = run_quorvel({"-o", dir.file("out"), "-g", mixed});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERR: "),
              Strings{"ERR: " + mixed +
                      "/b.mp3: MP3 is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source"});
}

// ---- album tags --------------------------------------------------------------

TEST(AlbumTags, TheSummaryNamesEachGroupsAlbumAndArtist)
{
    // Each group's album from a cue sheet's top-level TITLE and PERFORMER, or
    // the files' own tags in the formats that carry them; none where the
    // tracks name different albums or none at all.
    const std::string s01 = "sox -n -r 44100 -b 16 -c 2 -t wav - synth 0.5 sine 440 | ";
    // An ALBUMARTIST outranks differing ARTIST tags, even when just one of the files has it, and
    // the case of tag names does not matter. Without it, differing artists drop the artist but
    // keep the album, while differing albums leave no name at all.
    const struct {
        const char* name;
        std::string make;  // in the group's folder
        // The text between "Group 1: " and the last comma of the summary line. The bytes E2 80 94
        // are the UTF-8 em dash between album and artist.
        std::string expect;
    } cases[] = {
        {"cue", "sox -n -r 44100 -b 16 -c 2 album.wav synth 6 sine 300", "Album \xE2\x80\x94 Band: 1 title, 3 tracks"},
        {"flac album artist",
         s01 + "flac -s -T ALBUM=Songs -T ARTIST=A -T 'ALBUMARTIST=The Band' - -o 1.flac && " + s01 +
             "flac -s -T album=Songs -T ARTIST=B - -o 2.flac",
         "Songs \xE2\x80\x94 The Band: 1 title, 2 tracks"},
        {"alac and wav",
         s01 + "ffmpeg -v error -i - -c:a alac -metadata album='Caf\xC3\xA9' -metadata artist=Solo 1.m4a && " + s01 +
             "ffmpeg -v error -i - -metadata album='Caf\xC3\xA9' -metadata artist=Solo 2.wav",
         "Caf\xC3\xA9 \xE2\x80\x94 Solo: 1 title, 2 tracks"},
        {"wav info",
         s01 + "ffmpeg -v error -i - -metadata album=Live -metadata artist=Duo 1.wav && " + s01 +
             "ffmpeg -v error -i - -metadata album=Live -metadata artist=Duo 2.wav",
         "Live \xE2\x80\x94 Duo: 1 title, 2 tracks"},
        {"album without one artist",
         s01 + "flac -s -T ALBUM=Mix -T ARTIST=A - -o 1.flac && " + s01 + "flac -s -T ALBUM=Mix -T ARTIST=B - -o 2.flac",
         "Mix: 1 title, 2 tracks"},
        {"two albums",
         s01 + "flac -s -T ALBUM=One - -o 1.flac && " + s01 + "flac -s -T ALBUM=Two - -o 2.flac", "1 title, 2 tracks"},
        {"no tags", s01 + "flac -s - -o 1.flac && " + s01 + "flac -s - -o 2.flac", "1 title, 2 tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string album = dir.file("album");
        ASSERT_TRUE(sh("mkdir '" + album + "' && cd '" + album + "' && " + c.make));
        // The sheet names album.wav, which no other case creates.
        if (std::string(c.name) == "cue")
            write_file(album + "/album.cue", Bytes(ALBUM_CUE, ALBUM_CUE + std::string(ALBUM_CUE).size()));
        const RunResult r = run_quorvel({"-o", dir.file("out"), "-g", album});
        ASSERT_EQ(r.status, 0) << r.err;
        const Strings summary = lines_starting(r.err, "Group 1: ");
        // This has to stop the test on failure, because the next statement indexes the first line.
        ASSERT_EQ(summary.size(), 1u) << r.err;
        // The search runs from the end because the expected text has a comma of its own, as in "1
        // title, 3 tracks". What follows the last comma is left out of the comparison.
        EXPECT_EQ(summary[0].substr(0, summary[0].rfind(", ")), "Group 1: " + c.expect);
    }
}

}  // namespace
