// Where the files of a finished set are read back from: DIR/AUDIO_TS, or the
// AUDIO_TS directory of a disc image (the UDF side players read, or the ISO
// 9660 side). Navigation files are read only as far as their format goes, so
// a damaged or hostile set costs no more than a good one; audio objects are
// read in place, in an image from the one extent that holds each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aob/aob_reader.h"
#include "image/image_reader.h"

using ByteVector = std::vector<uint8_t>;

struct SetSource {
    std::string dir;                     // DIR/AUDIO_TS; empty for an image
    const ImageSource* image = nullptr;  // the image, for a set read from one
    std::vector<ImageEntry> entries;     // the image tree the files are taken from
    ImageSource opened;                  // the image, when open_set_source opened it
};

bool is_directory(const std::string& path);
bool is_file(const std::string& path);

// Opens DIR/AUDIO_TS, or the AUDIO_TS directory on the UDF side of an image;
// false after an "ERR: " line.
bool open_set_source(SetSource* src, const std::string& path);

// The entry of AUDIO_TS/NAME in an image's tree, or nullptr (also for a
// directory).
const ImageEntry* source_image_file(const SetSource& src, const std::string& name);

// For messages: "DIR/AUDIO_TS/NAME" or "AUDIO_TS/NAME in IMAGE".
std::string source_path(const SetSource& src, const std::string& name);

bool source_has(const SetSource& src, const std::string& name);

// The names in AUDIO_TS or VIDEO_TS (`zone`), sorted.
std::vector<std::string> source_names(const SetSource& src, const std::string& zone);

// A navigation file, as much of it as its format allows (a larger file
// fails a size check, which `size`, the whole file's, is for); false when it
// is missing or cannot be read.
bool source_read(const SetSource& src, const std::string& name, ByteVector* out, uint64_t* size);

// The same for a set that must be whole: a navigation file that is missing,
// unreadable or larger than its format allows ends the run.
void source_load(const SetSource& src, const std::string& name, ByteVector* out);

// The audio objects of group `group` (from 1), in order.
std::vector<AobFileInfo> source_aobs(const SetSource& src, int group);
