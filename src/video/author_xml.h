// The dvdauthor project of the video zone: one title set per group with one
// title whose chapters are the track starts, and a manager menu of commands
// only that plays the titles one after another from wherever playing starts
// (a title set may not jump to another, so each title returns to the menu).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/video_format.h"

struct AuthorTitle {
    std::string vob;                // the program stream mplex wrote
    VideoAudioFormat format{};
    std::vector<int64_t> chapters;  // first video frame of every track
};

std::string author_xml(const std::vector<AuthorTitle>& titles, const TvSystem* tv);

// A chapter point as dvdauthor reads it: h:mm:ss.ffffff of the frame's time.
std::string chapter_time(int64_t frame, const TvSystem* tv);
