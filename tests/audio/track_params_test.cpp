// Derived track quantities, against values worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "audio/probe.h"

namespace {

// The first row of figures is the input; numbytes_after is the same field once padding may have
// raised it.
struct ParamsCase {
    const char* what;
    int32_t bits, channels, rate;
    int64_t numbytes;
    // expected
    int32_t sampleunitsize;
    uint64_t bytesperframe, bytespersecond;
    int64_t numsamples, numbytes_after, ptslength;
    bool padded;
};

// In the third row 600006 / 6 gives 100001 frames. The odd count gains one frame, making 100002
// frames and 600012 bytes, and 100002 * 90000 / 48000 = 187503.75 is cut down to 187503.
// bytesperframe is 40 sample frames at 44100 or 48000 Hz, 80 at double and 160 at quadruple rates,
// as in 160 * 6 = 960. In the last row 2^31 is one more than a signed 32-bit integer holds.
const ParamsCase PARAMS_CASES[] = {
    {"16-bit stereo, one second", 16, 2, 44100, 176400, 4, 160, 176400, 44100, 176400, 90000, false},
    {"odd byte of a raw file not counted", 16, 2, 44100, 176401, 4, 160, 176400, 44100, 176401, 90000, false},
    {"24-bit stereo, odd frame count padded", 24, 2, 48000, 600006, 12, 240, 288000, 100002, 600012, 187503, true},
    {"24-bit stereo, even frame count", 24, 2, 96000, 600000, 12, 480, 576000, 100000, 600000, 93750, false},
    {"24-bit stereo at 192 kHz", 24, 2, 192000, 1152000, 12, 960, 1152000, 192000, 1152000, 90000, false},
    {"24-bit mono, odd count never padded", 24, 1, 88200, 9, 6, 240, 264600, 3, 9, 3, false},
    {"16-bit mono at 176.4 kHz", 16, 1, 176400, 352800, 2, 320, 352800, 176400, 352800, 90000, false},
    {"data size of 2^31 stays positive", 16, 2, 44100, 2147483648LL, 4, 160, 176400, 536870912, 2147483648LL,
     1095654922, false},
};

TEST(ComputeTrackParams, WorkedExamples)
{
    for (const ParamsCase& c : PARAMS_CASES) {
        SCOPED_TRACE(c.what);
        TrackInfo t{};
        // No such file is created; the name is needed for the padding warning.
        t.filename = "x.wav";
        t.bitspersample = c.bits;
        t.channels = c.channels;
        t.samplerate = c.rate;
        t.numbytes = c.numbytes;
        testing::internal::CaptureStderr();
        compute_track_params(&t);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.sampleunitsize, c.sampleunitsize);
        EXPECT_EQ(t.bytesperframe, c.bytesperframe);
        EXPECT_EQ(t.bytespersecond, c.bytespersecond);
        EXPECT_EQ(t.numsamples, c.numsamples);
        EXPECT_EQ(t.numbytes, c.numbytes_after);
        EXPECT_EQ(t.ptslength, c.ptslength);
        // The one sample in the message is a whole stereo frame, 2 * 3 = 6 bytes. Rows without
        // padding must print nothing.
        EXPECT_EQ(err, c.padded ? "WARN: Padding file x.wav with 1 sample (6 bytes)\n" : "");
    }
}

}  // namespace
