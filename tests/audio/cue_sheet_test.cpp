// Cue sheets as rippers write them: what the parser takes from them, and
// every unusable sheet refused naming its line.
#include <gtest/gtest.h>

#include <string>

#include "audio/cue_sheet.h"

namespace {

// The sheet is walked through in file order: track 02 opens under the first FILE and gets its
// INDEX 01 only after the second, so a track can span two files and the file belongs to the index,
// not to the track.
TEST(CueSheet, FilesTracksAndIndexesOfAMultiFileRip)
{
    // A pregap (INDEX 00) of track 2 at the end of the first file, CRLF
    // line ends, a byte order mark, Windows-1252 text.
    const std::string text = "\xEF\xBB\xBFPERFORMER \"Band\"\r\nTITLE \"Caf\xE9 \x93Live\x94\"\r\n"
                             "FILE \"01.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
                             "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    PERFORMER \"Guest\"\r\n"
                             "    INDEX 00 03:58:70\r\nFILE \"02.wav\" WAVE\r\n    INDEX 01 00:00:00\r\n"
                             "  TRACK 03 DATA\r\n    INDEX 01 00:10:00\r\n";
    CueSheet s;
    std::string error;
    ASSERT_TRUE(parse_cue_sheet(text, &s, &error)) << error;
    EXPECT_EQ(s.files, (std::vector<std::string>{"01.wav", "02.wav"}));
    EXPECT_EQ(s.performer, "Band");
    // The parser hands text on as UTF-8 whatever the sheet's bytes were: E9 becomes C3 A9, and the
    // quotes 93 and 94 become E2 80 9C and E2 80 9D. The byte order mark does not make the rest
    // count as UTF-8.
    EXPECT_EQ(s.title, "Caf\xC3\xA9 \xE2\x80\x9CLive\xE2\x80\x9D");
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].title, "One");
    // A PERFORMER after a TRACK line belongs to that track, so the sheet's own performer is still
    // "Band".
    EXPECT_EQ(s.tracks[1].performer, "Guest");
    ASSERT_EQ(s.tracks[1].indexes.size(), 2u);
    EXPECT_EQ(s.tracks[1].indexes[0].file, 0);
    // 03:58:70 is 238 seconds of 75 frames plus 70, which makes 17920 CD frames from the start of
    // 01.wav.
    EXPECT_EQ(s.tracks[1].indexes[0].frames, (3 * 60 + 58) * 75 + 70);
    // Lines count from 1, and a CRLF pair ends one line, not two.
    EXPECT_EQ(s.tracks[1].indexes[0].line, 9);
    EXPECT_EQ(s.tracks[1].indexes[1].file, 1);
    // A data track stays in the list, marked as not audio, so the tracks behind it would keep
    // their positions.
    EXPECT_FALSE(s.tracks[2].audio);
}

TEST(CueSheet, CdFramesAsSampleFrames)
{
    // 75 divides every DVD-Audio rate: 588 sample frames per CD frame at
    // 44.1 kHz, 2560 at 192 kHz; 22.05 kHz is rounded down.
    EXPECT_EQ(cd_frames_to_samples(1, 44100), 588);
    // 4537 CD frames are one minute and 37 frames, at 640 sample frames each: 2903680.
    EXPECT_EQ(cd_frames_to_samples(75 * 60 + 37, 48000), 60 * 48000 + 37 * 640);
    EXPECT_EQ(cd_frames_to_samples(74, 192000), 74 * 2560);
    EXPECT_EQ(cd_frames_to_samples(1, 22050), 294);
    // 32000 / 75 is 426.67, and the fraction is dropped.
    EXPECT_EQ(cd_frames_to_samples(1, 32000), 426);
}

TEST(CueSheet, UnusableSheetsNameTheirLine)
{
    const std::string head = "FILE \"a.flac\" WAVE\n  TRACK 01 AUDIO\n";
    const struct {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"frame field above 74", head + "    INDEX 01 00:01:75\n",
         "line 3: the frames of 00:01:75 are above 74 (a second has 75)"},
        {"seconds above 59", head + "    INDEX 01 00:60:00\n", "line 3: the seconds of 00:60:00 are above 59"},
        {"not a time", head + "    INDEX 01 1:02\n", "line 3: \"1:02\" is not a time of the form mm:ss:ff"},
        {"indexes out of order", head + "    INDEX 01 00:00:00\n    INDEX 00 00:00:00\n",
         "line 4: INDEX 00 out of order (after INDEX 01)"},
        {"overlapping tracks",
         head + "    INDEX 01 00:10:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n",
         "line 5: INDEX 01 at 00:05:00 lies before the index of line 3"},
        {"a pregap before the track before it",
         head + "    INDEX 01 00:10:00\n  TRACK 02 AUDIO\n    INDEX 00 00:09:74\n    INDEX 01 00:12:00\n",
         "line 5: INDEX 00 at 00:09:74 lies before the index of line 3"},
        {"track without INDEX 01", head + "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:03:00\n",
         "line 4: TRACK 02 has no INDEX 01"},
        {"no FILE", "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
        {"tracks out of order", head + "    INDEX 01 00:00:00\n  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n",
         "line 4: TRACK 01 does not follow TRACK 01"},
        {"track number 0", "FILE \"a.flac\" WAVE\n  TRACK 00 AUDIO\n",
         "line 2: TRACK needs a number from 1 to 99 and a type"},
        {"INDEX outside a track", "FILE \"a.flac\" WAVE\n    INDEX 01 00:00:00\n", "line 2: INDEX outside a TRACK"},
        {"no track", "FILE \"a.flac\" WAVE\n", "no TRACK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CueSheet s;
        std::string error;
        EXPECT_FALSE(parse_cue_sheet(c.text, &s, &error));
        // The whole message is compared, so a change of wording in the parser has to be made in
        // the table too.
        EXPECT_EQ(error, c.error);
    }
}

TEST(CueSheet, RecognisedByItsCommands)
{
    EXPECT_TRUE(looks_like_cue_sheet("REM x\nFILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n"));
    // Recognition is looser than parsing: the parser refuses this same text, for its TRACK before
    // any FILE.
    EXPECT_TRUE(looks_like_cue_sheet("  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
    EXPECT_FALSE(looks_like_cue_sheet("#EXTM3U\n01 - One.flac\n"));
    EXPECT_FALSE(looks_like_cue_sheet("Exact Audio Copy V1.6\nTrack  1\n"));
}

}  // namespace
