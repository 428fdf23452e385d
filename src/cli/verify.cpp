/*
 * Checks a finished disc set and prints its contents, then one line per check. verify_main handles
 * help and version requests, parses the command line and takes a shared lock before verify_disc
 * does the work. There one Disc is filled first, and input lengths are added to it before the
 * checks read it. The checks record their findings in one Checks object, which is printed at the
 * end. When audio is compared or extracted, a second thread consumes packs that the pack check
 * hands over, so it must start before that check and be joined before the results are read.
 */
#include "cli/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/group_inputs.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "cli/verify_checks.h"
#include "common/messages.h"
#include "common/file_set.h"
#include "common/option_value.h"
#include "common/run_owner.h"

using namespace verifier;

namespace {

constexpr const char* USAGE =
    "USAGE: quorvel-verify DIR|IMAGE.iso|DEVICE [--against FILE ...] [--extract OUTDIR]\n"
    "  DIR                 the output directory of quorvel (holding AUDIO_TS)\n"
    "  IMAGE               or a disc image made from it (its files read from the UDF side)\n"
    "  DEVICE              or a burned disc in its drive (/dev/sr0), read as an image\n"
    "  --against FILE ...  compare every track with its input file, in command-line order\n"
    "  --extract OUTDIR    write every track as OUTDIR/gG_tTT.wav (also --extract=OUTDIR)\n"
    "  --                  the arguments after it are the directory (and, after --against, inputs)\n"
    "  -h, --help          this text\n"
    "  --version           the version line\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 bad usage or nothing readable.\n";

}  // namespace

// Indexed by the CHECK_ values, so the order must follow theirs. With fewer names than CHECK_COUNT
// the remaining entries would be null and reach fprintf as strings.
const char* const verifier::CHECK_NAMES[CHECK_COUNT] = {
    "file sizes",          "pack structure",      "streams and timestamps", "LPCM formats",
    "sector ranges",       "title sets",          "AUDIO_TS.IFO",           "AUDIO_PP.IFO",
    "backups",             "ISO 9660 side",       "files on the disc",      "audio against inputs",
    "video zone",
};


// At 48000 Hz, 151 ticks give (151 * 48000 + 89999) / 90000 = 81 frames, which last 151.875 ticks
// and truncate back to 151. With two frames per unit the result becomes 82. A length or rate of
// zero or less gives 0.
int64_t frames_for_ptslength(int64_t ptslength, int32_t samplerate, int32_t frames_per_unit)
{
    if (ptslength <= 0 || samplerate <= 0)
        return 0;
    // Smallest n with n * 90000 / rate >= ptslength (then it truncates to it).
    int64_t n = (ptslength * samplerate + 89999) / 90000;
    // The outer remainder keeps a count that is already a multiple unchanged: 80 with units of 2
    // adds 2 % 2 = 0, while 81 adds 1.
    if (frames_per_unit > 1)
        n += (frames_per_unit - n % frames_per_unit) % frames_per_unit;
    return n;
}

bool parse_verify_args(int argc, char** argv, VerifyOptions* options, std::string* error)
{
    *options = VerifyOptions{};
    bool options_ended = false;  // after "--": the directory, then (after --against) inputs
    std::string value;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        OptionMatch extract = OPTION_OTHER;
        // A lone "-" is taken as a name, not an option. An empty argument also lands here, but
        // leaves the directory empty, so the test after the loop still rejects it.
        if (options_ended || arg.size() <= 1 || arg[0] != '-') {
            if (options->dir.empty()) {
                options->dir = arg;
            } else if (options_ended && options->against) {
                options->inputs.push_back(arg);
            } else {
                *error = "more than one directory given (" + options->dir + ", " + arg + ")";
                return false;
            }
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--against") {
            options->against = true;
            // Takes everything up to the next argument starting with "--", names with a single
            // dash included. A directory written after the inputs would be swallowed as one of
            // them, so it goes before --against or after "--".
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options->inputs.push_back(argv[++i]);
            // An empty list is let through only when "--" comes next, because inputs may still
            // follow the directory there.
            if (options->inputs.empty() && !(i + 1 < argc && std::strcmp(argv[i + 1], "--") == 0)) {
                *error = "--against needs the input files";
                return false;
            }
        } else if ((extract = option_value(argc, argv, &i, "--extract", &value)) != OPTION_OTHER) {
            if (extract == OPTION_MISSING_VALUE || value.empty()) {
                *error = "--extract needs an output directory";
                return false;
            }
            options->extract = true;
            options->extract_dir = value;
        } else {
            *error = "Unknown option " + arg;
            return false;
        }
    }
    if (options->dir.empty()) {
        *error = "no directory given";
        return false;
    }
    // Catches "--against -- DIR" with nothing after the directory, which the test inside the loop
    // lets pass.
    if (options->against && options->inputs.empty()) {
        *error = "--against needs the input files";
        return false;
    }
    return true;
}

int verify_disc(const VerifyOptions& options, std::FILE* out)
{
    Disc disc;
    if (!open_set_source(&disc.files, options.dir))
        return VERIFY_UNUSABLE;
    if (!source_read(disc.files, "AUDIO_TS.IFO", &disc.amg, &disc.amg_size)) {
        msg_error("Can not read %s\n", source_path(disc.files, "AUDIO_TS.IFO").c_str());
        return VERIFY_UNUSABLE;
    }
    Checks checks;
    read_disc(&disc, &checks);

    int total_tracks = 0;
    for (const Group& g : disc.groups)
        total_tracks += static_cast<int>(g.ats.tracks.size());
    // Probed once: their frame counts place the tracks, their audio is
    // compared. A folder or a cue sheet stands for its tracks, as when the
    // disc was authored.
    flac_error_messages = 1;
    // Inputs of an MLP group are probed as quorvel --mlp probed them (MLP
    // takes whatever LPCM takes, and more). On a disc of both codings they
    // are probed once more, each as its group was coded, once it is known
    // which group each one falls in (a folder or a cue sheet lies in one).
    std::vector<uint8_t> coding;
    // One entry per track in disc order, so an index into this list is the track's position
    // counted across all groups.
    for (size_t g = 0; g < disc.groups.size(); ++g)
        for (size_t t = 0; t < disc.groups[g].ats.tracks.size(); ++t)
            coding.push_back(group_tracks(disc.table.get(), static_cast<int>(g))[t].coding);
    const bool mlp = std::find(coding.begin(), coding.end(), CODING_MLP) != coding.end();
    const bool mixed = mlp && std::find(coding.begin(), coding.end(), CODING_LPCM) != coding.end();
    std::vector<TrackInfo> inputs;
    std::vector<size_t> first_of;  // each argument's first track among `inputs`
    for (int pass = 0; pass < (mixed ? 2 : 1); ++pass) {
        // The second pass uses first-pass positions as indexes into the coding list, which means
        // something only when both hold the same number of tracks. On a mismatch the first pass
        // stands and the count is reported below.
        if (pass == 1 && inputs.size() != coding.size())
            break;
        std::vector<TrackInfo> found;
        for (size_t i = 0; options.against && disc.all_usable && i < options.inputs.size(); ++i) {
            TrackInfo input{};
            input.filename = options.inputs[i].c_str();
            // A folder of three tracks followed by a single file gives first_of = 0, 3, so the
            // file is probed with the coding of the disc's fourth track.
            input.coding = pass == 0 ? uint8_t{mlp ? CODING_MLP : CODING_LPCM} : coding[first_of[i]];
            if (pass == 0)
                first_of.push_back(found.size());
            for (const TrackInfo& t : member_tracks(&disc.inputnames, &input, nullptr))
                found.push_back(t);
        }
        inputs = std::move(found);
    }
    if (options.against && (!disc.all_usable || inputs.size() != static_cast<size_t>(total_tracks))) {
        if (disc.all_usable)
            msg_error("%zu input files given, the disc holds %d tracks\n", inputs.size(), total_tracks);
        else
            msg_error("The track table cannot be read, so the audio cannot be compared\n");
        return VERIFY_UNUSABLE;
    }
    // mkdir creates one level only, so a missing parent directory ends the run here, before any
    // check has started.
    if (options.extract && !is_directory(options.extract_dir) && mkdir(options.extract_dir.c_str(), 0777) != 0) {
        msg_error("Could not create directory %s: %s\n", options.extract_dir.c_str(), std::strerror(errno));
        return VERIFY_UNUSABLE;
    }

    if (options.against) {
        size_t i = 0;
        for (size_t g = 0; g < disc.groups.size(); ++g) {
            const TrackInfo* tracks = group_tracks(disc.table.get(), static_cast<int>(g));
            for (size_t t = 0; t < disc.groups[g].ats.tracks.size(); ++t) {
                const TrackInfo& input = inputs[i++];
                // The input's exact count is recorded only if the formats agree, since a count at
                // another rate or layout would say nothing about this track.
                if (same_format(input, tracks[t]))
                    disc.exact_frames[MAX_TRACKS * g + t] = input.numsamples;
                // Added even when the format differs: the audio check steps through this list by
                // one entry per track, and a gap would pair later tracks with the wrong inputs.
                disc.inputs.push_back(input);
            }
        }
    }
    print_contents(disc, options, out);
    // VIDEO_TS holds nothing, or the video zone quorvel writes; anything
    // else in it is someone else's.
    std::string foreign;
    for (const std::string& name : source_names(disc.files, "VIDEO_TS"))
        if (!is_video_zone_file(name.c_str()))
            foreign += (foreign.empty() ? "" : ", ") + name;
    // Only a warning: it does not count as a failed check or change the exit status.
    if (!foreign.empty())
        msg_warn("VIDEO_TS holds files quorvel does not write: %s\n", foreign.c_str());
    // A check whose flag is false is left out of the report and of both totals. With --extract
    // alone the audio thread still runs, but no audio line is printed.
    for (int c = 0; c < CHECK_COUNT; ++c)
        checks.run[c] = c == CHECK_AUDIO                                ? options.against
                        : c == CHECK_ISO9660 || c == CHECK_PLACEMENT ? disc.files.dir.empty()
                                                                     : true;
    check_sizes(disc, &checks);
    check_backups(disc, &checks);
    if (checks.run[CHECK_ISO9660])
        check_iso9660(disc.files, &checks);
    if (checks.run[CHECK_PLACEMENT])
        check_placement(disc, &checks);
    check_ats(disc, &checks);
    check_amg(disc, &checks);
    check_sapp(disc, &checks);
    // The audio check takes the packs as the pack check reads them.
    const bool audio = options.against || options.extract;
    // Declared after the disc and the checks, so on an early return or an exception its destructor
    // joins the thread while the objects that thread refers to still exist.
    AudioPass pass;
    if (audio) {
        flac_error_messages = 1;
        start_audio_check(&pass, disc, options, &checks);
    }
    std::vector<GroupPacks> measured(disc.groups.size());
    // Fills the measurements that check_sectors needs next, and feeds the audio thread when there
    // is one.
    check_packs(disc, &measured, &checks, audio ? &pass.feed : nullptr);
    check_sectors(disc, measured, &checks);
    checks.run[CHECK_VIDEO] = check_video(disc, &checks);
    if (audio) {
        try {
            // Waits for the audio thread and rethrows here what it threw there. Its findings are
            // complete only after this, so the report must come later.
            finish_audio_check(&pass);
        } catch (const RunAborted&) {
            return VERIFY_UNUSABLE;
        } catch (const ExtractFailed&) {
            // A failure while writing extracted files counts as a failed run, whereas an abort
            // elsewhere in the audio pass means unusable. Both end without the summary.
            return VERIFY_FAILED;
        }
    }
    try {
        // The audio thread skips MLP groups and only steps past their inputs, so they are handled
        // here.
        check_mlp_groups(disc, options, &checks);
    } catch (const RunAborted&) {
        return VERIFY_UNUSABLE;
    } catch (const ExtractFailed&) {
        return VERIFY_FAILED;
    }

    int passed = 0, failed = 0;
    for (int c = 0; c < CHECK_COUNT; ++c) {
        if (!checks.run[c])
            continue;
        if (checks.fault[c].empty()) {
            ++passed;
            std::fprintf(out, "%-24s OK%s%s\n", CHECK_NAMES[c], checks.note[c].empty() ? "" : " ",
                         checks.note[c].c_str());
        } else {
            ++failed;
            std::fprintf(out, "%-24s FAILED: %s\n", CHECK_NAMES[c], checks.fault[c].c_str());
        }
    }
    std::fprintf(out, "%d checks passed, %d failed\n", passed, failed);
    std::fflush(out);
    return failed ? VERIFY_FAILED : VERIFY_OK;
}

int verify_main(int argc, char** argv)
{
    VerifyOptions options;
    std::string error;
    // A bare command is bad usage, so the text goes to stderr with status 2, while a request for
    // help prints it to stdout with status 0.
    if (argc <= 1) {
        std::fputs(USAGE, stderr);
        return VERIFY_UNUSABLE;
    }
    const HelpRequest asked = help_request(argc, argv);
    if (asked == ASKS_HELP) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (asked == ASKS_VERSION) {
        std::printf("quorvel-verify %s\n", QUORVEL_VERSION);
        return 0;
    }
    if (!parse_verify_args(argc, argv, &options, &error)) {
        msg_error("%s\n", error.c_str());
        msg_text("Try quorvel-verify --help\n");
        return VERIFY_UNUSABLE;
    }
    // Extracted files are the run owner's until the run is done.
    owner_start();
    try {
        // Shared: several readers at once, none while a run writes.
        SetLock lock;
        // Only a directory is locked; an image or a device is read without a lock.
        if (is_directory(options.dir))
            lock_audio_ts(&lock, options.dir + "/AUDIO_TS", false);
        const int status = verify_disc(options, stdout);
        // Reached with whatever status verify_disc returns, a failed check included. Only a
        // RunAborted that escapes it leads to owner_fail.
        owner_commit();
        return status;
    } catch (const RunAborted&) {
        owner_fail();
        return VERIFY_UNUSABLE;
    }
}
