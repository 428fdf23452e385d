#include "cli/run.h"

#include <sys/stat.h>

#include <memory>

#include "aob/aob_files.h"
#include "audio/probe.h"
#include "cli/command_line.h"
#include "common/messages.h"
#include "common/progress.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/sapp_ifo.h"
#include "ifo/titles.h"

namespace {

constexpr const char* VERSION_LINE = "quorvel v0.1-cvs\n";
constexpr const char* HOME_LINE = "Latest version available from https://quorvel.org/\n";
constexpr const char* NOTICE_LINES =
    "\nSource code and issues: https://quorvel.org/source\n"
    "Licensed under the MIT License; provided without warranty.\n\n";

void print_banner()
{
    msg_text("%s%s%s", VERSION_LINE, HOME_LINE, NOTICE_LINES);
}

void print_usage()
{
    msg_text("USAGE: quorvel -pp NNN -o OUTPUT_DIRECTORY -g files ... [-g files ... ]\n");
    msg_text("\nYou may specify up to 9 groups of tracks using the -g option.\n");
    msg_text("-pp NNN specifies the number of the first sector of the AUDIO_PP.IFO file in the output of mkisofs\n");
    msg_text("\nSupported audio types: .wav .flac\n\n");
}

void create_directories(RunValues* run)
{
    if (mkdir(run->output_dir.c_str(), 0777) != 0)
        msg_warning("Could not create directory %s - does it already exist?\n", run->output_dir.c_str());
    run->audio_ts_dir = run->output_dir + "/AUDIO_TS";
    run->video_ts_dir = run->output_dir + "/VIDEO_TS";
    // Failures here show when the first file is created in AUDIO_TS.
    mkdir(run->audio_ts_dir.c_str(), 0777);
    mkdir(run->video_ts_dir.c_str(), 0777);
}

// Returns the audio bytes of all tracks.
int64_t probe_all(TrackTable* table)
{
    msg_text("DVD Layout:\n\n");
    msg_text("Group  Track    Rate Bits  Ch       Length  Filename\n");
    int64_t total = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        for (int t = 0; t < table->ntracks[g]; ++t) {
            TrackInfo* track = &group_tracks(table, g)[t];
            probe_track(track);
            msg_text("    %d     %02d  %6d   %02d   %d   %10lld   %s\n", g + 1, t + 1, track->samplerate,
                     track->bitspersample, track->channels, static_cast<long long>(track->numsamples),
                     track->filename);
            total += track->numbytes;
        }
    }
    msg_text("\n");
    msg_text("Size of raw PCM data: %lld bytes (%lldMB)\n\n", static_cast<long long>(total),
             static_cast<long long>(total / 1048576));
    return total;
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

}  // namespace

int quorvel_run(int argc, char** argv)
{
    reset_run_status();
    print_banner();
    if (argc <= 1) {
        print_usage();
        return 0;
    }
    // The arguments are taken as the shell delivered them.
    auto table = std::make_unique<TrackTable>();
    auto run = std::make_unique<RunValues>();
    try {
        flac_error_messages = 1;
        parse_command_line(argc, argv, table.get(), run.get());
        create_directories(run.get());
        const int64_t total = probe_all(table.get());
        check_disc_limits(table.get());
        progress_begin(total);
        write_disc(table.get(), run.get());
        progress_end();
        print_final_table(table.get());
    } catch (const RunAborted&) {
        progress_end();
        return 1;
    }
    return run_exit_status();
}
