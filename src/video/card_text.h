// The text of a title card: tags made safe to show (valid UTF-8 of the
// scripts the card's fonts cover) and laid out inside the title-safe area
// (the central 80 % of the picture) as an ASS script that ffmpeg's ass
// filter draws through libass, with fontconfig's font fallback, FriBidi
// for right-to-left scripts and HarfBuzz for shaping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/video_format.h"

// `text` as UTF-8 the card can show: every invalid byte sequence, and every
// character outside the scripts the card's fonts cover (Latin, Greek,
// Cyrillic, Hebrew, Arabic, Devanagari, Thai, Hangul, CJK and their
// punctuation; emoji and the rest), becomes U+FFFD; control characters
// become spaces.
std::string card_safe_text(const std::string& text);

// How wide the text is drawn at a size of one em, estimated from above.
double text_width_em(const std::u32string& text);

// A line group of the card: its lines and their font size in pixels.
struct CardBlock {
    std::vector<std::u32string> lines;
    int32_t size = 0;
};

// Breaks `text` into at most `max_lines` lines of at most `width` pixels at
// the largest size from `max_size` down to `min_size` that holds it; at the
// smallest size, a text that still does not fit ends its last line in "…".
CardBlock lay_out_text(const std::string& text, int32_t width, int32_t max_size, int32_t min_size,
                       int32_t max_lines);

// The three line groups of a card (title, artist, "Group g - Track t"),
// laid out for the TV system's width, and the rows they take.
struct CardLayout {
    CardBlock blocks[3];
    int32_t height = 0;
};

CardLayout lay_out_card(const std::string lines[3], const TvSystem* tv);

// The ASS script that draws the layout centred in the title-safe area from
// pixel row `top` down.
std::string card_ass_script(const CardLayout& layout, const TvSystem* tv, int32_t top);

// The height a card's picture is scaled to at most (4:3 pixels wide).
inline int32_t card_picture_height(const TvSystem* tv)
{
    return tv->height * 55 / 100;
}
