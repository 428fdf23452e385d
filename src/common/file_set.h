// The files one run writes into a directory of the disc (AUDIO_TS): which
// names it will write, the advisory lock that keeps a second run out, the
// removal of files an earlier run left there, and the removal of everything
// the run writes when it fails or is interrupted.
//
// Writers register every name they are going to write before the first one
// is created; a name belongs to the set when one of the registered
// recognisers says so, so another writer (or another zone of the disc) can
// bring its own names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileSet {
    std::string dir;
    std::vector<std::string> names;                 // files this run writes, in `dir`
    std::vector<bool (*)(const std::string&)> kinds;  // recognisers of the set's file names
    int lock_fd = -1;
    bool created = false;  // a file of the set has been created by this run

    FileSet() = default;
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;
    ~FileSet();  // releases the lock
};

void file_set_add(FileSet* set, const std::string& name);

// Takes the lock on the directory; another run holding it ends this run
// with an "ERR: " line naming the directory.
void file_set_lock(FileSet* set);

// Ends the run when a name this run writes is a symbolic link.
void file_set_refuse_links(const FileSet* set);

// Names in the directory that a recogniser claims and this run does not
// write: left by an earlier run.
std::vector<std::string> file_set_stale(const FileSet* set);
// Bytes of the files of the set the directory holds now (the ones this run
// replaces and the stale ones), which are freed as the run writes.
int64_t file_set_existing_bytes(const FileSet* set);
// Removes the stale files, listed in one "WARNING: " line.
void file_set_remove_stale(const FileSet* set);

// From here on the set is the run's: output files created under its
// directory mark it as begun, and SIGINT, SIGTERM and SIGHUP remove every
// file of the set and end the run with 128 + the signal's number.
void file_set_begin(FileSet* set);
// Called by output_open for every file it creates: marks the set as begun,
// and records a file in its directory that no writer registered.
void file_set_note_created(const std::string& path);
// After an "ERR: " that ended the run: when a file of the set was created,
// removes every name of the set and says so.
void file_set_fail(FileSet* set);
// The run is done: signals are back to their defaults.
void file_set_end(FileSet* set);
