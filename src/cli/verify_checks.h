// The checks of quorvel-verify over a file set read back, one file per
// part: reading the set (verify_read.cpp), its table of contents
// (verify_contents.cpp), the navigation files (verify_navigation.cpp), the
// packs (verify_packs.cpp), where the tracks lie in them
// (verify_sectors.cpp), the video zone (verify_video.cpp) and the audio
// against the inputs and extracted (verify_audio.cpp). Each check group
// keeps its first fault; the driver (verify.cpp) prints them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/verify.h"
#include "cli/verify_feed.h"
#include "common/constants.h"
#include "common/output_file.h"
#include "common/track_table.h"
#include "ifo/ifo_reader.h"
#include "readback/set_source.h"

namespace verifier {

// ---------------------------------------------------------------------------
// Check groups: each keeps only its first fault.

enum CheckId {
    CHECK_SIZES,
    CHECK_PACKS,
    CHECK_STREAMS,
    CHECK_CODES,
    CHECK_SECTORS,
    CHECK_ATS,
    CHECK_AMG,
    CHECK_SAPP,
    CHECK_BACKUPS,
    CHECK_ISO9660,  // images only
    CHECK_PLACEMENT,  // images only
    CHECK_AUDIO,
    CHECK_VIDEO,  // discs with a video zone only
    CHECK_COUNT
};

extern const char* const CHECK_NAMES[CHECK_COUNT];

struct Checks {
    std::string fault[CHECK_COUNT];
    bool run[CHECK_COUNT] = {};
    std::string note[CHECK_COUNT];  // printed after "OK"
};

// Records `fmt` as the fault of check `id` unless it has one already.
void __attribute__((format(printf, 3, 4))) report(Checks* checks, CheckId id, const char* fmt, ...);

// ---------------------------------------------------------------------------
// The file set as read.

struct Group {
    int number = 0;  // from 1
    std::string ifo_name, bup_name;
    ByteVector ifo, bup;
    uint64_t ifo_size = 0, bup_size = 0;  // the files' sizes (ifo and bup hold at most 6144 bytes)
    bool have_ifo = false;
    AtsInfo ats;
    bool usable = false;  // the track table of the group could be read
    std::vector<AobFileInfo> aobs;
    int64_t packs = 0;  // whole packs in the audio objects
};

struct Disc {
    SetSource files;
    ByteVector amg, amg_bup, sapp;
    uint64_t amg_size = 0, amg_bup_size = 0, sapp_size = 0;  // the files' sizes
    bool have_amg_bup = false, have_sapp = false;
    AmgInfo amginfo;
    bool amg_parsed = false;
    std::vector<Group> groups;
    bool all_usable = true;
    std::unique_ptr<TrackTable> table = std::make_unique<TrackTable>();
    int32_t ats_ifo_sectors[MAX_GROUPS] = {};
    // With --against: the frames of each track's input, laid out as the
    // track table (-1 where unknown, or where the input's format differs).
    std::vector<int64_t> exact_frames = std::vector<int64_t>(MAX_GROUPS * MAX_TRACKS, -1);
    std::vector<TrackInfo> inputs;  // the inputs, probed, in command-line order
    std::deque<std::string> inputnames;  // files the inputs stand for (a folder's, a cue sheet's)
};

// The first `size` bytes of a file, zero-extended: what the parsers and the
// comparisons take (bytes beyond the format's size fail the size check).
ByteVector zero_extended(const ByteVector& file, size_t size);

// A TrackInfo carrying a format and what the pack formulas derive from it.
TrackInfo format_track(const TrackInfo& t);

// Reads the navigation files and audio objects of `disc->files`; what is
// missing or unreadable goes to `checks`.
void read_disc(Disc* disc, Checks* checks);

// ---------------------------------------------------------------------------
// Where each track's audio lies, judged from the packs themselves: a track
// takes its frames' bytes of its stream, and the payloads the packs really
// carry say which pack holds a given byte of the stream.

// The frame counts a track may hold as stored: with its input at hand,
// exactly the input's; otherwise every count whose duration truncates to its
// PTS length (more than one at 96 kHz and above). 24-bit audio and audio of
// 3 to 6 channels are stored in pairs of frames, counted from the track's
// first frame, so an odd count takes one frame more; 24-bit stereo and 3 to 6
// channels count one more frame in their PTS length too, so only even counts
// fit them.
struct FrameCounts {
    int64_t lo = 0, hi = 0, step = 1;
};

FrameCounts stored_frame_counts(const TrackInfo& t, int64_t exact);

// The packs of one stream as read: where it starts, and the audio bytes of
// the stream before each of its packs (then the whole stream's).
struct StreamPacks {
    int64_t first = 0;  // group-relative sector of its first pack
    std::vector<uint64_t> before;
};

struct GroupPacks {
    bool readable = true;  // every pack parsed, and the first one starts a stream
    std::vector<StreamPacks> streams;
};

// ---------------------------------------------------------------------------
// The checks, in the order the driver runs them.

void print_contents(const Disc& disc, const VerifyOptions& options, std::FILE* out);
void check_sizes(const Disc& disc, Checks* checks);
void check_backups(const Disc& disc, Checks* checks);
void check_iso9660(const SetSource& src, Checks* checks);  // images only
void check_placement(const Disc& disc, Checks* checks);  // images only
void check_ats(const Disc& disc, Checks* checks);
void check_amg(const Disc& disc, Checks* checks);
void check_sapp(const Disc& disc, Checks* checks);
// The packs of every group; `measured` gets where each stream's audio lies.
// The packs go on to the audio check through `feed` (null without one).
void check_packs(const Disc& disc, std::vector<GroupPacks>* measured, Checks* checks, PackFeed* feed);
void check_sectors(const Disc& disc, const std::vector<GroupPacks>& measured, Checks* checks);
// False when the disc has no video zone (the check is not run).
bool check_video(const Disc& disc, Checks* checks);

// A WAV file written as the audio comes; the sizes are filled in at the end.
// Mono and stereo get the plain 44-byte header; three to six channels a
// WAVE_FORMAT_EXTENSIBLE one (68 bytes) whose channel mask names the
// speakers, in the order the samples come.
struct WavOut {
    OutputFile file;
    uint64_t bytes = 0;
    int bits = 0, channels = 0, rate = 0;
    uint32_t mask = 0;  // 0: plain header
};
// Opens the file with room for the header of `fmt`'s format; wav_close
// writes the header with the sizes and closes it.
void wav_open(WavOut* w, const std::string& path, const TrackInfo& fmt);
void wav_close(WavOut* w);

// MLP groups (their format entries say MLP): the LPCM checks of the packs,
// the sectors and the audio leave them to check_mlp_groups, which reads
// their audio objects, checks packs, streams, codes and sectors, and with
// --against or --extract decodes the audio (libavcodec).
bool group_is_mlp(const Group& group);
void check_mlp_groups(const Disc& disc, const VerifyOptions& options, Checks* checks);

// A failed write of an extracted file ends the run after its "ERR: " line,
// with the status of a failed check: the set itself was readable.
struct ExtractFailed {};

// Compares the audio with the inputs and extracts it, as the options ask,
// on a thread of its own while the pack check reads the packs and hands them
// over (each audio object is read once). Nothing else prints while it runs,
// so the messages come as from one thread.
struct AudioPass {
    PackFeed feed;
    std::thread thread;
    std::exception_ptr failure;

    AudioPass() = default;
    AudioPass(const AudioPass&) = delete;
    AudioPass& operator=(const AudioPass&) = delete;
    ~AudioPass();
};
void start_audio_check(AudioPass* pass, const Disc& disc, const VerifyOptions& options, Checks* checks);
// Waits for the check to end; throws what it threw (RunAborted, ExtractFailed).
void finish_audio_check(AudioPass* pass);
// Ends the check at once (when the run ends early).
void pass_stop(AudioPass* pass);

}  // namespace verifier
