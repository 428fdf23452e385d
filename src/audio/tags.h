// A track's title, artist and embedded picture, where its file carries them:
// FLAC Vorbis comments (TITLE, ARTIST) and PICTURE blocks, WAV LIST/INFO
// chunks (INAM, IART), the metadata and attached picture libavformat reads
// from the other formats; a cue sheet's TITLE and PERFORMER for its tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"

struct TrackTags {
    std::string title;             // UTF-8, empty when not tagged
    std::string artist;
    std::vector<uint8_t> picture;  // the image file's bytes (not WAV), the front cover when there is one
};

// Fills what the track's cue sheet and file hold; a file without tags leaves
// the fields empty.
void read_track_tags(const TrackInfo* track, TrackTags* tags);
// What the file itself holds.
void read_file_tags(const TrackInfo* track, TrackTags* tags);

// WAV: the INAM and IART texts of a LIST/INFO chunk among the RIFF chunks of
// `file` (the whole file or its first part).
void parse_wav_info_tags(const std::vector<uint8_t>& file, TrackTags* tags);
