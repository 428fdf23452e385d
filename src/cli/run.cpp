/*
 * Carries one quorvel run from the arguments to a finished disc file set. The track table and the
 * run values pass through every stage: parsing and probing fill them, the planner turns track
 * lengths into file names and sizes, the writers produce the audio and video zones, and the
 * summaries print what came out. Order matters, as later stages read what earlier ones settled,
 * and the refusals stand as far forward as they can, before hours of writing. A stage gives up by
 * throwing RunAborted, which ends in a single handler that fails the run with status 1.
 */
#include "cli/run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aob/aob_files.h"
#include "audio/av_input.h"
#include "audio/group_inputs.h"
#include "audio/probe.h"
#include "audio/tags.h"
#include "audio/track_reader.h"
#include "cli/command_line.h"
#include "common/file_set.h"
#include "common/messages.h"
#include "common/option_value.h"
#include "common/report_text.h"
#include "common/progress.h"
#include "common/run_owner.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/sapp_ifo.h"
#include "ifo/titles.h"
#include "video/video_zone.h"

namespace {

// One text for both uses: the banner sends it to the messages, "--version" to standard output.
const std::string VERSION_LINE = std::string("quorvel ") + QUORVEL_VERSION + "\n";
constexpr const char* HOME_LINE = "Latest version available from https://quorvel.org/\n";
constexpr const char* NOTICE_LINES =
    "\nSource code and issues: https://quorvel.org/source\n"
    "Licensed under the MIT License; provided without warranty.\n\n";

void print_banner()
{
    msg_text("%s%s%s", VERSION_LINE.c_str(), HOME_LINE, NOTICE_LINES);
}

constexpr const char* USAGE_TEXT =
    "USAGE: quorvel -pp NNN -o OUTPUT_DIRECTORY -g files ... [-g files ... ]\n"
    "\nYou may specify up to 9 groups of tracks using the -g option.\n"
    "-pp NNN specifies the number of the first sector of the AUDIO_PP.IFO file in the output of mkisofs\n"
    "\nSupported audio types: .wav .flac .aiff .aifc .caf .w64 .au .m4a (ALAC) .wv .ape .tta .tak\n"
    ".oga/.mka (FLAC, PCM, TrueHD) .dts (DTS-HD Master Audio), recognised by their content;\n"
    "a cue sheet (.cue) or a folder stands for its tracks\n\n";

// Only for a call without arguments; "--help" prints the same text to standard output and adds the
// option list.
void print_usage()
{
    msg_text("%s", USAGE_TEXT);
}

// "--help" (or "-h") and "--version" anywhere before "--" answer on
// standard output.
bool answer_help_or_version(int argc, char** argv)
{
    const HelpRequest asked = help_request(argc, argv);
    if (asked == ASKS_HELP) {
        // fputs, not msg_text: the help is the requested result, so it goes to standard output,
        // where it can be piped.
        std::fputs(USAGE_TEXT, stdout);
        std::fputs("  -o DIR          the output directory; AUDIO_TS and VIDEO_TS are made in it\n"
                   "  -g FILES        one group of tracks: lossless audio files of 16 or 24 bits, 1 to 6\n"
                   "                  channels, 44.1 to 192 kHz (3 to 6 channels up to 96 kHz), cue sheets,\n"
                   "                  folders, or headerless 16-bit stereo 44100 Hz PCM\n"
                   "  -pp NNN         image sector of AUDIO_PP.IFO, 0 to 2147483647 (default 281)\n"
                   "  --jobs N        threads that read and decode the audio, 1 to 256 (default: the cores\n"
                   "                  quorvel may run on; 1: one thread does everything)\n"
                   "  --mlp           code the audio as MLP (lossless; 5.1 at 88.2/96 kHz, stereo at 192 kHz)\n"
                   "  --dry-run       probe the inputs and print the disc's plan; nothing is written\n"
                   "  --convert       convert what no DVD-Audio format holds (rates, 8/32-bit, float, DSD)\n"
                   "  --video-zone    also write VIDEO_TS: the same music as DVD-Video, one title per group\n"
                   "  --tv ntsc|pal   the TV system of the video zone (default ntsc)\n"
                   "  --cover IMAGE   a JPEG or PNG picture (up to 8192x8192) for every title card of the\n"
                   "                  video zone (default: a folder's cover picture, a track's own front\n"
                   "                  cover, if any)\n"
                   "  --              the arguments after it are file names\n"
                   "  -h, --help      this text\n"
                   "  --version       the version line\n"
                   "Options that take a value take it as \"--jobs 4\" or \"--jobs=4\" (-o and -pp: the next\n"
                   "argument only).\n",
                   stdout);
        return true;
    }
    if (asked == ASKS_VERSION) {
        std::fputs(VERSION_LINE.c_str(), stdout);
        return true;
    }
    return false;
}

// The size of every file the run writes, from the track lengths.
struct SetPlan {
    // In sectors, one pack each. Entries from ngroups on stay zero.
    int64_t packs[MAX_GROUPS];
    int64_t bytes = 0;  // the audio zone
    VideoZoneSize video;  // estimated; nothing without --video-zone
};

// Collects the names in `set` and adds up the bytes; nothing is created on disc, so a dry run can
// call it too. Needs the tracks probed and the group coding settled. Two groups of 1000 and 500
// packs come to SAPP_IFO_SECTORS + 2 * AMG_IFO_SECTORS + 1500 + 4 * ATS_IFO_SECTORS sectors.
SetPlan plan_set(TrackTable* table, const RunValues* run, FileSet* set)
{
    SetPlan plan{};
    // Without the video zone plan.video.bytes stays 0, which check_capacity takes as "no video
    // zone".
    if (run->video.enabled)
        plan.video = estimate_video_zone(table);
    file_set_add(set, "AUDIO_PP.IFO");
    file_set_add(set, "AUDIO_TS.IFO");
    file_set_add(set, "AUDIO_TS.BUP");
    // The factor 2 counts the .IFO and its .BUP, here and for each group below. The int64_t start
    // keeps the product out of 32-bit arithmetic.
    plan.bytes = int64_t{SAPP_IFO_SECTORS + 2 * AMG_IFO_SECTORS} * SECTOR_SIZE;
    for (int g = 0; g < table->ngroups; ++g) {
        plan.packs[g] = group_pack_count(group_tracks(table, g), table->ntracks[g]);
        file_set_add(set, ats_ifo_file_name(g + 1, "IFO"));
        // AOB files count from 1 within their group, and groups count from 1 in file names though
        // g starts at 0.
        for (int m = 1; m <= aob_file_count(plan.packs[g]); ++m)
            file_set_add(set, aob_file_name(g + 1, m));
        file_set_add(set, ats_ifo_file_name(g + 1, "BUP"));
        plan.bytes += (plan.packs[g] + 2 * ATS_IFO_SECTORS) * SECTOR_SIZE;
    }
    return plan;
}

// Playing time in PTS ticks, the unit playing_time_text is given here. A sum over ptslength, so it
// holds only after probing.
int64_t group_pts(const TrackTable* table, int g)
{
    int64_t pts = 0;
    for (int t = 0; t < table->ntracks[g]; ++t)
        pts += group_tracks(table, g)[t].ptslength;
    return pts;
}

int64_t disc_pts(const TrackTable* table)
{
    int64_t pts = 0;
    for (int g = 0; g < table->ngroups; ++g)
        pts += group_pts(table, g);
    return pts;
}

int disc_tracks(const TrackTable* table)
{
    int n = 0;
    for (int g = 0; g < table->ngroups; ++g)
        n += table->ntracks[g];
    return n;
}

// The "Disc: " line, and the refusals of a set no DVD holds.
void check_capacity(const TrackTable* table, const SetPlan& plan)
{
    const int64_t bytes = plan.bytes + plan.video.bytes;
    const bool single = bytes <= SINGLE_LAYER_DVD_BYTES;
    // A set of exactly the single-layer size still counts as single-layer. Anything larger is
    // measured against the dual-layer size, even when it exceeds that too.
    const int64_t disc = single ? SINGLE_LAYER_DVD_BYTES : DUAL_LAYER_DVD_BYTES;
    const std::string zones = plan.video.bytes == 0 ? ""
                                                    : " (audio " + gigabytes_text(plan.bytes) + ", video about " +
                                                          gigabytes_text(plan.video.bytes) + ")";
    // Printed ahead of the refusals, so a set that is too large still shows its figures, with a
    // share above 100%. The division drops the fraction: 99.9% of a disc prints as 99%.
    msg_text("Disc: %d group%s, %d track%s, %s, %s%s of %s %s DVD (%lld%%)\n\n", table->ngroups,
             table->ngroups == 1 ? "" : "s", disc_tracks(table), disc_tracks(table) == 1 ? "" : "s",
             playing_time_text(disc_pts(table)).c_str(), gigabytes_text(bytes).c_str(), zones.c_str(),
             single ? "a" : "an", (gigabytes_text(disc) + (single ? " single-layer" : " dual-layer")).c_str(),
             static_cast<long long>(bytes * 100 / disc));
    // With a video zone the total rests on an estimate, so the message gives rounded sizes per
    // zone. The exact byte count in the next refusal is for audio alone.
    if (bytes > DUAL_LAYER_DVD_BYTES && plan.video.bytes > 0)
        fatal("The audio zone (about %.2f GB) and the video zone (about %.2f GB) together exceed a dual-layer DVD "
              "(%lld bytes)\n",
              static_cast<double>(plan.bytes) / 1e9, static_cast<double>(plan.video.bytes) / 1e9,
              static_cast<long long>(DUAL_LAYER_DVD_BYTES));
    if (bytes > DUAL_LAYER_DVD_BYTES)
        fatal("The set (%lld bytes) exceeds a dual-layer DVD (%lld bytes)\n", static_cast<long long>(bytes),
              static_cast<long long>(DUAL_LAYER_DVD_BYTES));
    // Only a warning: the run goes on and the exit decision is left to the caller.
    if (!single)
        msg_warning("The set (%s%lld bytes) exceeds a single-layer DVD (%lld bytes): it needs a dual-layer disc\n",
                    plan.video.bytes > 0 ? "about " : "", static_cast<long long>(bytes),
                    static_cast<long long>(SINGLE_LAYER_DVD_BYTES));
}

// Returns the audio bytes of all tracks. Every refused file gets its line;
// after the last one the run ends.
int64_t probe_all(TrackTable* table, RunValues* run)
{
    // Remembers a refusal so that the remaining files are still probed and one run reports all the
    // bad ones.
    bool refused = false;
    msg_text("DVD Layout:\n\n");
    msg_text("Group  Track    Rate Bits  Ch       Length  Filename\n");
    // A folder's cover picture serves the video zone when no --cover is given.
    std::string* cover = run->video.enabled ? &run->video.cover : nullptr;
    // Files only libavcodec reads are decoded to their end to be measured:
    // several at once.
    std::vector<std::string> files;
    // Gathered as named on the command line, before probe_member works on the table.
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            files.push_back(group_tracks(table, g)[t].filename);
    av_measure_ahead(files);
    int64_t total = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        // No step in the loop head: a cue sheet or folder can stand for several tracks, so t moves
        // by what probe_member reports. The bound is read from the table on each pass, as
        // probe_member may change the table.
        for (int t = 0; t < table->ntracks[g];) {
            int n = 1;
            try {
                n = probe_member(table, g, t, cover);
            } catch (const RunAborted&) {
                // The refused entry is stepped over by one and adds nothing to the total.
                refused = true;
                ++t;
                continue;
            }
            // If probe_member returns 3 at t = 1, records 1, 2 and 3 are printed and probing
            // resumes at t = 4. The return value must be at least 1, since only this loop moves t
            // on after a success.
            for (const int end = t + n; t < end; ++t) {
                const TrackInfo* track = &group_tracks(table, g)[t];
                msg_text("    %d     %02d  %6d   %02d   %d   %10lld   %s\n", g + 1, t + 1, track->samplerate,
                         track->bitspersample, track->channels, static_cast<long long>(track->numsamples),
                         track->filename);
                total += track->numbytes;
            }
        }
    }
    msg_text("\n");
    // Thrown on after the whole table is out, so the checks below see only a set in which every
    // file was accepted.
    if (refused)
        throw RunAborted{};
    check_named_twice(table);
    // The MB figure is in units of 1048576 bytes, rounded down: 734003200 bytes print as 700MB.
    msg_text("Size of raw PCM data: %lld bytes (%lldMB)\n\n", static_cast<long long>(total),
             static_cast<long long>(total / 1048576));
    return total;
}

// --dry-run: what each input was recognised as.
void print_recognised(const TrackTable* table)
{
    msg_text("Recognised:\n");
    for (int g = 0; g < table->ngroups; ++g) {
        for (int t = 0; t < table->ntracks[g]; ++t) {
            const TrackInfo& track = group_tracks(table, g)[t];
            // Bytes of one sample frame over all channels: 2 channels of 16 bits give 4, 6 of 24
            // bits give 18. Probing must have set both fields, or the division below has a zero
            // divisor.
            const int32_t fb = track.channels * (track.bitspersample / 8);
            const int64_t frames = track.databytes / fb;
            std::string part;
            // For a track cut from a longer file, with both ends inclusive: 441000 frames from
            // frame 441000 on print as "441000 to 881999".
            if (track.part)
                part = ", frames " + std::to_string(track.firstframe) + " to " +
                       std::to_string(track.firstframe + frames - 1) + " of the file";
            msg_text("    %d     %02d  %s: %s, %lld sample frames%s\n", g + 1, t + 1, track.filename,
                     track.what.c_str(), static_cast<long long>(frames), part.c_str());
        }
    }
    msg_text("\n");
}

// Within a group the audio comes first, because an MLP group's packs are known only once encoded.
// write_ats_ifo then leaves the group's IFO sector count in ats_ifo_sectors, and the two disc-wide
// files read that array for all groups, so they must follow the loop.
void write_disc(TrackTable* table, RunValues* run)
{
    for (int g = 0; g < table->ngroups; ++g) {
        write_aob_files(run->audio_ts_dir, g + 1, group_tracks(table, g), table->ntracks[g], run->jobs);
        write_ats_ifo(run->audio_ts_dir, g + 1, group_tracks(table, g), table->ntracks[g],
                      &run->ats_ifo_sectors[g]);
    }
    write_amg_ifo(run->audio_ts_dir, table->tracks, table->ntracks, table->ngroups, run->ats_ifo_sectors);
    write_sapp_ifo(run->audio_ts_dir, table->tracks, table->ntracks, table->ngroups, run->ats_ifo_sectors,
                   run->pp_start_sector);
}

void print_final_table(const TrackTable* table)
{
    msg_text("\n");
    msg_text("Group  Track    First Sect   Last Sect  First PTS   PTS length\n");
    for (int g = 0; g < table->ngroups; ++g) {
        for (int t = 0; t < table->ntracks[g]; ++t) {
            const TrackInfo* track = &group_tracks(table, g)[t];
            msg_text("    %d     %02d  %10d  %10d  %10lld  %10lld\n", g + 1, t + 1, track->firstsector,
                     track->lastsector, static_cast<long long>(track->firstpts),
                     static_cast<long long>(track->ptslength));
        }
    }
    msg_text("\n");
}

void print_summary(const TrackTable* table, int64_t bytes)
{
    for (int g = 0; g < table->ngroups; ++g) {
        GroupTitles titles;
        divide_titles(group_tracks(table, g), table->ntracks[g], &titles);
        const GroupAlbum album = read_group_album(group_tracks(table, g), table->ntracks[g]);
        std::string name;
        // An artist without an album is not shown. Album "Blue" by "Ann" gives "Group 1: Blue —
        // Ann: 2 titles"; with no album the line reads "Group 1: 2 titles". The escapes are the
        // UTF-8 bytes of the dash, and the space after them ends the last one.
        if (!album.album.empty())
            name = " " + album.album + (album.artist.empty() ? "" : " \xE2\x80\x94 " + album.artist) + ":";
        msg_text("Group %d:%s %d title%s, %d track%s, %s\n", g + 1, name.c_str(), titles.ntitles,
                 titles.ntitles == 1 ? "" : "s", table->ntracks[g], table->ntracks[g] == 1 ? "" : "s",
                 playing_time_text(group_pts(table, g)).c_str());
    }
    msg_text("Disc: %d track%s, %s; the set holds %lld bytes (%s)\n", disc_tracks(table),
             disc_tracks(table) == 1 ? "" : "s", playing_time_text(disc_pts(table)).c_str(),
             static_cast<long long>(bytes), gigabytes_text(bytes).c_str());
    int inexact = 0;
    // Adds the flag itself, so dither has to be 0 or 1 for the sum to be a number of tracks.
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            inexact += group_tracks(table, g)[t].dither;
    if (inexact > 0)
        msg_text("%d track%s not a bit-exact copy of %s file (--convert)\n", inexact, inexact == 1 ? " is" : "s are",
                 inexact == 1 ? "its" : "their");
    msg_text("\n");
}

}  // namespace

// Returns 0 for help, version or an empty command line, 1 after an abort, else the status the
// messages left behind.
int quorvel_run(int argc, char** argv)
{
    // The status is shared state that outlives a call; without the reset an earlier run's error
    // would count against this one.
    reset_run_status();
    // First: a closed standard error must not end the run at the banner.
    owner_start();
    // Ahead of the banner, so the answer comes without it.
    if (answer_help_or_version(argc, argv))
        return 0;
    print_banner();
    if (argc <= 1) {
        print_usage();
        return 0;
    }
    // The arguments are taken as the shell delivered them.
    auto table = std::make_unique<TrackTable>();
    auto run = std::make_unique<RunValues>();
    FileSet set;
    CardPictures pictures;
    try {
        flac_error_messages = 1;
        parse_command_line(argc, argv, table.get(), run.get());
        // Must come between parsing, which sets the job count, and probe_all, which already
        // measures several files at once.
        av_set_jobs(run->jobs);
        // Everything that can refuse the run before a directory is made.
        check_video_options(run.get());
        const int64_t total = probe_all(table.get(), run.get());
        // Before plan_set, whose pack counts depend on how each group is coded.
        settle_group_coding(table.get());
        check_disc_limits(table.get());
        if (run->dryrun)
            print_recognised(table.get());
        const SetPlan plan = plan_set(table.get(), run.get(), &set);
        check_capacity(table.get(), plan);
        // A dry run has passed the capacity check by now, but not the checks below on the output
        // directory, free space and card pictures.
        if (run->dryrun) {
            msg_info("Dry run: nothing was written\n");
            return run_exit_status();
        }
        // Every name must be in the set by now. The directories it yields are where the writers
        // put their files.
        file_set_take(&set, run->output_dir);
        run->audio_ts_dir = set.audio_ts;
        run->video_ts_dir = set.video_ts;
        check_video_ts(run.get());
        file_set_check_space(&set, plan.bytes, plan.video.bytes, plan.video.work_bytes);
        // Ahead of the audio, so a picture that is refused does not cost the time of writing the
        // audio zone. The pictures are kept for write_video_zone.
        check_card_pictures(table.get(), run.get(), &pictures);
        progress_begin(total, "audio zone", run->video.enabled ? video_zone_progress_bytes(table.get()) : 0);
        write_disc(table.get(), run.get());
        progress_end();
        // Called with or without "--video-zone"; the setting travels in run.
        write_video_zone(table.get(), run.get(), &pictures);
        // An error that let the writing go on (a damaged stream) still
        // leaves a set that must not be used.
        if (run_exit_status() != 0)
            throw RunAborted{};
        // Only after both zones are written and the status is still 0. The installed sizes in the
        // summary are asked for after this step.
        owner_commit();
        print_final_table(table.get());
        // The files as written: an MLP group's packs are known only once
        // encoded (the plan holds their bound at the disc's rate).
        print_summary(table.get(), owner_installed_bytes(set.audio_ts) + owner_installed_bytes(set.video_ts));
    } catch (const RunAborted&) {
        // Also reached before progress_begin and after the progress_end above, so that call has to
        // cope with no progress line being open.
        progress_end();
        owner_fail();
        return 1;
    }
    return run_exit_status();
}
