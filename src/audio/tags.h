// A track's title, artist and embedded picture, where its file carries them:
// FLAC Vorbis comments (TITLE, ARTIST) and PICTURE blocks, WAV LIST/INFO
// chunks (INAM, IART).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"

struct TrackTags {
    std::string title;             // UTF-8, empty when not tagged
    std::string artist;
    std::vector<uint8_t> picture;  // the image file's bytes (FLAC only), the front cover when there is one
};

// Fills what the file holds; a file without tags leaves the fields empty.
void read_track_tags(const TrackInfo* track, TrackTags* tags);

// WAV: the INAM and IART texts of a LIST/INFO chunk among the RIFF chunks of
// `file` (the whole file or its first part).
void parse_wav_info_tags(const std::vector<uint8_t>& file, TrackTags* tags);
