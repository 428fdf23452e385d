// A track's title, artist, album and embedded picture, where its file carries
// them: FLAC Vorbis comments (TITLE, ARTIST, ALBUM, ALBUMARTIST) and PICTURE
// blocks, WAV LIST/INFO chunks (INAM, IART, IPRD), the metadata and attached
// picture libavformat reads from the other formats; a cue sheet's TITLE and
// PERFORMER for its tracks, and its top-level ones for their album.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"

struct TrackTags {
    std::string title;             // UTF-8, empty when not tagged
    std::string artist;
    std::string album;             // the album the track is from
    std::string albumartist;
    std::vector<uint8_t> picture;  // the image file's bytes (not WAV), the front cover when there is one
};

// Fills what the track's cue sheet and file hold; a file without tags leaves
// the fields empty.
void read_track_tags(const TrackInfo* track, TrackTags* tags);
// What the file itself holds.
void read_file_tags(const TrackInfo* track, TrackTags* tags);

// The album a group's tracks come from, where their tags say so: the album
// every track naming one names (empty when none does, or they differ), and
// its album artist, else the artist all its tagged tracks share.
struct GroupAlbum {
    std::string album;
    std::string artist;
};
GroupAlbum read_group_album(const TrackInfo* tracks, int n);

// WAV: the INAM, IART and IPRD (album) texts of a LIST/INFO chunk among the RIFF chunks of
// `file` (the whole file or its first part).
void parse_wav_info_tags(const std::vector<uint8_t>& file, TrackTags* tags);
