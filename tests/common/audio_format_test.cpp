// Channel layouts: which assignment code a WAV channel mask (or the standard
// order of a channel count) gets, and the layouts no code names.
#include "common/audio_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelLayouts, MaskToAssignmentCode)
{
    // Back and side surround pairs count as the same layout: 0x033 and 0x603 both get code 3. A
    // mask with both pairs, 0x63F, is refused.
    const struct {
        uint32_t mask;
        int code;  // -1: refused
        const char* name;
    } cases[] = {
        {0x00B, 4, "2.1"},          {0x007, 7, "3.0"},          {0x103, 2, "L R S"},
        {0x033, 3, "4.0"},          {0x603, 3, "4.0"},          {0x107, 8, "L R C S"},
        {0x00F, 10, "3.1"},         {0x10B, 5, "L R LFE S"},    {0x03B, 6, "4.1"},
        {0x037, 9, "5.0"},          {0x607, 9, "5.0"},          {0x10F, 11, "L R C LFE S"},
        {0x03F, 20, "5.1"},         {0x60F, 20, "5.1"},         {0x63F, -1, "7.1: two surround pairs"},
        {0x137, -1, "back pair and back centre"},               {0x043, -1, "front left of centre"},
        {0x803, -1, "top centre"},  {0x017, -1, "one surround speaker"}, {0x00C, -1, "no front pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.name);
        unsigned speakers = 0;
        std::string unknown;
        uint8_t code = 0;
        // The second call runs only if the first succeeded, so speakers is filled before it is
        // used. A mask may be refused at either step, and both count as -1.
        const bool ok = speakers_from_mask(c.mask, &speakers, &unknown) && assignment_for_speakers(speakers, &code);
        EXPECT_EQ(ok ? code : -1, c.code);
        if (ok) {
            EXPECT_EQ(layout_name(code), c.name);
        }
    }
}

TEST(ChannelLayouts, StandardOrderOfEachChannelCount)
{
    // Indexed by channel count, so entry 0 is a filler. The loop starts at 3 and leaves the mono
    // and stereo entries unchecked.
    const int codes[] = {0, 0, 1, 7, 3, 9, 20};  // 1 to 6 channels: mono, stereo, 3.0, 4.0, 5.0, 5.1
    for (int channels = 3; channels <= 6; ++channels) {
        uint8_t code = 0;
        ASSERT_TRUE(assignment_for_speakers(default_speakers(channels), &code));
        EXPECT_EQ(code, codes[channels]);
    }
    // Seven channels have no assignment code, so the lookup must report failure.
    uint8_t code = 0;
    EXPECT_FALSE(assignment_for_speakers(default_speakers(7), &code));
}

}  // namespace
