/*
 * Checks how a group's tracks are divided into titles and formats, and which groups and discs are
 * refused as too large. A title is a run of neighbouring tracks with one format, while formats are
 * numbered by first appearance within the group. The first tests look at these results directly.
 * The limit test fills a whole track table for each case and compares the abort and its exact
 * message, with groups chosen to lie just on or just past each limit.
 */
#include "ifo/titles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "nav_tracks.h"

namespace {

// Two formats that differ in bit depth and rate. Their lengths differ as well, so a title that
// took in the wrong track shows a wrong sum.
const TrackInfo A = nav_track(16, 2, 44100, 0, 0, 585, 1000);
const TrackInfo B = nav_track(24, 2, 96000, 0, 0, 585, 2000);

TEST(Titles, FindOrAddFormatAppendsOnlyNewFormats)
{
    // Each field alone makes a different format.
    const TrackInfo tracks[] = {A, B, A, nav_track(24, 2, 44100, 0, 0, 0, 0), nav_track(16, 1, 44100, 0, 0, 0, 0),
                                nav_track(16, 2, 48000, 0, 0, 0, 0), B};
    // Tracks 3, 4 and 5 each differ from A in one field alone, bit depth, channels or rate, and so
    // get the new numbers 2, 3 and 4. The repeats of A and B find their old numbers.
    const int expected[] = {0, 1, 0, 2, 3, 4, 1};
    AudioFormat formats[8];
    int count = 0;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(find_or_add_format(audio_format_of(tracks[i]), formats, &count), expected[i]) << "track " << i;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(formats[1].bitspersample, 24);
    EXPECT_EQ(formats[1].channels, 2);
    EXPECT_EQ(formats[1].samplerate, 96000);
}

TEST(Titles, FormatsAABAGiveThreeTitlesAndTwoFormats)
{
    const TrackInfo tracks[] = {A, A, B, A};
    GroupTitles titles;
    divide_titles(tracks, 4, &titles);
    ASSERT_EQ(titles.ntitles, 3);
    EXPECT_EQ(titles.format_count, 2);
    struct Expected {
        int first, count, format;
        uint64_t length;
    };
    // The last track has the format of the first title but does not touch it, so it opens a third
    // title that refers to format 0 again.
    const Expected expected[] = {{0, 2, 0, 2000}, {2, 1, 1, 2000}, {3, 1, 0, 1000}};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(titles.titles[t].first, expected[t].first);
        EXPECT_EQ(titles.titles[t].count, expected[t].count);
        EXPECT_EQ(titles.titles[t].format, expected[t].format);
        EXPECT_EQ(titles.titles[t].length, expected[t].length);
    }
}

TEST(Titles, LengthIsTheWholeSumOfTheTracks)
{
    const TrackInfo long_track = nav_track(16, 2, 44100, 0, 0, 585, 0xFFFF0000);
    const TrackInfo tracks[] = {long_track, long_track};
    GroupTitles titles;
    divide_titles(tracks, 2, &titles);
    ASSERT_EQ(titles.ntitles, 1);
    // The sum needs 33 bits, and it is kept whole here. The cut to 32 bits happens when the
    // navigation file is built.
    EXPECT_EQ(titles.titles[0].length, 0x1FFFE0000ull);
}

// A group of `n` tracks: the first `alternating` alternate between A and B
// (one title each), the rest keep the last format (one more title at most).
std::vector<TrackInfo> group_of(int n, int alternating)
{
    std::vector<TrackInfo> tracks;
    // The test for t == 0 comes first so that back() is never called on an empty vector. With
    // `alternating` at 0 all tracks are A and form one title.
    for (int t = 0; t < n; ++t)
        tracks.push_back(t == 0 || t < alternating ? (t % 2 ? B : A) : tracks.back());
    return tracks;
}

// n tracks of n distinct formats (up to 24: every rate, bit depth and
// channel count).
std::vector<TrackInfo> distinct_formats(int n)
{
    const int rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    std::vector<TrackInfo> tracks;
    for (int i = 0; i < n; ++i)
        tracks.push_back(nav_track(i % 2 ? 24 : 16, (i / 2) % 2 + 1, rates[i / 4], 0, 0, 585, 100));
    return tracks;
}

struct LimitCase {
    const char* name;
    std::vector<std::vector<TrackInfo>> groups;
    std::string error;  // empty: accepted
};

TEST(Titles, DiscLimits)
{
    // The title table bytes follow from the record layout: each title costs an 8-byte pointer and
    // a 16-byte head, each track a 20-byte and a 12-byte entry. For 99 tracks, 38 titles need 8 +
    // 912 + 3168 = 4088 bytes, and one more title passes 4096. The two disc cases that fail add a
    // further group after the limit is passed, so the message must give the full total and still
    // name the earlier group.
    const LimitCase cases[] = {
        {"8 formats in a group", {{A}, distinct_formats(8)}, ""},
        {"9 formats in group 2",
         {{A}, distinct_formats(9)},
         "ERR: Too many audio formats in group 2: 9 distinct formats, a title set holds at most 8\n"},
        {"99 tracks in 38 titles fill 4088 bytes", {group_of(99, 38)}, ""},
        {"99 tracks in 39 titles need 4112 bytes",
         {{A}, group_of(99, 39)},
         "ERR: Too many titles in group 2: 39 titles of 99 tracks need 4112 bytes of title table "
         "(8 + 24 x titles + 32 x tracks), a title set holds at most 4096\n"},
        {"146 titles on the disc", {group_of(50, 50), group_of(50, 50), group_of(46, 46)}, ""},
        {"148 titles on the disc, 147 after group 3",
         {group_of(50, 50), group_of(50, 50), group_of(47, 47), {A}},
         "ERR: Too many titles on the disc: 148 titles (the limit is passed in group 3), AUDIO_TS.IFO holds at "
         "most 146\n"},
        {"314 tracks on the disc", {group_of(99, 0), group_of(99, 0), group_of(99, 0), group_of(17, 0)}, ""},
        {"316 tracks on the disc, 315 after group 4",
         {group_of(99, 0), group_of(99, 0), group_of(99, 0), group_of(18, 0), {A}},
         "ERR: Too many tracks on the disc: 316 tracks (the limit is passed in group 4), AUDIO_PP.IFO holds at "
         "most 314\n"},
        {"no groups", {}, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each case, as add_group only ever appends.
        auto table = empty_table();
        for (const auto& g : c.groups)
            add_group(table.get(), g);
        testing::internal::CaptureStderr();
        bool aborted = false;
        // Caught by hand because whether the call aborts depends on the case.
        try {
            check_disc_limits(table.get());
        } catch (const RunAborted&) {
            aborted = true;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(aborted, !c.error.empty());
        // An accepted case has an empty error text, so it must also print nothing.
        EXPECT_EQ(err, c.error);
    }
}

}  // namespace
