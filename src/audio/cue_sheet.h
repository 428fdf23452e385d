// Cue sheets: the text a CD ripper writes beside a whole-disc rip (or into
// a FLAC file's CUESHEET Vorbis comment), parsed into its files, tracks and
// indexes, with the line of everything that can be wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 75 CD frames make a second.
constexpr int64_t CD_FRAMES_PER_SECOND = 75;

struct CueIndex {
    int number;      // 0 (the pregap) to 99
    int file;        // the FILE it lies in (index into CueSheet::files)
    int64_t frames;  // CD frames from the start of that file
    int line;
};

struct CueTrack {
    int number;
    bool audio;             // TRACK nn AUDIO
    int line;               // of its TRACK command
    std::string title;      // UTF-8
    std::string performer;  // UTF-8
    std::vector<CueIndex> indexes;
    bool gaps;              // it has a PREGAP or a POSTGAP
};

struct CueSheet {
    std::vector<std::string> files;  // as the FILE commands give them (the text's own bytes)
    std::vector<int> filelines;
    std::vector<CueTrack> tracks;
    std::string title;      // the disc's TITLE, UTF-8
    std::string performer;  // the disc's PERFORMER, UTF-8
};

// Parses the text of a cue sheet (UTF-8, with or without a byte order
// mark, else Windows-1252). False with "line N: reason" in `error` for a
// sheet that cannot be used: a TRACK before any FILE, an index out of order
// or overlapping the one before it, a time field out of range (seconds
// above 59, frames above 74), an audio track without INDEX 01, no track.
bool parse_cue_sheet(const std::string& text, CueSheet* sheet, std::string* error);

// The text looks like a cue sheet: a TRACK command and a FILE or INDEX
// command among its first lines (what is looked for before a text file is parsed as one).
bool looks_like_cue_sheet(const std::string& text);

// CD frames as sample frames at `rate`: exact where 75 divides the rate
// (every DVD-Audio rate), rounded down elsewhere.
int64_t cd_frames_to_samples(int64_t frames, int32_t rate);

// Windows-1252 text as UTF-8 (texts that are valid UTF-8 pass unchanged).
std::string cue_text_utf8(const std::string& text);
