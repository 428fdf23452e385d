// The video zone's choices worked out by hand from the DVD-Video limits
// (48/96 kHz, 16/20/24 bits, 6.144 Mbit/s per LPCM stream), its chapter and
// frame arithmetic, the bytes of DVD-Video LPCM and GOP time codes, and the
// tags read for the title cards.

#include <gtest/gtest.h>

#include "audio/tags.h"
#include "test_support.h"
#include "video/author_xml.h"
#include "video/lpcm_convert.h"
#include "video/still_video.h"
#include "video/video_format.h"
#include "common/file_set.h"

namespace {

using Strings = std::vector<std::string>;

struct In {
    int rate, bits, channels;
};

std::vector<TrackInfo> make_tracks(const std::vector<In>& in, int64_t frames = 1000)
{
    std::vector<TrackInfo> tracks;
    for (const In& i : in) {
        TrackInfo t{};
        t.samplerate = i.rate;
        t.bitspersample = i.bits;
        t.channels = i.channels;
        t.databytes = frames * i.channels * i.bits / 8;
        tracks.push_back(t);
    }
    return tracks;
}

}  // namespace

TEST(VideoFormat, HighestRateAndDepthWithinTheLpcmBitRate)
{
    const char* resample96 = "resampled from 96000 Hz to 48000 Hz (DVD-Video LPCM carries at most 6.144 Mbit/s)";
    const struct {
        std::vector<In> tracks;
        In out;
        Strings lossy;
    } cases[] = {
        {{{48000, 24, 2}}, {48000, 24, 2}, {}},
        {{{96000, 16, 2}, {96000, 24, 2}}, {96000, 24, 2}, {}},
        {{{44100, 16, 2}}, {48000, 16, 2}, {"resampled from 44100 Hz to 48000 Hz (DVD-Video LPCM is 48 or 96 kHz)"}},
        {{{192000, 24, 2}}, {96000, 24, 2}, {"resampled from 192000 Hz to 96000 Hz (DVD-Video LPCM is 48 or 96 kHz)"}},
        {{{44100, 16, 2}, {96000, 24, 2}, {192000, 24, 2}, {44100, 16, 2}},
         {96000, 24, 2},
         {"resampled from 44100, 192000 Hz to 96000 Hz (DVD-Video LPCM is 48 or 96 kHz)"}},
        {{{48000, 16, 1}}, {48000, 16, 2}, {"mono tracks become two equal channels"}},
        {{{88200, 24, 1}, {96000, 16, 2}},
         {96000, 24, 2},
         {"resampled from 88200 Hz to 96000 Hz (DVD-Video LPCM is 48 or 96 kHz)",
          "mono tracks become two equal channels"}},
        // 3 to 6 channels: 24, then 16 bits at 96 kHz, then at 48 kHz.
        {{{48000, 16, 6}}, {48000, 16, 6}, {}},  // 4.608 Mbit/s
        {{{96000, 16, 4}}, {96000, 16, 4}, {}},  // 6.144 Mbit/s exactly
        {{{96000, 24, 3}},                       // 6.912 at 24 bits, 4.608 at 16
         {96000, 16, 3},
         {"3 channels keep 16 of their 24 bits (DVD-Video LPCM carries at most 6.144 Mbit/s)"}},
        {{{192000, 24, 3}},
         {96000, 16, 3},
         {"3 channels keep 16 of their 24 bits (DVD-Video LPCM carries at most 6.144 Mbit/s)",
          "resampled from 192000 Hz to 96000 Hz (DVD-Video LPCM is 48 or 96 kHz)"}},
        {{{96000, 24, 5}}, {48000, 24, 5}, {resample96}},  // 7.68 at 96/16; 5.76 at 48/24
        {{{96000, 16, 6}}, {48000, 16, 6}, {resample96}},
        {{{96000, 24, 6}},  // 96/16 is 9.216, 48/24 is 6.912
         {48000, 16, 6},
         {"6 channels keep 16 of their 24 bits (DVD-Video LPCM carries at most 6.144 Mbit/s)", resample96}},
        {{{48000, 24, 6}},
         {48000, 16, 6},
         {"6 channels keep 16 of their 24 bits (DVD-Video LPCM carries at most 6.144 Mbit/s)"}},
        {{{44100, 24, 4}}, {48000, 24, 4}, {"resampled from 44100 Hz to 48000 Hz (DVD-Video LPCM is 48 or 96 kHz)"}},
    };
    for (const auto& c : cases) {
        const auto tracks = make_tracks(c.tracks);
        SCOPED_TRACE(testing::Message() << tracks[0].samplerate << "/" << tracks[0].bitspersample << "/"
                                        << tracks[0].channels << " and " << tracks.size() - 1 << " more");
        Strings lossy;
        const VideoAudioFormat f = choose_video_format(1, tracks.data(), static_cast<int>(tracks.size()), &lossy);
        EXPECT_EQ(f.samplerate, c.out.rate);
        EXPECT_EQ(f.bitspersample, c.out.bits);
        EXPECT_EQ(f.channels, c.out.channels);
        EXPECT_LE(int64_t{f.samplerate} * f.bitspersample * f.channels, DVD_VIDEO_MAX_LPCM_BITRATE);
        EXPECT_EQ(lossy, c.lossy);
    }
}

// A run of same-format tracks is converted in one piece: its tracks start
// at round(frames before x out / in) from the run's start, not at sums of
// rounded track lengths. Three 5-frame tracks at 44.1 kHz start at 0, 5.44
// and 10.88 output frames and end at 16.33; the 48 kHz track after them
// starts a new run.
TEST(VideoFormat, TrackStartsRoundWithinARun)
{
    auto tracks = make_tracks({{44100, 16, 2}, {44100, 16, 2}, {44100, 16, 2}, {48000, 24, 2}}, 5);
    EXPECT_EQ(audio_track_starts(tracks.data(), 4, 48000), (std::vector<int64_t>{0, 5, 11, 16, 21}));
    EXPECT_EQ(resampled_frames(44100, 44100, 48000), 48000);
    EXPECT_EQ(resampled_frames(1, 88200, 96000), 1);      // 1.088
    EXPECT_EQ(resampled_frames(7, 192000, 96000), 4);     // 3.5 rounds up
    // The padding frame of the audio zone does not count.
    TrackInfo odd = make_tracks({{48000, 24, 2}}, 3)[0];
    odd.numsamples = 4;
    EXPECT_EQ(track_frames(&odd), 3);
}

TEST(VideoFormat, VideoFramesAndTimes)
{
    const TvSystem* ntsc = tv_system("ntsc");
    const TvSystem* pal = tv_system("pal");
    ASSERT_TRUE(ntsc && pal);
    EXPECT_EQ(tv_system("secam"), nullptr);
    EXPECT_EQ(video_frame_at(48000, 48000, ntsc), 30);   // 29.97
    EXPECT_EQ(video_frame_at(24000, 48000, ntsc), 15);   // 14.985
    EXPECT_EQ(video_frame_at(96000 * 60, 96000, ntsc), 1798);  // 1798.2
    EXPECT_EQ(video_frame_at(48000, 48000, pal), 25);
    EXPECT_EQ(chapter_time(30, ntsc), "0:00:01.001000");
    EXPECT_EQ(chapter_time(1, ntsc), "0:00:00.033367");
    EXPECT_EQ(chapter_time(25 * 3725, pal), "1:02:05.000000");
    // GOP header bits: drop 0, hours 5, minutes 6, marker, seconds 6,
    // pictures 6, closed 1, broken 0, five zero bits. ffmpeg writes
    // 00 08 00 40 and 00 08 07 C0 for its first two GOPs of 15 pictures.
    EXPECT_EQ(gop_time_code(0, ntsc), 0x00080040u);
    EXPECT_EQ(gop_time_code(15, ntsc), 0x000807C0u);
    EXPECT_EQ(gop_time_code(3661 * 30 + 1, ntsc), 0x041820C0u);  // 1:01:01 picture 1
    EXPECT_EQ(gop_time_code(3661 * 25 + 24, pal), 0x04182C40u);  // 1:01:01 picture 24
}

// DVD-Video LPCM bytes: 16 bits big-endian; 24 bits per pair of frames the
// upper 16 bits of L0 R0 L1 R1, then their low bytes.
TEST(VideoFormat, LpcmByteOrder)
{
    const int32_t s24[] = {0x123456, -0x543211 /* 0xABCDEF */, 0x010203, 0x7F8081};
    std::string out;
    pack_dvd_video_lpcm(s24, 2, {48000, 24, 2}, &out);
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              (Bytes{0x12, 0x34, 0xAB, 0xCD, 0x01, 0x02, 0x7F, 0x80, 0x56, 0xEF, 0x03, 0x81}));
    const int32_t s16[] = {0x1234, -2, 0x7FFF, -0x8000};
    out.clear();
    pack_dvd_video_lpcm(s16, 2, {48000, 16, 2}, &out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{0x12, 0x34, 0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00}));
}

TEST(VideoZoneFiles, NamesOfAnEarlierVideoZone)
{
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.BUP",
                             "VTS_01_1.VOB", "VTS_99_9.VOB"})
        EXPECT_TRUE(is_video_zone_file(name)) << name;
    for (const char* name : {"video_ts.ifo", "VIDEO_TS.TXT", "VTS_1_0.IFO", "VTS_01_10.VOB", "VTS_AB_1.VOB",
                             "VTS_01_1.AOB", "notes.txt", ".hidden"})
        EXPECT_FALSE(is_video_zone_file(name)) << name;
}

// WAV tags: INAM and IART of a LIST/INFO chunk, NUL-terminated and padded
// to even length; texts that are not UTF-8 are taken as Latin-1.
TEST(TrackTags, WavListInfo)
{
    Bytes info = {'I', 'N', 'F', 'O'};
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    for (const Bytes& b : {riff_chunk("ISFT", text("sox\0")), riff_chunk("INAM", text(std::string("Song\0", 5))),
                           riff_chunk("IART", text("B\xE4nd"))})
        info.insert(info.end(), b.begin(), b.end());
    const Bytes file = riff_file("RIFF", "WAVE",
                                 {riff_chunk("fmt ", wav_fmt_body(1, 2, 48000, 16)), riff_chunk("LIST", info),
                                  riff_chunk("data", Bytes(8, 0))},
                                 0);
    TrackTags tags;
    parse_wav_info_tags(file, &tags);
    EXPECT_EQ(tags.title, "Song");
    EXPECT_EQ(tags.artist, "B\xC3\xA4nd");

    TrackTags none;
    parse_wav_info_tags(riff_file("RIFF", "WAVE", {riff_chunk("data", Bytes(4, 0))}, 0), &none);
    EXPECT_EQ(none.title, "");
    EXPECT_EQ(none.artist, "");
}

// FLAC tags: TITLE and ARTIST Vorbis comments (any letter case) and the
// front cover picture, as metaflac stores them.
TEST(TrackTags, FlacVorbisCommentsAndPicture)
{
    if (!have_tool("metaflac"))
        GTEST_SKIP() << "metaflac (Debian flac) needed";
    TempDir dir;
    const std::string flac = dir.file("t.flac"), picture = dir.file("cover.png");
    write_flac(flac, 16, 2, 48000, test_signal(4800, 2, 16, 1));
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
    write_file(picture, png);
    const RunResult r = run_program("metaflac", {"--set-tag=title=\xC3\x9C" "ber", "--set-tag=ARTIST=Someone",
                                                 "--import-picture-from=3|image/png||1x1x24|" + picture, flac});
    ASSERT_EQ(r.status, 0) << r.err;
    TrackInfo track{};
    track.filename = flac.c_str();
    track.type = TRACK_FLAC;
    TrackTags tags;
    read_track_tags(&track, &tags);
    EXPECT_EQ(tags.title, "\xC3\x9C" "ber");
    EXPECT_EQ(tags.artist, "Someone");
    EXPECT_EQ(tags.picture, png);
}
