// The pictures of the title cards: the --cover picture and the pictures
// embedded in FLAC tracks. A picture is taken only as JPEG or PNG, known by
// its first bytes; its size is read from its header (PNG IHDR, JPEG SOF)
// before anything decodes it, and it is decoded completely (ffmpeg with the
// picture's own demuxer forced, on a file of the work directory named by a
// fixed relative name) and scaled down to the card before anything of the
// disc is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"
#include "video/video_format.h"

// Pictures larger than this on either side are not decoded.
constexpr int32_t MAX_PICTURE_SIDE = 8192;

enum PictureType { PICTURE_NONE, PICTURE_JPEG, PICTURE_PNG };

// What the first bytes say the file is.
PictureType picture_type(const uint8_t* data, size_t n);

// The size in the header of a JPEG (first SOF marker) or PNG (IHDR); false
// when the header does not hold one.
bool picture_dimensions(const uint8_t* data, size_t n, PictureType type, int32_t* width, int32_t* height);

// Whether the file runs to its end marker: a PNG's chunks reach IEND, a
// JPEG's image reaches EOI after its first scan.
bool picture_complete(const uint8_t* data, size_t n, PictureType type);

// The card pictures of a run, as PNG files scaled to the card: the cover,
// or per track one of the distinct embedded pictures.
struct CardPictures {
    std::string cover;                  // PNG bytes; empty: no --cover
    std::vector<std::string> embedded;  // PNG bytes of each distinct embedded picture
    std::vector<int32_t> track_picture = std::vector<int32_t>(MAX_GROUPS * MAX_TRACKS, -1);  // into embedded; -1: none
};

// Reads, checks, decodes and scales every picture the cards will show. A
// --cover picture that can not be used ends the run ("ERR: <file>: the
// cover picture ..."); an embedded one gets "WARN: <file>: its embedded
// picture ...; the card has none". Identical embedded pictures are decoded
// once.
// Their work goes through a work directory in `work_parent`.
void prepare_card_pictures(const std::string& ffmpeg, const TrackTable* table, const std::string& cover,
                           const TvSystem* tv, const std::string& work_parent, CardPictures* pictures);

// The PNG bytes the card of track t of group g shows; empty for none.
const std::string& card_picture_of(const CardPictures* pictures, int g, int t);
