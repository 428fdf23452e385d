// The owner of everything a run creates: the files of the set, temporary
// files, work directories and running child processes. One per process.
//
// Every file is registered before it is created, and created while the
// owner's lock is held, so that nothing can appear behind the back of a
// cleanup. SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken
// by one thread of the owner's: it marks the run as stopping (creation is
// refused from then on), sends SIGTERM to each running child's process
// group and waits for it, removes what is registered (a work directory as
// a whole) and ends the process with 128 + the signal's number. A failure
// ("ERR: ") takes the same path through owner_fail. A signal ignored when
// the process started (as under nohup) stays ignored, and SIGPIPE is
// ignored: a closed standard error does not end the run.
//
// The directories of the set (AUDIO_TS, VIDEO_TS) are opened once and
// every file in them is created, renamed and removed relative to the open
// directory, so a directory swapped for a link mid-run redirects nothing.
// New files there are written under temporary names (NAME.quorvel-new) and
// take their names in owner_commit, once the whole set is written: an
// earlier set stays whole until then.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The suffix of a file of the set while it is being written.
extern const char* const STAGED_SUFFIX;  // ".quorvel-new"
// The prefix of a work directory's name in the output directory.
extern const char* const WORK_DIR_PREFIX;  // ".quorvel-work-"

// Starts the owner for a run: signals as above, nothing registered. Called
// by each program before it starts a thread; a second call (another run in
// the same process) starts afresh.
void owner_start();

// Takes the open set directory `fd` (closed by the owner) as `path`, the
// name messages use; new files in it get temporary names until
// owner_commit. `earlier` are the files of an earlier set it holds: removed
// by owner_commit where this run writes no file of that name (and listed in
// a "WARNING: "), replaced where it does.
void owner_add_dir(const std::string& path, int fd, std::vector<std::string> earlier);

// A directory this run created: removed again, when empty, after a failure
// (the last one added first).
void owner_add_made_dir(const std::string& path);

// With `in_place`, the earlier set's files are removed as soon as this
// run's first file exists (for a disc that has no room for both sets).
void owner_replace_in_place(bool in_place);

// Creates the file at `path` for writing (never through a link), registered
// first: in a set directory under its temporary name, elsewhere by its
// path. Returns the descriptor, or -1 with errno set (ELOOP for a link, and
// ECANCELED once the run is stopping).
int owner_create(const std::string& path, int flags, mode_t mode);

// Creates the symbolic link `path` (in a work directory) to `target`,
// registered first as a file is. Ends the run when it cannot.
void owner_make_link(const std::string& target, const std::string& path);

// Opens a file this run wrote, for reading: in a set directory, under the
// name it has until owner_commit. -1 with errno set.
int owner_open_written(const std::string& path);

// Moves the file `from` (in a registered work directory) into the set
// directory of `to`, under its temporary name. Ends the run when it cannot.
void owner_move_into_set(const std::string& from, const std::string& to);

// A temporary file made from `tmpl` (ending in "XXXXXX", as mkstemp) and a
// work directory made in `parent` (WORK_DIR_PREFIX and a unique suffix,
// mode 0700, locked while it exists so that a later run knows it is in
// use): registered, and removed on a failure or a signal. Both end the run
// when they cannot be made.
std::string owner_make_temp_file(std::string tmpl);
std::string owner_make_work_dir(const std::string& parent);
// Removes a registered temporary file or work directory now.
void owner_remove(const std::string& path);
// Takes a registered path off the list: the file is kept (renamed into
// place, say).
void owner_forget(const std::string& path);

// Starts `argv` (argv[0] a path) in a process group of its own, with the
// signals as the process found them and standard input from `in` (from
// /dev/null when it is -1); `out` becomes its standard output and error,
// `cwd` (unless empty) its working directory. Returns the pid, or -1 with
// errno set. The descriptors `pass` (at most 16) become the child's 3, 4,
// and so on.
pid_t owner_spawn(const std::vector<std::string>& argv, int out, const std::string& cwd, int in = -1,
                  const std::vector<int>& pass = {});
// Waits for a child owner_spawn started; its wait status, or -1 when it
// was taken by a cleanup.
int owner_wait(pid_t pid);

// The set is complete: every file of a set directory takes its name, the
// earlier set's files this run did not write are removed and listed in one
// "WARNING: " line; what is still registered stays. Returns the bytes of
// the files installed in the set directory named `dir_path`.
void owner_commit();
int64_t owner_installed_bytes(const std::string& dir_path);

// After an "ERR: " that ends the run: stops the children, removes what is
// registered and says so when a file of the set was created.
void owner_fail();

// The lock the signal thread takes before a cleanup, held while it lives:
// what happens inside is done before a signal ends the run.
struct OwnerHeld {
    OwnerHeld();
    ~OwnerHeld();
    OwnerHeld(const OwnerHeld&) = delete;
    OwnerHeld& operator=(const OwnerHeld&) = delete;
};

// A work directory that is full: an "ERR: " line with its free bytes, for
// the failure of a program that wrote into it.
void owner_report_full_work_dirs();
