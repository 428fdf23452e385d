// The command-line options of the video zone.
#pragma once

#include "common/track_table.h"

// When argv[*i] is one of "--video-zone", "--tv" or "--cover": takes it (and
// its value, moving *i past it) into `options` and returns true. A missing
// or unknown value ends the run with an "ERR: " line.
bool parse_video_option(int argc, char** argv, int* i, VideoZoneOptions* options);
