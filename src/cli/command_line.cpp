/*
 * Turns the argument list into the table of groups and tracks and the settings of the run. One
 * pass from left to right lets position matter only for files, which join the group opened last.
 * Conditions that depend on several options, and values that apply to every track, wait until that
 * pass has ended. A fault found on the way prints its message and leaves by throwing RunAborted,
 * so the table and settings may then be half filled.
 */
#include "cli/command_line.h"

#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "common/option_value.h"
#include "video/video_options.h"

namespace {

// A fault in the arguments themselves: the "ERR: " line, then where the
// usage is described.
#define usage_error(...)         \
    do {                         \
        msg_error(__VA_ARGS__);  \
        point_to_help();         \
    } while (0)

[[noreturn]] void point_to_help()
{
    // The throw is what lets code after usage_error rely on the condition it tested, with no
    // return value to check.
    msg_text("Try quorvel --help\n");
    throw RunAborted{};
}

// A plain non-negative decimal number below 2^31: digits only.
int32_t parse_sector(const char* text)
{
    int64_t v = 0;
    const size_t n = std::strlen(text);
    // Ten digits at most keep the sum within 64 bits, so it cannot overflow before the range
    // check: 2147483648 passes here and is refused below. Leading zeros count towards the ten.
    if (n == 0 || n > 10)
        usage_error("-pp takes a sector number from 0 to 2147483647, not \"%s\"\n", text);
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            usage_error("-pp takes a sector number from 0 to 2147483647, not \"%s\"\n", text);
        v = v * 10 + (text[i] - '0');
    }
    if (v > INT32_MAX)
        usage_error("-pp takes a sector number from 0 to 2147483647, not \"%s\"\n", text);
    return static_cast<int32_t>(v);
}

// "--jobs N" or "--jobs=N": a whole number of threads, at least 1.
int32_t parse_jobs(const char* text)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An input without digits leaves end at text, and trailing characters leave it before the
    // terminator. A number too large for strtoll comes back as LLONG_MAX, which the upper bound
    // refuses, so errno need not be read.
    if (end == text || *end != '\0' || v < 1 || v > MAX_JOBS)
        usage_error("--jobs takes a number of threads from 1 to %d, not \"%s\"\n", MAX_JOBS, text);
    return static_cast<int32_t>(v);
}

}  // namespace

// Counts the processors in the calling thread's affinity mask, so a run confined to 4 of 16 gets
// 4. The result stays within 1 to MAX_JOBS, the range --jobs accepts.
int32_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : (n > MAX_JOBS ? MAX_JOBS : n);
}

void parse_command_line(int argc, char** argv, TrackTable* table, RunValues* run)
{
    bool group_opened = false;
    bool convert = false;
    run->output_dir.clear();
    run->jobs = usable_cores();
    table->ngroups = 0;
    for (int g = 0; g < MAX_GROUPS; ++g)
        table->ntracks[g] = 0;

    bool options_ended = false;  // after "--" every argument is a file name
    std::string value;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A name starting with a dash is taken as a file only after "--"; from there on "-g" is a
        // file name too, so no further group can be opened.
        if (arg[0] != '-' || options_ended) {
            if (!group_opened)
                usage_error("Error parsing command-line parameters\n");
            // An opened group means ngroups is at least 1, so this index cannot be negative.
            const int g = table->ngroups - 1;
            if (table->ntracks[g] == MAX_TRACKS)
                usage_error("Too many input files specified - group %d, track %d\n", g + 1, MAX_TRACKS);
            TrackInfo* track = &group_tracks(table, g)[table->ntracks[g]];
            *track = TrackInfo{};
            track->filename = arg;
            ++table->ntracks[g];
        } else if (std::strcmp(arg, "-o") == 0) {
            if (i + 1 >= argc)
                break;
            const char* dir = argv[++i];
            if (std::strlen(dir) > MAX_OUTPUT_DIR_LENGTH)
                usage_error("Output directory name is longer than %d characters: %.40s...\n", MAX_OUTPUT_DIR_LENGTH, dir);
            run->output_dir = dir;
        } else if (std::strcmp(arg, "-pp") == 0) {
            if (i + 1 >= argc)
                break;
            run->pp_start_sector = parse_sector(argv[++i]);
            msg_info("Using starting sector of %d\n", run->pp_start_sector);
        } else if (const OptionMatch jobs = option_value(argc, argv, &i, "--jobs", &value); jobs != OPTION_OTHER) {
            if (jobs == OPTION_MISSING_VALUE)
                usage_error("--jobs needs a value\n");
            run->jobs = parse_jobs(value.c_str());
        } else if (std::strcmp(arg, "--mlp") == 0) {
            run->mlp = true;
        } else if (std::strcmp(arg, "--dry-run") == 0) {
            run->dryrun = true;
        } else if (std::strcmp(arg, "--convert") == 0) {
            convert = true;
        } else if (std::strcmp(arg, "-g") == 0) {
            // Each -g checks the group before it; the last group has no successor and is checked
            // after the loop.
            if (group_opened && table->ntracks[table->ngroups - 1] == 0)
                usage_error("Can not create empty group (-g -g)\n");
            group_opened = true;
            if (table->ngroups == MAX_GROUPS)
                usage_error("DVD-Audio only supports up to 9 groups\n");
            ++table->ngroups;
        } else if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (!parse_video_option(argc, argv, &i, &run->video, &value)) {
            usage_error("Unknown option %s\n", arg);
        } else if (!value.empty()) {
            // The option was recognised but left a message in value. It is passed as an argument
            // so that a percent sign in it is not read as a format.
            usage_error("%s\n", value.c_str());
        }
    }

    if (group_opened && table->ntracks[table->ngroups - 1] == 0)
        usage_error("Can not create empty group (-g -g)\n");
    if (run->output_dir.empty() && !run->dryrun)
        usage_error("No output directory specified\n");
    // Judged after the pass, so --video-zone may follow the options that need it. The test looks
    // at values: tv still at "ntsc" counts as not set.
    if (!run->video.enabled && (run->video.tv != "ntsc" || !run->video.cover.empty()))
        usage_error("--tv and --cover belong to --video-zone\n");
    // Set only now because --mlp may come after the files, and each slot was reset when its file
    // name was read.
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            group_tracks(table, g)[t].coding = run->mlp ? CODING_MLP : CODING_LPCM;
    // --convert counts for every track, wherever it stands.
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            group_tracks(table, g)[t].convert = convert;
}
