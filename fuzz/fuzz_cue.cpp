// Any text through the cue sheet parser: a sheet it accepts has its tracks
// in order, every audio track an INDEX 01, and indexes that never go back
// within a file.
#include <cstdint>
#include <string>

#include "audio/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)looks_like_cue_sheet(text);
    (void)cue_text_utf8(text);
    CueSheet sheet;
    std::string error;
    if (!parse_cue_sheet(text, &sheet, &error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (sheet.tracks.empty() || sheet.files.empty() || sheet.files.size() != sheet.filelines.size())
        __builtin_trap();
    int number = 0;
    const CueIndex* previous = nullptr;
    for (const CueTrack& t : sheet.tracks) {
        if (t.number <= number || t.number > 99)
            __builtin_trap();
        number = t.number;
        bool one = false;
        for (const CueIndex& i : t.indexes) {
            if (i.file < 0 || static_cast<size_t>(i.file) >= sheet.files.size() || i.frames < 0)
                __builtin_trap();
            if (previous && previous->file == i.file && i.frames < previous->frames)
                __builtin_trap();
            one = one || i.number == 1;
            previous = &i;
        }
        if (t.audio && !one)
            __builtin_trap();
        (void)cd_frames_to_samples(t.indexes.empty() ? 0 : t.indexes.back().frames, 44100);
    }
    return 0;
}
