// The set's two directories in the output directory, AUDIO_TS and VIDEO_TS,
// as one run takes them: opened once (never through a link), AUDIO_TS
// locked so that a second run stays out, the files of an earlier set known
// by their names, what a killed run left behind removed, and the space the
// new set needs checked. The directories are then the run owner's
// (common/run_owner.h), which writes the set under temporary names and
// installs it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The names of the DVD-Audio set in AUDIO_TS: AUDIO_TS.IFO/BUP,
// AUDIO_PP.IFO, ATS_nn_0.IFO/BUP and ATS_nn_m.AOB.
bool is_audio_set_name(const std::string& name);
// The names of a video zone in VIDEO_TS: VIDEO_TS.IFO/BUP/VOB and
// VTS_nn_m.IFO/BUP/VOB.
bool is_video_zone_file(const char* name);

struct FileSet {
    std::string out;       // the output directory, as given
    std::string audio_ts;  // OUT/AUDIO_TS
    std::string video_ts;  // OUT/VIDEO_TS
    std::vector<std::string> names;  // the files of AUDIO_TS this run writes
    int out_fd = -1;
    int audio_fd = -1;  // holds the lock while the set lives
    int video_fd = -1;
    int64_t earlier_bytes = 0;  // what the earlier set's files take

    FileSet() = default;
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;
    ~FileSet();
};

void file_set_add(FileSet* set, const std::string& name);

// Creates OUT (a "WARNING: " when it exists), AUDIO_TS and VIDEO_TS in it,
// opens them, locks AUDIO_TS, refuses links where the set's files go,
// removes a killed run's leftovers (one "WARNING: ") and hands both
// directories to the run owner, with the earlier set's files (an earlier
// video zone is replaced by a new one, or removed). Ends the run with an
// "ERR: " line when any of it fails.
void file_set_take(FileSet* set, const std::string& out);

// The free space for `audio` bytes in AUDIO_TS, `video` in VIDEO_TS and
// `work` in OUT, with the earlier set kept until the new one is complete;
// where only the earlier set's space makes it fit, a "WARNING: " and the
// earlier set is replaced in place. Ends the run when even that does not fit.
void file_set_check_space(const FileSet* set, int64_t audio, int64_t video, int64_t work);

// The lock a program that reads a set (quorvel-verify: shared) or changes
// one (quorvel-image: exclusive) holds on DIR/AUDIO_TS while it lives.
struct SetLock {
    int fd = -1;
    SetLock() = default;
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;
    ~SetLock();
};

// Takes the lock, or ends the run ("ERR: DIR/AUDIO_TS is in use by another
// quorvel run"). A directory that cannot be opened is left to the reader.
void lock_audio_ts(SetLock* lock, const std::string& audio_ts, bool exclusive);
