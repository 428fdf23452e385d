/*
 * Reads the text of a cue sheet into its files, tracks and indexes, and converts CD times to
 * sample positions. parse_cue_sheet goes line by line: words_of splits the line, the first word in
 * upper case picks the command, and the command's values are checked before they are stored. Order
 * matters, since a TRACK needs a FILE before it and an INDEX belongs to the latest TRACK and the
 * latest FILE. The first error stops the reading, and errors tied to a line carry its number.
 * looks_like_cue_sheet is a looser test that only looks for typical commands.
 */
#include "audio/cue_sheet.h"

#include <cstdio>

namespace {

// The lead byte gives the length of a sequence, and each byte after it must have the form
// 10xxxxxx. A sequence cut off by the end of the text fails; empty text passes. A Latin-1 0xE9
// followed by a plain letter fails, as it announces two continuation bytes.
bool valid_utf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// Three bytes are the longest form written, enough for code points up to 0xFFFF; the callers pass
// single bytes or 16-bit table entries. 0x20AC becomes E2 82 AC.
void append_utf8(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252's characters 0x80 to 0x9F (0: unassigned, kept as Latin-1).
const uint16_t CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 sequence stay intact.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// The words of a line: blanks separate them; a word in double quotes may
// hold blanks (the quotes are removed).
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        // A quote counts only at the start of a word; inside an unquoted word it is an ordinary
        // character. Without a closing quote the word runs to the end of the line, and "" gives an
        // empty word, which callers must expect.
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            const size_t end = close == std::string::npos ? line.size() : close;
            w = line.substr(i + 1, end - i - 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w += line[i++];
        }
        words.push_back(w);
    }
    return words;
}

// The limit of 9 digits keeps the value below 2^31, so std::stoi and std::stoll can neither throw
// nor overflow on text that passes.
bool all_digits(const std::string& s)
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "mm:ss:ff" in CD frames; false with the reason.
bool parse_time(const std::string& text, int64_t* frames, std::string* why)
{
    // Exactly two colons are required: b is the second one, and a third is refused.
    const size_t a = text.find(':');
    const size_t b = a == std::string::npos ? std::string::npos : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) {
        *why = "\"" + text + "\" is not a time of the form mm:ss:ff";
        return false;
    }
    const std::string m = text.substr(0, a), s = text.substr(a + 1, b - a - 1), f = text.substr(b + 1);
    if (!all_digits(m) || !all_digits(s) || !all_digits(f) || s.size() > 2 || f.size() > 2) {
        *why = "\"" + text + "\" is not a time of the form mm:ss:ff";
        return false;
    }
    // Minutes may run past 99, up to 9 digits, so the sum is taken in 64 bits. 03:25:40 is 205
    // seconds, and 205 x 75 + 40 = 15415 frames.
    const int64_t mm = std::stoll(m), ss = std::stoll(s), ff = std::stoll(f);
    if (ss > 59) {
        *why = "the seconds of " + text + " are above 59";
        return false;
    }
    if (ff > 74) {
        *why = "the frames of " + text + " are above 74 (a second has 75)";
        return false;
    }
    *frames = (mm * 60 + ss) * CD_FRAMES_PER_SECOND + ff;
    return true;
}

std::string two_digits(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string at_line(int line, const std::string& why)
{
    return "line " + std::to_string(line) + ": " + why;
}

}  // namespace

// Text that is already UTF-8 comes back unchanged; otherwise each byte is taken as one
// Windows-1252 character. Byte 0x93 is looked up as 0x201C and becomes E2 80 9C, while 0xE9 lies
// outside the table and becomes C3 A9.
std::string cue_text_utf8(const std::string& text)
{
    if (valid_utf8(text))
        return text;
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xA0 && CP1252_HIGH[c - 0x80] != 0)
            append_utf8(&out, CP1252_HIGH[c - 0x80]);
        else
            append_utf8(&out, c);
    }
    return out;
}

// Multiplying first keeps the fraction until the division, which rounds down. One frame is 588
// samples at 44100 Hz, and at 32000 Hz 426.67 becomes 426.
int64_t cd_frames_to_samples(int64_t frames, int32_t rate)
{
    return frames * rate / CD_FRAMES_PER_SECOND;
}

bool looks_like_cue_sheet(const std::string& text)
{
    // FILE or INDEX is enough beside TRACK, so a byte order mark glued to a FILE on the first line
    // does not hide the sheet. Only the first 200 lines are looked at, and values are counted, not
    // checked.
    bool file = false, track = false, index = false;
    size_t pos = 0;
    for (int n = 0; n < 200 && pos < text.size(); ++n) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> w = words_of(text.substr(pos, end - pos));
        if (!w.empty()) {
            const std::string cmd = upper(w[0]);
            file = file || (cmd == "FILE" && w.size() >= 2);
            track = track || (cmd == "TRACK" && w.size() >= 3);
            index = index || (cmd == "INDEX" && w.size() >= 3);
        }
        pos = end + 1;
    }
    return (file || index) && track;
}

bool parse_cue_sheet(const std::string& input, CueSheet* sheet, std::string* error)
{
    *sheet = CueSheet{};
    const bool utf8 = valid_utf8(input);
    // A byte order mark has to go, or it would become part of the first command, which would then
    // match nothing.
    std::string text = input;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = text.substr(3);
    auto as_text = [utf8](const std::string& s) { return utf8 ? s : cue_text_utf8(s); };
    int line = 0;
    size_t pos = 0;
    CueIndex previous{0, 0, 0, 0};  // the last index of the sheet (line 0: none yet)
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        // words_of does not treat a carriage return as a blank. Left in place, it would turn AUDIO
        // into another type and make the last time of a line invalid.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::vector<std::string> w = words_of(raw);
        if (w.empty())
            continue;
        const std::string cmd = upper(w[0]);
        // Looked up anew for each line, because adding a track can move the vector's elements.
        // Null means that no TRACK has come yet.
        CueTrack* track = sheet->tracks.empty() ? nullptr : &sheet->tracks.back();
        if (cmd == "FILE") {
            if (w.size() < 2 || w[1].empty()) {
                *error = at_line(line, "FILE without a file name");
                return false;
            }
            // The name keeps the sheet's own bytes, unlike titles and performers, which go through
            // as_text. files and filelines grow together, so one position serves both.
            sheet->files.push_back(w[1]);
            sheet->filelines.push_back(line);
        } else if (cmd == "TRACK") {
            if (sheet->files.empty()) {
                *error = at_line(line, "TRACK before any FILE");
                return false;
            }
            if (w.size() < 3 || !all_digits(w[1]) || std::stoi(w[1]) < 1 || std::stoi(w[1]) > 99) {
                *error = at_line(line, "TRACK needs a number from 1 to 99 and a type");
                return false;
            }
            CueTrack t{};
            t.number = std::stoi(w[1]);
            t.audio = upper(w[2]) == "AUDIO";
            t.line = line;
            // Numbers must rise but may skip: 3 can follow 1, and the first track may have any
            // number from 1 to 99.
            if (track && t.number <= track->number) {
                *error = at_line(line, "TRACK " + two_digits(t.number) + " does not follow TRACK " +
                                           two_digits(track->number));
                return false;
            }
            sheet->tracks.push_back(t);
        } else if (cmd == "INDEX") {
            if (!track) {
                *error = at_line(line, "INDEX outside a TRACK");
                return false;
            }
            std::string why;
            int64_t frames = 0;
            if (w.size() < 3 || !all_digits(w[1]) || std::stoi(w[1]) > 99) {
                *error = at_line(line, "INDEX needs a number from 0 to 99 and a time mm:ss:ff");
                return false;
            }
            if (!parse_time(w[2], &frames, &why)) {
                *error = at_line(line, why);
                return false;
            }
            // The index lies in the latest FILE, not in the one its TRACK began under, so INDEX 00
            // and INDEX 01 of a track may be in different files. A track exists only after a FILE,
            // so the position is at least 0.
            CueIndex index{std::stoi(w[1]), static_cast<int>(sheet->files.size()) - 1, frames, line};
            if (!track->indexes.empty() && index.number <= track->indexes.back().number) {
                *error = at_line(line, "INDEX " + two_digits(index.number) + " out of order (after INDEX " +
                                           two_digits(track->indexes.back().number) + ")");
                return false;
            }
            // Within one file, every index lies behind the one before it.
            if (previous.line > 0 && previous.file == index.file && index.frames < previous.frames) {
                *error = at_line(line, "INDEX " + two_digits(index.number) + " at " + w[2] +
                                           " lies before the index of line " +
                                           std::to_string(previous.line));
                return false;
            }
            track->indexes.push_back(index);
            // Kept across tracks, so the time order also holds from one track to the next. Equal
            // times pass, and a new FILE starts the order afresh.
            previous = index;
        } else if (cmd == "PREGAP" || cmd == "POSTGAP") {
            int64_t frames = 0;
            std::string why;
            // The time is checked but its length is not stored; the track only records that it has
            // a gap. An empty reason means parse_time was never reached because the time is
            // missing.
            if (!track || w.size() < 2 || !parse_time(w[1], &frames, &why)) {
                *error = at_line(line, track ? (why.empty() ? cmd + " needs a time mm:ss:ff" : why)
                                             : cmd + " outside a TRACK");
                return false;
            }
            track->gaps = true;
        } else if (cmd == "TITLE" || cmd == "PERFORMER") {
            // Before the first TRACK these describe the whole sheet, afterwards the latest track.
            // A missing value clears the field, and a repeated command replaces the earlier value.
            const std::string value = w.size() >= 2 ? as_text(w[1]) : "";
            std::string* field = track ? (cmd == "TITLE" ? &track->title : &track->performer)
                                       : (cmd == "TITLE" ? &sheet->title : &sheet->performer);
            *field = value;
        }
        // REM, CATALOG, CDTEXTFILE, FLAGS, ISRC, SONGWRITER and the rest
        // say nothing about where the audio lies.
    }
    if (sheet->tracks.empty()) {
        *error = "no TRACK";
        return false;
    }
    // This must wait for the end of the sheet, since a track's indexes are complete only then.
    // Tracks of other types may lack INDEX 01; for an audio track the error names the line of its
    // TRACK.
    for (const CueTrack& t : sheet->tracks) {
        if (!t.audio)
            continue;
        bool one = false;
        for (const CueIndex& i : t.indexes)
            one = one || i.number == 1;
        if (!one) {
            *error = at_line(t.line, "TRACK " + two_digits(t.number) + " has no INDEX 01");
            return false;
        }
    }
    return true;
}
