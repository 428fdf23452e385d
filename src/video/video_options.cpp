/*
 * Recognizes the video zone's options one argument at a time, storing a value only once it has
 * passed its check.
 */
#include "video/video_options.h"

#include <cstring>

#include "common/option_value.h"

bool parse_video_option(int argc, char** argv, int* i, VideoZoneOptions* options, std::string* error)
{
    error->clear();
    if (std::strcmp(argv[*i], "--video-zone") == 0) {
        options->enabled = true;
        return true;
    }
    std::string value;
    for (const char* name : {"--tv", "--cover"}) {
        const OptionMatch m = option_value(argc, argv, i, name, &value);
        if (m == OPTION_OTHER)
            continue;
        // The third character tells the two names apart: 't' for --tv, 'c' for --cover.
        const bool tv = name[2] == 't';
        if (m == OPTION_MISSING_VALUE)
            *error = std::string(name) + " needs a value";
        else if (tv && value != "ntsc" && value != "pal")
            *error = "--tv takes ntsc or pal, not \"" + value + "\"";
        else if (value.empty())
            *error = std::string(name) + " needs a value";
        else
            (tv ? options->tv : options->cover) = value;
        // True even after an error: the option was recognized, so the caller must look at the
        // error text too.
        return true;
    }
    return false;
}
