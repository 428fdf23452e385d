// The card's text: what is shown of the tags, and how it is laid out.
#include <gtest/gtest.h>

#include "video/card_text.h"

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(CardText, TagsAsTheCardShowsThem)
{
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII", "Abbey Road", "Abbey Road"},
        {"Latin, Greek, Cyrillic", "Caf\xC3\xA9 \xCE\xB1 \xD0\xB6", "Caf\xC3\xA9 \xCE\xB1 \xD0\xB6"},
        {"CJK and Hangul", "\xE4\xBA\xA4 \xED\x94\x84", "\xE4\xBA\xA4 \xED\x94\x84"},
        {"a Latin-1 byte", "Caf\xE9", "Caf" + FFFD},
        {"a cut sequence", "a\xC3", "a" + FFFD},
        {"an overlong form", "\xC0\xAF", FFFD + FFFD},
        {"a surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"an emoji", "x \xF0\x9F\x98\x80", "x " + FFFD},
        {"control characters", "a\tb\nc", "a b c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card_safe_text(c.in), c.out) << c.what;
}

TEST(CardText, LinesWrapShrinkAndEndInAnEllipsis)
{
    const std::u32string ellipsis = U"\u2026";
    // A short text: one line at the largest size.
    CardBlock b = lay_out_text("Abbey Road", 576, 34, 18, 3);
    EXPECT_EQ(b.size, 34);
    EXPECT_EQ(b.lines, std::vector<std::u32string>{U"Abbey Road"});
    // Longer: more lines, each within the width, words kept whole.
    b = lay_out_text("Berliner Philharmoniker, Herbert von Karajan, Wiener Singverein", 576, 34, 18, 3);
    EXPECT_GT(b.lines.size(), 1u);
    EXPECT_LE(b.lines.size(), 3u);
    for (const std::u32string& line : b.lines) {
        EXPECT_LE(text_width_em(line) * b.size, 576.0);
        EXPECT_NE(line.front(), U' ');
    }
    // Too long for three lines at the smallest size: the last ends in "...".
    b = lay_out_text(std::string(400, 'W'), 576, 34, 18, 3);
    EXPECT_EQ(b.size, 18);
    ASSERT_EQ(b.lines.size(), 3u);
    EXPECT_EQ(b.lines[2].substr(b.lines[2].size() - 1), ellipsis);
    for (const std::u32string& line : b.lines)
        EXPECT_LE(text_width_em(line) * b.size, 576.0);
    // CJK breaks between characters.
    b = lay_out_text("\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4"
                         "\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4"
                         "\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4\xE4\xBA\xA4",
                     300, 34, 18, 3);
    EXPECT_GT(b.lines.size(), 1u);
    for (const std::u32string& line : b.lines)
        EXPECT_LE(text_width_em(line) * b.size, 300.0);
}

}  // namespace
