/*
 * Lays out the text of a title card and writes it as an ASS subtitle script. lay_out_card gives
 * each of three texts a block, trying smaller font sizes until break_lines fits it into the
 * allowed lines; card_ass_script then places every line at a fixed position. Widths are estimates
 * in em, so no font is opened. Text is cleaned by card_safe_text before it is measured, and
 * escaped by ass_text only when it is written.
 */
#include "video/card_text.h"

#include <cstdio>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t ELLIPSIS = 0x2026;

// The first `n` bytes' code point, or 0 with n = 1 for an invalid sequence.
char32_t decode_utf8(const unsigned char* s, size_t left, size_t* n)
{
    *n = 1;
    // The lead byte gives the length and the smallest code point that needs it. E2 80 A6 has
    // length 3 and builds 2, 0x80, then 0x2026.
    const unsigned char c = s[0];
    if (c < 0x80)
        return c;
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is not read past it.
    if (len > left)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3Fu);
    }
    // Refuses overlong forms (C0 80 would give 0, below the minimum 0x80), values past Unicode's
    // end and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *n = len;
    return cp;
}

void append_utf8(std::string* out, char32_t c)
{
    // The reverse of decode_utf8: 0x2026 takes the three-byte branch and gives E2 80 A6.
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string to_utf32(const std::string& s)
{
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // n is at least 1 even for an invalid byte, so the loop moves on and decoding resumes at the
    // very next byte. A zero byte also decodes to 0 and becomes the replacement character.
    for (size_t i = 0, n = 0; i < s.size(); i += n) {
        const char32_t c = decode_utf8(p + i, s.size() - i, &n);
        out += c == 0 ? REPLACEMENT : c;
    }
    return out;
}

bool in(char32_t c, char32_t lo, char32_t hi)
{
    return c >= lo && c <= hi;
}

// The scripts the card's fonts (DejaVu, Noto, Droid fallback, TLWG) cover.
bool shown(char32_t c)
{
    return in(c, 0x20, 0x7E) || in(c, 0xA0, 0x24F) || in(c, 0x250, 0x36F) ||  // Latin, IPA, combining marks
           in(c, 0x370, 0x3FF) || in(c, 0x1F00, 0x1FFF) ||                    // Greek
           in(c, 0x400, 0x52F) ||                                             // Cyrillic
           in(c, 0x591, 0x5F4) || in(c, 0xFB1D, 0xFB4F) ||                    // Hebrew
           in(c, 0x600, 0x6FF) || in(c, 0x750, 0x77F) || in(c, 0xFB50, 0xFDFF) ||
           in(c, 0xFE70, 0xFEFC) ||                                           // Arabic
           in(c, 0x900, 0x97F) ||                                             // Devanagari
           in(c, 0xE01, 0xE5B) ||                                             // Thai
           in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7A3) ||  // Hangul
           in(c, 0x1E00, 0x1EFF) ||                                           // Latin extended additional
           in(c, 0x2000, 0x206F) || in(c, 0x20A0, 0x20BF) || in(c, 0x2100, 0x218F) ||  // punctuation, symbols
           in(c, 0x2E80, 0x2FDF) || in(c, 0x3000, 0x30FF) || in(c, 0x3190, 0x31FF) ||
           in(c, 0x3200, 0x32FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0xF900, 0xFAFF) || in(c, 0xFF01, 0xFFEF) ||                  // CJK
           c == REPLACEMENT;
}

// Marks drawn on the character before them.
bool combining(char32_t c)
{
    return in(c, 0x300, 0x36F) || in(c, 0x591, 0x5C7) || in(c, 0x64B, 0x65F) || c == 0x670 ||
           in(c, 0x900, 0x903) || in(c, 0x93A, 0x94F) || in(c, 0x951, 0x957) || in(c, 0x962, 0x963) ||
           c == 0xE31 || in(c, 0xE34, 0xE3A) || in(c, 0xE47, 0xE4E) || in(c, 0x200B, 0x200F) ||
           in(c, 0x2060, 0x2064);
}

// A character before and after which a line may break without a space:
// CJK (Hangul and Thai break at their spaces).
bool breaks_anywhere(char32_t c)
{
    return in(c, 0x2E80, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF01, 0xFFEF);
}

// Widths in em, from above, for the fonts' widest glyphs of each kind.
double char_width(char32_t c)
{
    // Marks come first because the ranges below would give them a width, though they take no room
    // of their own.
    if (combining(c))
        return 0;
    if (c == ' ')
        return 0.35;
    if (c < 0x80) {
        // The narrow and wide lists must be searched before the test for capitals, since 'I', 'M'
        // and 'W' are in them. "Mail" measures 1.05 + 0.65 + 0.4 + 0.4 = 2.5 em, or 100 pixels at
        // size 40.
        const char a = static_cast<char>(c);
        for (const char* narrow = "iljI.,:;'|!`"; *narrow; ++narrow)
            if (a == *narrow)
                return 0.4;
        for (const char* wide = "mwMW@%&"; *wide; ++wide)
            if (a == *wide)
                return 1.05;
        if (a >= 'A' && a <= 'Z')
            return 0.8;
        return 0.65;
    }
    if (in(c, 0x1100, 0x11FF) || in(c, 0x2E80, 0xD7A3) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF01, 0xFF60) ||
        c == REPLACEMENT || c == ELLIPSIS)
        return 1.05;
    return 0.9;
}

// Greedy lines of at most `width_em`; a text that needs more than
// `max_lines` gets false.
bool break_lines(const std::u32string& text, double width_em, int32_t max_lines, std::vector<std::u32string>* lines)
{
    lines->clear();
    std::u32string line;
    for (size_t i = 0; i < text.size();) {
        // The next unit: the spaces before a word and the word, or before one
        // character of a script that breaks anywhere; with the marks on it.
        size_t start = i;
        while (start < text.size() && text[start] == ' ')
            ++start;
        size_t end = start;
        if (end < text.size() && breaks_anywhere(text[end]))
            ++end;
        else
            while (end < text.size() && text[end] != ' ' && !breaks_anywhere(text[end]))
                ++end;
        while (end < text.size() && combining(text[end]))
            ++end;
        std::u32string word = text.substr(start, end - start);
        // joined keeps the spaces before the word and word does not, so spaces vanish where a line
        // breaks but stay inside a line.
        const std::u32string joined = line + text.substr(i, end - i);
        i = end;
        // Only spaces were left at the end of the text; they are dropped.
        if (word.empty())
            continue;
        // An empty line never takes this path, so a first word that is too wide still reaches the
        // cutting loop below.
        if (!line.empty() && text_width_em(joined) <= width_em) {
            line = joined;
            continue;
        }
        if (!line.empty())
            lines->push_back(line);
        // A word wider than a whole line is cut where it fills one.
        while (text_width_em(word) > width_em) {
            size_t k = 0;
            double fill = 0;
            while (k < word.size() && fill + char_width(word[k]) <= width_em)
                fill += char_width(word[k++]);
            while (k < word.size() && combining(word[k]))
                ++k;
            // At least one character is taken even when none fits; otherwise the loop would never
            // end.
            k = k == 0 ? 1 : k;
            lines->push_back(word.substr(0, k));
            word.erase(0, k);
        }
        // The rest of a cut word starts the next line, and following words may still join it.
        line = word;
    }
    if (!line.empty())
        lines->push_back(line);
    // All lines are left in `lines` even on failure, because lay_out_text shortens that list at
    // the smallest size.
    return static_cast<int32_t>(lines->size()) <= max_lines;
}

// The ASS text of a line: backslashes and braces would start commands.
std::string ass_text(const std::u32string& line)
{
    std::string out;
    // Fullwidth forms look alike but have no meaning in ASS, so a title such as "{x}" is displayed
    // and not run as an override block.
    for (char32_t c : line) {
        if (c == '\\')
            c = 0xFF3C;  // fullwidth reverse solidus
        else if (c == '{')
            c = 0xFF5B;
        else if (c == '}')
            c = 0xFF5D;
        append_utf8(&out, c);
    }
    return out;
}

}  // namespace

std::string card_safe_text(const std::string& text)
{
    std::string out;
    for (char32_t c : to_utf32(text)) {
        // Control characters are tested before shown(), which would turn them into replacement
        // characters. As spaces, line feeds can not end a Dialogue line of the script early.
        if (c < 0x20 || in(c, 0x7F, 0x9F))
            c = ' ';
        else if (!shown(c))
            c = REPLACEMENT;
        append_utf8(&out, c);
    }
    return out;
}

double text_width_em(const std::u32string& text)
{
    double w = 0;
    for (char32_t c : text)
        w += char_width(c);
    return w;
}

CardBlock lay_out_text(const std::string& text, int32_t width, int32_t max_size, int32_t min_size,
                       int32_t max_lines)
{
    const std::u32string t = to_utf32(card_safe_text(text));
    CardBlock block;
    // Goes from the largest size down and takes the first that fits. A width of 576 pixels holds
    // 14.4 em at size 40 and 24 em at size 24.
    for (int32_t size = max_size; size >= min_size; --size) {
        block.size = size;
        if (break_lines(t, static_cast<double>(width) / size, max_lines, &block.lines))
            return block;
    }
    // At the smallest size: the lines that fit, the last one ended in "…".
    block.lines.resize(static_cast<size_t>(max_lines));
    // break_lines failed at the smallest size, so there were more than max_lines lines and the
    // resize only cut some off.
    std::u32string& last = block.lines.back();
    // Leaves room for the ellipsis, 1.05 em wide: of 24 em, 22.95 remain for the text.
    const double room = static_cast<double>(width) / block.size - char_width(ELLIPSIS);
    while (!last.empty() && (text_width_em(last) > room || last.back() == ' ' || combining(last.back())))
        last.pop_back();
    last += ELLIPSIS;
    return block;
}

CardLayout lay_out_card(const std::string lines[3], const TvSystem* tv)
{
    // Sizes in pixels at the TV system's height: the title 1/14 of it down
    // to 1/26, the artist 1/20 down to 1/30, the group and track line 1/24.
    const int32_t h = tv->height;
    // Text may use 80% of the picture's width, which leaves a tenth free on either side of the
    // centred lines: 576 of 720 pixels.
    const int32_t width = tv->width * 8 / 10;
    CardLayout layout;
    // Largest size, smallest size and most lines for each text. At a height of 480 the title goes
    // from 34 down to 18, the artist from 24 to 16, and the last line stays at 20.
    const int32_t sizes[3][3] = {{h / 14, h / 26, 3}, {h / 20, h / 30, 3}, {h / 24, h / 24, 1}};
    for (int i = 0; i < 3; ++i) {
        if (lines[i].empty())
            continue;
        layout.blocks[i] = lay_out_text(lines[i], width, sizes[i][0], sizes[i][1], sizes[i][2]);
        const CardBlock& b = layout.blocks[i];
        // Uses the line step of 5/4 of the size and the gap of 1/40 of the height that
        // card_ass_script advances by. Two lines of size 20 at height 480 add 50 + 12 = 62. An
        // empty text adds nothing.
        layout.height += static_cast<int32_t>(b.lines.size()) * b.size * 5 / 4 + h / 40;
    }
    return layout;
}

std::string card_ass_script(const CardLayout& layout, const TvSystem* tv, int32_t top)
{
    // PlayRes equals the TV system's size, so positions and font sizes are in its pixels.
    // WrapStyle 2 turns off automatic wrapping, which keeps the lines as break_lines made them.
    char head[1024];
    std::snprintf(head, sizeof head,
                  "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\nWrapStyle: 2\n"
                  "ScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                  "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                  "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                  "Style: Card,DejaVu Sans,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
                  "0,0,8,0,0,0,1\n\n[Events]\n"
                  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
                  tv->width, tv->height);
    std::string s = head;
    int32_t y = top;
    for (const CardBlock& b : layout.blocks) {
        if (b.lines.empty())
            continue;
        for (const std::u32string& line : b.lines) {
            char pos[96];
            // \an8 makes the position the top centre of the line, so y can simply grow downwards
            // from `top`. The size is set per line because the blocks share one style.
            std::snprintf(pos, sizeof pos, "Dialogue: 0,0:00:00.00,9:59:59.00,Card,,0,0,0,,{\\an8\\pos(%d,%d)\\fs%d}",
                          tv->width / 2, y, b.size);
            s += pos + ass_text(line) + "\n";
            y += b.size * 5 / 4;
        }
        y += tv->height / 40;
    }
    return s;
}
