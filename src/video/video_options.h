// The command-line options of the video zone.
#pragma once

#include <string>

#include "common/track_table.h"

// When argv[*i] is one of "--video-zone", "--tv" or "--cover" (the last two
// as "--tv pal" or "--tv=pal"): takes it (and its value, moving *i past it)
// into `options` and returns true. A missing or unknown value leaves its
// usage error in `error` (else empty).
bool parse_video_option(int argc, char** argv, int* i, VideoZoneOptions* options, std::string* error);
