// The still video of the video zone: per track one title card, encoded by
// ffmpeg as MPEG-2 closed GOPs of still pictures, and repeated GOP by GOP
// (with rewritten GOP time codes) for exactly the track's video frames.
#pragma once

#include <cstdint>
#include <string>

#include "common/output_file.h"
#include "video/video_format.h"

struct TitleCard {
    std::string lines[3];  // the title (or the file name), the artist (may be empty), "Group g - Track t"
    std::string picture;   // a PNG of the card's size in the work directory (a relative name), or empty
};

// Encodes the card with `ffmpeg` into `clip` (an MPEG-2 elementary stream):
// one GOP of tv->gop_frames pictures followed by one of `frames` mod
// gop_frames pictures, or only the short one for a track of less than one
// GOP. ffmpeg runs in `work_dir`; the text files go there, and `clip` and
// the picture are names in it.
void encode_title_card(const std::string& ffmpeg, const TitleCard& card, const TvSystem* tv, int64_t frames,
                       const std::string& work_dir, const std::string& clip);

// A still-video elementary stream being written: GOPs appended track by
// track, each with the time code of its first picture.
struct StillStream {
    OutputFile file;
    const TvSystem* tv = nullptr;
    int64_t frames = 0;  // pictures written so far
};

// Appends `frames` pictures of the clip made by encode_title_card.
void append_still_track(StillStream* stream, const std::string& clip_bytes, int64_t frames);
// Writes the sequence end code and closes the file.
void finish_still_stream(StillStream* stream);

// The GOP header's 32 bits after its start code for a GOP beginning at
// picture `frame` (non-drop time code counted at tv->timecode_fps, closed).
uint32_t gop_time_code(int64_t frame, const TvSystem* tv);
