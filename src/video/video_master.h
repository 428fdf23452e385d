// The video zone in quorvel-image: its files in disc order from the file
// set directory, their lines in genisoimage's sort file (after AUDIO_TS, so
// that AUDIO_TS comes first on the disc), and the check of the mastered
// image: every file of VIDEO_TS where VIDEO_TS.IFO and the title sets' IFOs
// place it, on the ISO 9660 and the UDF side.
#pragma once

#include <string>
#include <vector>

#include "image/image_reader.h"
#include "video/video_ifo.h"

// False when DIR/VIDEO_TS holds no files. Ends the run with an "ERR: " line
// when it holds files but no VIDEO_TS.IFO, or files its IFOs do not place.
bool load_video_zone_dir(const std::string& dir, VideoZone* zone);

// "PATH WEIGHT" lines for the video zone's files, weights from the number
// of files down to 1 (AUDIO_TS's files weigh more).
std::string video_sort_lines(const std::string& dir, const VideoZone& zone);

// Reads the video zone back from the image and appends one file table row
// per file (name, ISO 9660 sector, UDF sector, sectors, implied sector).
// Returns the first mismatch, or "".
std::string check_video_zone_image(const ImageSource* image, const std::vector<ImageEntry>& iso,
                                   const std::vector<ImageEntry>& udf, std::vector<std::string>* rows,
                                   uint64_t* bytes);
