/*
 * Handles one video zone option per call, and returns false with the index and options untouched
 * for an argument that is not one of its own.
 */
#include "video/video_options.h"

#include <cstring>

#include "common/messages.h"

bool parse_video_option(int argc, char** argv, int* i, VideoZoneOptions* options)
{
    const char* arg = argv[*i];
    if (std::strcmp(arg, "--video-zone") == 0) {
        options->enabled = true;
        return true;
    }
    const bool tv = std::strcmp(arg, "--tv") == 0;
    if (!tv && std::strcmp(arg, "--cover") != 0)
        return false;
    if (*i + 1 >= argc)
        fatal("%s needs a value\n", arg);
    // *i ends on the value, one step short of the next argument.
    const std::string value = argv[++*i];
    if (tv && value != "ntsc" && value != "pal")
        fatal("--tv takes ntsc or pal, not %s\n", value.c_str());
    (tv ? options->tv : options->cover) = value;
    return true;
}
