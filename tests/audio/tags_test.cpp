// The tags the title cards show: libavformat's metadata of formats other
// than WAV and FLAC, with a cue sheet's TITLE and PERFORMER before them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/probe.h"
#include "audio/tags.h"
#include "test_support.h"

namespace {

TEST(Tags, FromLibavformatAndFromACueSheet)
{
    TempDir dir;
    const std::string m4a = dir.file("song.m4a");
    ASSERT_EQ(std::system(("sox -n -r 44100 -b 16 -c 2 -t wav - synth 0.1 sine 440 2>/dev/null | ffmpeg -v error "
                           "-y -i - -c:a alac -metadata title='Caf\xC3\xA9 Song' -metadata artist=Band '" + m4a + "'")
                              .c_str()),
              0);
    TrackInfo track{};
    track.filename = m4a.c_str();
    probe_track(&track);
    ASSERT_EQ(track.type, TRACK_AV);
    TrackTags tags;
    read_track_tags(&track, &tags);
    EXPECT_EQ(tags.title, "Caf\xC3\xA9 Song");
    EXPECT_EQ(tags.artist, "Band");
    track.title = "From the cue";
    track.artist = "Its performer";
    TrackTags cue;
    read_track_tags(&track, &cue);
    EXPECT_EQ(cue.title, "From the cue");
    EXPECT_EQ(cue.artist, "Its performer");
}

}  // namespace
