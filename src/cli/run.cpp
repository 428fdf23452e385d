#include "cli/run.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aob/aob_files.h"
#include "audio/av_input.h"
#include "audio/group_inputs.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "cli/command_line.h"
#include "common/file_set.h"
#include "common/messages.h"
#include "common/report_text.h"
#include "common/progress.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/sapp_ifo.h"
#include "ifo/titles.h"
#include "video/video_zone.h"

namespace {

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

void print_usage()
{
    msg_text("%s", USAGE_TEXT);
}

// "--help" and "--version" anywhere on the line answer on standard output.
bool answer_help_or_version(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE_TEXT, stdout);
            std::fputs("  -o DIR     the output directory; AUDIO_TS and VIDEO_TS are made in it\n"
                       "  -g FILES   one group of tracks: lossless audio files, cue sheets, folders (or\n"
                       "             headerless 16-bit stereo 44100 Hz PCM)\n"
                       "  -pp NNN    image sector of AUDIO_PP.IFO, 0 to 2147483647 (default 281)\n"
                       "  --jobs N   threads that read and decode the audio, 1 to 256 (default: the cores\n"
                       "             quorvel may run on; 1: one thread does everything)\n"
                       "  --dry-run  probe the inputs and print the disc's plan; nothing is written\n"
                       "  --convert  convert what no DVD-Audio format holds (rates, 8/32-bit, float, DSD)\n"
                       "  --help     this text\n"
                       "  --version  the version line\n",
                       stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(VERSION_LINE.c_str(), stdout);
            return true;
        }
    }
    return false;
}

void make_directory(const std::string& path, bool warn_if_exists)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return;
    struct stat st;
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (warn_if_exists)
            msg_warning("Could not create directory %s - does it already exist?\n", path.c_str());
        return;
    }
    fatal("Could not create directory %s: %s\n", path.c_str(), std::strerror(errno == EEXIST ? ENOTDIR : errno));
}

void create_directories(RunValues* run)
{
    make_directory(run->output_dir, true);
    run->audio_ts_dir = run->output_dir + "/AUDIO_TS";
    run->video_ts_dir = run->output_dir + "/VIDEO_TS";
    make_directory(run->audio_ts_dir, false);
    make_directory(run->video_ts_dir, false);
}

// The names of the DVD-Audio set in AUDIO_TS: AUDIO_TS.IFO/BUP,
// AUDIO_PP.IFO, ATS_nn_0.IFO/BUP and ATS_nn_m.AOB.
bool is_audio_set_name(const std::string& n)
{
    if (n == "AUDIO_TS.IFO" || n == "AUDIO_TS.BUP" || n == "AUDIO_PP.IFO")
        return true;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (n.size() < 12 || n.compare(0, 4, "ATS_") != 0 || !digit(n[4]) || !digit(n[5]) || n[6] != '_')
        return false;
    if (n == n.substr(0, 7) + "0.IFO" || n == n.substr(0, 7) + "0.BUP")
        return true;
    const size_t dot = n.size() - 4;
    if (n.compare(dot, 4, ".AOB") != 0 || dot == 7)
        return false;
    for (size_t i = 7; i < dot; ++i)
        if (!digit(n[i]))
            return false;
    return n[7] != '0';
}

// The size of every file the run writes, from the track lengths.
struct SetPlan {
    int64_t packs[MAX_GROUPS];
    int64_t bytes = 0;  // the whole set
};

SetPlan plan_set(TrackTable* table, FileSet* set)
{
    SetPlan plan{};
    set->kinds.push_back(is_audio_set_name);
    file_set_add(set, "AUDIO_PP.IFO");
    file_set_add(set, "AUDIO_TS.IFO");
    file_set_add(set, "AUDIO_TS.BUP");
    plan.bytes = int64_t{SAPP_IFO_SECTORS + 2 * AMG_IFO_SECTORS} * SECTOR_SIZE;
    for (int g = 0; g < table->ngroups; ++g) {
        plan.packs[g] = group_pack_count(group_tracks(table, g), table->ntracks[g]);
        file_set_add(set, ats_ifo_file_name(g + 1, "IFO"));
        for (int m = 1; m <= aob_file_count(plan.packs[g]); ++m)
            file_set_add(set, aob_file_name(g + 1, m));
        file_set_add(set, ats_ifo_file_name(g + 1, "BUP"));
        plan.bytes += (plan.packs[g] + 2 * ATS_IFO_SECTORS) * SECTOR_SIZE;
    }
    return plan;
}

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

// The "Disc: " line: the set's size and playing time and the DVD it fits.
void print_disc_plan(const TrackTable* table, const SetPlan& plan)
{
    const bool single = plan.bytes <= SINGLE_LAYER_DVD_BYTES;
    const int64_t disc = single ? SINGLE_LAYER_DVD_BYTES : DUAL_LAYER_DVD_BYTES;
    msg_text("Disc: %d group%s, %d track%s, %s, %s of %s %s DVD (%lld%%)\n\n", table->ngroups,
             table->ngroups == 1 ? "" : "s", disc_tracks(table), disc_tracks(table) == 1 ? "" : "s",
             playing_time_text(disc_pts(table)).c_str(), gigabytes_text(plan.bytes).c_str(), single ? "a" : "an",
             (gigabytes_text(disc) + (single ? " single-layer" : " dual-layer")).c_str(),
             static_cast<long long>(plan.bytes * 100 / disc));
}

// The "Disc: " line, and the refusals of a set no DVD or no free space holds.
void check_capacity(const TrackTable* table, const SetPlan& plan, const FileSet* set)
{
    print_disc_plan(table, plan);
    const bool single = plan.bytes <= SINGLE_LAYER_DVD_BYTES;
    if (plan.bytes > DUAL_LAYER_DVD_BYTES)
        fatal("The set (%lld bytes) exceeds a dual-layer DVD (%lld bytes)\n",
              static_cast<long long>(plan.bytes), static_cast<long long>(DUAL_LAYER_DVD_BYTES));
    if (!single)
        msg_warning("The set (%lld bytes) exceeds a single-layer DVD (%lld bytes): it needs a dual-layer disc\n",
                    static_cast<long long>(plan.bytes), static_cast<long long>(SINGLE_LAYER_DVD_BYTES));
    struct statvfs vfs;
    if (statvfs(set->dir.c_str(), &vfs) != 0)
        fatal("Could not read the free space of %s: %s\n", set->dir.c_str(), std::strerror(errno));
    const int64_t free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) +
                               file_set_existing_bytes(set);
    if (free_bytes < plan.bytes)
        fatal("Not enough space in %s: the set needs %lld bytes, %lld are free\n", set->dir.c_str(),
              static_cast<long long>(plan.bytes), static_cast<long long>(free_bytes));
}

// Returns the audio bytes of all tracks. Every refused file gets its line;
// after the last one the run ends.
int64_t probe_all(TrackTable* table, RunValues* run)
{
    // A folder's cover picture serves the video zone when no --cover is given.
    std::string* cover = run->video.enabled ? &run->video.cover : nullptr;
    // Files only libavcodec reads are decoded to their end to be measured:
    // several at once.
    std::vector<std::string> files;
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            files.push_back(group_tracks(table, g)[t].filename);
    av_measure_ahead(files);
    bool refused = false;
    msg_text("DVD Layout:\n\n");
    msg_text("Group  Track    Rate Bits  Ch       Length  Filename\n");
    int64_t total = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        for (int t = 0; t < table->ntracks[g];) {
            int n = 1;
            try {
                n = probe_member(table, g, t, cover);
            } catch (const RunAborted&) {
                refused = true;
                ++t;
                continue;
            }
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
    if (refused)
        throw RunAborted{};
    check_named_twice(table);
    msg_text("Size of raw PCM data: %lld bytes (%lldMB)\n\n", static_cast<long long>(total),
             static_cast<long long>(total / 1048576));
    return total;
}

// --dry-run: what each input was recognised as, and the plan of the disc.
void print_dry_run(TrackTable* table)
{
    msg_text("Recognised:\n");
    for (int g = 0; g < table->ngroups; ++g) {
        for (int t = 0; t < table->ntracks[g]; ++t) {
            const TrackInfo& track = group_tracks(table, g)[t];
            const int32_t fb = track.channels * (track.bitspersample / 8);
            const int64_t frames = track.databytes / fb;
            std::string part;
            if (track.part)
                part = ", frames " + std::to_string(track.firstframe) + " to " +
                       std::to_string(track.firstframe + frames - 1) + " of the file";
            msg_text("    %d     %02d  %s: %s, %lld sample frames%s\n", g + 1, t + 1, track.filename,
                     track.what.c_str(), static_cast<long long>(frames), part.c_str());
        }
    }
    msg_text("\n");
    FileSet set;
    print_disc_plan(table, plan_set(table, &set));
    msg_info("Dry run: nothing was written\n");
}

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

void print_summary(const TrackTable* table, const SetPlan& plan)
{
    for (int g = 0; g < table->ngroups; ++g) {
        GroupTitles titles;
        divide_titles(group_tracks(table, g), table->ntracks[g], &titles);
        msg_text("Group %d: %d title%s, %d track%s, %s\n", g + 1, titles.ntitles, titles.ntitles == 1 ? "" : "s",
                 table->ntracks[g], table->ntracks[g] == 1 ? "" : "s", playing_time_text(group_pts(table, g)).c_str());
    }
    msg_text("Disc: %d track%s, %s; the set holds %lld bytes (%s)\n", disc_tracks(table),
             disc_tracks(table) == 1 ? "" : "s", playing_time_text(disc_pts(table)).c_str(),
             static_cast<long long>(plan.bytes), gigabytes_text(plan.bytes).c_str());
    int inexact = 0;
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            inexact += group_tracks(table, g)[t].dither;
    if (inexact > 0)
        msg_text("%d track%s not a bit-exact copy of %s file (--convert)\n", inexact, inexact == 1 ? " is" : "s are",
                 inexact == 1 ? "its" : "their");
    msg_text("\n");
}

}  // namespace

int quorvel_run(int argc, char** argv)
{
    reset_run_status();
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
    try {
        flac_error_messages = 1;
        parse_command_line(argc, argv, table.get(), run.get());
        av_set_jobs(run->jobs);
        if (!run->dryrun)
            create_directories(run.get());
        const int64_t total = probe_all(table.get(), run.get());
        check_disc_limits(table.get());
        if (run->dryrun) {
            print_dry_run(table.get());
            return run_exit_status();
        }
        set.dir = run->audio_ts_dir;
        const SetPlan plan = plan_set(table.get(), &set);
        // The lock first: what is in the directory is this run's from here.
        file_set_lock(&set);
        file_set_refuse_links(&set);
        check_capacity(table.get(), plan, &set);
        check_video_zone(table.get(), run.get(), plan.bytes);
        file_set_remove_stale(&set);
        file_set_begin(&set);
        progress_begin(total);
        write_disc(table.get(), run.get());
        progress_end();
        write_video_zone(table.get(), run.get());
        // An error that let the writing go on (a damaged stream) still
        // leaves a set that must not be used.
        if (run_exit_status() != 0)
            throw RunAborted{};
        file_set_end(&set);
        print_final_table(table.get());
        print_summary(table.get(), plan);
    } catch (const RunAborted&) {
        progress_end();
        file_set_fail(&set);
        return 1;
    }
    return run_exit_status();
}
