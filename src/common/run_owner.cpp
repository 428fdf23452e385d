/*
 * Keeps one process-wide record of what a run has put on disk and which children it has started,
 * so that a failure or a signal can undo it. owner_start resets the record; set directories are
 * then registered, and files made in them carry a temporary suffix until owner_commit renames
 * them. Files elsewhere are recorded by path under their own names. owner_fail and the signal
 * thread both end in clean_up, after which new files and children are refused until the next
 * owner_start. One recursive mutex guards the record.
 */
#include "common/run_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/messages.h"
#include "common/progress.h"

// "track.bin" in a set directory is on disk as "track.bin.quorvel-new" until owner_commit cuts
// these 12 characters off again.
const char* const STAGED_SUFFIX = ".quorvel-new";
const char* const WORK_DIR_PREFIX = ".quorvel-work-";

namespace fs = std::filesystem;

namespace {

constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// How long a child may take to end after SIGTERM before it gets SIGKILL.
constexpr auto CHILD_GRACE = std::chrono::seconds(5);
// Less than this free in a work directory's file system counts as full.
constexpr int64_t FULL_BELOW = int64_t{1} << 20;

// A registered set directory. The names in its lists are relative to `fd`, which this record takes
// over and the next owner_start closes.
struct OwnedDir {
    std::string path;
    int fd = -1;
    std::vector<std::string> created;    // temporary names on disk
    std::vector<std::string> earlier;    // an earlier set's files
    std::vector<std::string> installed;  // names given by owner_commit
};

// Something made outside the set directories; clean_up deletes it unless owner_remove or
// owner_forget has dropped the entry before.
struct OwnedPath {
    std::string path;
    bool directory = false;
    int lock_fd = -1;  // a work directory's lock
};

// The mutex is recursive because a thread may call in while it already holds it, as replace_file
// does with owner_forget under an OwnerHeld. `stopping` refuses anything new, `in_place` asks for
// the earlier set to go early, and `committed` protects the installed files from clean_up.
struct Owner {
    std::recursive_mutex mutex;
    std::deque<OwnedDir> dirs;
    std::vector<std::string> made_dirs;
    std::vector<OwnedPath> paths;
    std::vector<pid_t> children;
    bool started = false;
    bool stopping = false;
    bool in_place = false;
    bool earlier_removed = false;
    bool committed = false;
    // The process's signal state as it started, for the children.
    sigset_t caught{};
    sigset_t start_mask{};
    bool pipe_ignored = false;
    bool thread_running = false;
};

Owner& owner()
{
    // Never destroyed: the signal thread may use it until the process ends.
    static Owner* o = new Owner;
    return *o;
}

// Splits at the last slash: "set/a.bin" gives "set" with `base` "a.bin", and a bare "a.bin" gives
// ".".
std::string dir_part(const std::string& path, std::string* base)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *base = path;
        return ".";
    }
    *base = path.substr(slash + 1);
    return path.substr(0, slash);
}

// Directories are compared as text, so "./set" does not match a registered "set": callers must
// spell the path as they gave it to owner_add_dir. `base` is filled even when nothing matches.
OwnedDir* find_dir(Owner* o, const std::string& path, std::string* base)
{
    const std::string dir = dir_part(path, base);
    for (OwnedDir& d : o->dirs)
        if (d.path == dir)
            return &d;
    return nullptr;
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

void erase(std::vector<std::string>* v, const std::string& s)
{
    v->erase(std::remove(v->begin(), v->end(), s), v->end());
}

// Sends SIGTERM to every child's process group and waits for them; one that
// does not end in time gets SIGKILL.
void stop_children(Owner* o)
{
    // A negative pid addresses the process group, which owner_spawn has the child lead, so
    // programs the child started in it are told as well.
    for (pid_t pid : o->children)
        kill(-pid, SIGTERM);
    for (pid_t pid : o->children) {
        // The time runs anew for each child as its turn comes: two that ignore SIGTERM can take
        // about 2 x 5 = 10 seconds.
        const auto deadline = std::chrono::steady_clock::now() + CHILD_GRACE;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // An error other than EINTR counts as ended, such as ECHILD when owner_wait has
            // already collected the child.
            if (r == pid || (r < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    o->children.clear();
}

// A file that is already gone is no error. The names stay in `earlier`, from which owner_commit
// reports those the new set did not replace.
void remove_earlier(Owner* o)
{
    for (OwnedDir& d : o->dirs)
        for (const std::string& name : d.earlier)
            if (unlinkat(d.fd, name.c_str(), 0) != 0 && errno != ENOENT)
                fatal("Could not remove %s/%s: %s\n", d.path.c_str(), name.c_str(), std::strerror(errno));
    o->earlier_removed = true;
}

// Removes everything registered; `failures` gets the paths that could not
// be removed. True when a file of a set directory was created.
bool clean_up(Owner* o, std::vector<std::string>* failures)
{
    o->stopping = true;
    // Children end before the files go; one still running could go on writing to them.
    stop_children(o);
    bool set_files = false;
    for (OwnedDir& d : o->dirs) {
        // A commit cut short has given some files their names already.
        if (!o->committed)
            d.created.insert(d.created.end(), d.installed.begin(), d.installed.end());
        for (const std::string& name : d.created) {
            if (unlinkat(d.fd, name.c_str(), 0) != 0 && errno != ENOENT)
                failures->push_back(d.path + "/" + name);
            // Set even when the removal failed, since owner_fail must then say that the set is
            // incomplete.
            set_files = true;
        }
        // Emptied so that a second clean_up, as when a signal follows owner_fail, does not count
        // these files again.
        d.created.clear();
        if (!o->committed)
            d.installed.clear();
    }
    for (OwnedPath& p : o->paths) {
        std::error_code ec;
        if (p.directory)
            fs::remove_all(p.path, ec);
        else if (unlink(p.path.c_str()) != 0 && errno != ENOENT)
            ec = std::error_code(errno, std::generic_category());
        if (ec)
            failures->push_back(p.path);
        // Closing the descriptor releases the lock, so a work directory stays locked while its
        // contents are being deleted.
        if (p.lock_fd >= 0)
            close(p.lock_fd);
    }
    o->paths.clear();
    // Directories this run made, innermost first, only when empty.
    for (auto it = o->made_dirs.rbegin(); it != o->made_dirs.rend(); ++it)
        rmdir(it->c_str());
    return set_files;
}

std::string first_set_dir(const Owner* o)
{
    return o->dirs.empty() ? "" : o->dirs.front().path;
}

[[noreturn]] void stop_on_signal(int sig)
{
    Owner* o = &owner();
    o->mutex.lock();  // held until the process ends: nothing more is created
    std::vector<std::string> failures;
    // After the commit the set is finished: a signal then removes only the other recorded paths,
    // and the message speaks of no set.
    const bool had_set = !first_set_dir(o).empty() && !o->committed;
    clean_up(o, &failures);
    std::string text;
    if (progress_line_shown())
        text += "\r\033[K";
    for (const std::string& f : failures)
        text += "ERR: Could not remove " + f + "\n";
    text += had_set ? "ERR: Interrupted: removed the partial file set in " + first_set_dir(o) + "\n"
                    : "ERR: Interrupted\n";
    if (!messages_quiet()) {
        // Written straight to the descriptor, without waiting for a stdio lock that another thread
        // may hold. write may take only part of the text, hence the loop.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    // _exit runs no static destructors or exit handlers, which other threads could still be
    // relying on. The status follows the shell's convention: SIGINT, 2, gives 130.
    _exit(128 + sig);
}

// Takes the signals as return values rather than in a handler, so stop_on_signal is free to lock,
// allocate and wait. An interrupted wait simply starts again.
void signal_thread(sigset_t caught)
{
    for (;;) {
        const int sig = sigwaitinfo(&caught, nullptr);
        if (sig > 0)
            stop_on_signal(sig);
    }
}

}  // namespace

// The first call has to come before other threads are started: they inherit the mask blocked here,
// and a thread without it could take SIGTERM's default action and end the process with no
// clean-up.
void owner_start()
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (!o->thread_running) {
        // Read before the signals are blocked below; owner_spawn gives this mask back to the
        // children.
        pthread_sigmask(SIG_SETMASK, nullptr, &o->start_mask);
        sigemptyset(&o->caught);
        for (int sig : CAUGHT_SIGNALS) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;  // as under nohup: the signal does not end the run
            sigaddset(&o->caught, sig);
        }
        struct sigaction pipe_action {};
        sigaction(SIGPIPE, nullptr, &pipe_action);
        o->pipe_ignored = pipe_action.sa_handler == SIG_IGN;
        // A write to a closed pipe now fails with EPIPE instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        // Blocked before the thread is created, so that it inherits the mask sigwaitinfo needs.
        pthread_sigmask(SIG_BLOCK, &o->caught, nullptr);
        std::thread(signal_thread, o->caught).detach();
        o->thread_running = true;
    }
    // A later call begins a new run: the last one's descriptors are closed and its entries
    // dropped, but its files stay on disk.
    for (OwnedDir& d : o->dirs)
        if (d.fd >= 0)
            close(d.fd);
    for (OwnedPath& p : o->paths)
        if (p.lock_fd >= 0)
            close(p.lock_fd);
    o->dirs.clear();
    o->made_dirs.clear();
    o->paths.clear();
    o->children.clear();
    o->stopping = false;
    o->in_place = false;
    o->earlier_removed = false;
    o->committed = false;
    o->started = true;
}

// From here on, a file that owner_create makes directly in `path` is staged. One in a subdirectory
// is not, because its directory part differs.
void owner_add_dir(const std::string& path, int fd, std::vector<std::string> earlier)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    OwnedDir d;
    d.path = path;
    d.fd = fd;
    d.earlier = std::move(earlier);
    o->dirs.push_back(std::move(d));
}

// To be called from the outside in: clean_up walks the list backwards, so "out" must be added
// before "out/sub" for both to be removed.
void owner_add_made_dir(const std::string& path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    o->made_dirs.push_back(path);
}

// With true, the earlier set is deleted once the first new file exists instead of at the commit.
// That frees its space sooner, but a failure afterwards leaves neither set.
void owner_replace_in_place(bool in_place)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    o->in_place = in_place;
}

void owner_make_link(const std::string& target, const std::string& path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (o->stopping)
        fatal("Can not create %s: %s\n", path.c_str(), std::strerror(ECANCELED));
    // Recorded before the link exists, so no link is ever on disk without an entry. The entry is
    // taken back when symlink fails, as with EEXIST, or clean_up would delete what was already
    // there.
    o->paths.push_back({path, false, -1});
    if (symlink(target.c_str(), path.c_str()) != 0) {
        const int e = errno;
        o->paths.pop_back();
        fatal("Can not create %s: %s\n", path.c_str(), std::strerror(e));
    }
}

// Returns a descriptor, or -1 with errno set. In a set directory the file is made anew under its
// temporary name; elsewhere it keeps its own name and an existing file is truncated.
int owner_create(const std::string& path, int flags, mode_t mode)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (o->stopping) {
        errno = ECANCELED;
        return -1;
    }
    std::string base;
    OwnedDir* d = o->started ? find_dir(o, path, &base) : nullptr;
    if (!d) {
        const bool registered = o->started && std::none_of(o->paths.begin(), o->paths.end(),
                                                           [&](const OwnedPath& p) { return p.path == path; });
        if (registered)
            o->paths.push_back({path, false, -1});
        const int fd = open(path.c_str(), flags | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && registered) {
            const int e = errno;
            o->paths.pop_back();
            errno = e;
        }
        return fd;
    }
    const std::string name = base + STAGED_SUFFIX;
    // A name created twice must be listed once: on the second entry owner_commit would delete the
    // file it had just installed and then find nothing to rename.
    const bool known = contains(d->created, name);
    if (!known)
        d->created.push_back(name);
    // A temporary name is this run's alone: whatever is there goes.
    unlinkat(d->fd, name.c_str(), 0);
    // O_EXCL makes this fail if something takes the name again after the unlink, rather than open
    // it.
    const int fd = openat(d->fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int e = errno;
        if (!known)
            erase(&d->created, name);
        errno = e;
        return -1;
    }
    // The earlier set goes only once this run's first file exists.
    if (o->in_place && !o->earlier_removed) {
        try {
            remove_earlier(o);
        } catch (const RunAborted&) {
            // The caller never receives this descriptor, so it is closed here. The file stays in
            // `created` for clean_up.
            close(fd);
            throw;
        }
    }
    return fd;
}

// Takes the final name both before and after the commit: while the staged name is listed that file
// is opened, later the installed one.
int owner_open_written(const std::string& path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    std::string base;
    OwnedDir* d = o->started ? find_dir(o, path, &base) : nullptr;
    if (!d)
        return open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string staged = base + STAGED_SUFFIX;
    const std::string& name = contains(d->created, staged) ? staged : base;
    return openat(d->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// `to` must lie in a registered directory, or the call fails with EINVAL. `from` must be on the
// same file system, because renameat does not copy and gives EXDEV otherwise.
void owner_move_into_set(const std::string& from, const std::string& to)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    std::string base;
    OwnedDir* d = find_dir(o, to, &base);
    if (o->stopping || !d)
        fatal("Can not write %s: %s\n", to.c_str(), std::strerror(o->stopping ? ECANCELED : EINVAL));
    const std::string name = base + STAGED_SUFFIX;
    if (!contains(d->created, name))
        d->created.push_back(name);
    unlinkat(d->fd, name.c_str(), 0);
    if (renameat(AT_FDCWD, from.c_str(), d->fd, name.c_str()) != 0) {
        const int e = errno;
        erase(&d->created, name);
        fatal("Can not write %s: %s\n", to.c_str(), std::strerror(e));
    }
    if (o->in_place && !o->earlier_removed)
        remove_earlier(o);
}

// mkstemp needs `tmpl` to end in "XXXXXX" and writes the chosen name into this copy. The empty
// file left on disk keeps the name taken.
std::string owner_make_temp_file(std::string tmpl)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (o->stopping)
        fatal("Can not create a temporary file %s: %s\n", tmpl.c_str(), std::strerror(ECANCELED));
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        fatal("Can not create a temporary file %s: %s\n", tmpl.c_str(), std::strerror(errno));
    close(fd);
    o->paths.push_back({tmpl, false, -1});
    return tmpl;
}

std::string owner_make_work_dir(const std::string& parent)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    std::string tmpl = parent + "/" + WORK_DIR_PREFIX + "XXXXXX";
    if (o->stopping)
        fatal("Can not create a work directory %s: %s\n", tmpl.c_str(), std::strerror(ECANCELED));
    if (!mkdtemp(tmpl.data()))
        fatal("Can not create a work directory %s: %s\n", tmpl.c_str(), std::strerror(errno));
    const int fd = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The lock lasts as long as the descriptor is open and goes with the process even when it is
    // killed. Not getting it is no error; the directory is used all the same.
    if (fd >= 0)
        flock(fd, LOCK_EX | LOCK_NB);
    o->paths.push_back({tmpl, true, fd});
    return tmpl;
}

// Removal errors are not reported. A path with no entry is deleted too, a directory with all it
// holds, so pass only what the run itself made.
void owner_remove(const std::string& path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    for (auto it = o->paths.begin(); it != o->paths.end(); ++it) {
        if (it->path != path)
            continue;
        std::error_code ec;
        if (it->directory)
            fs::remove_all(path, ec);
        else
            unlink(path.c_str());
        if (it->lock_fd >= 0)
            close(it->lock_fd);
        o->paths.erase(it);
        return;
    }
    // Not registered (the owner was not started): removed all the same.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Drops the entry and leaves the file on disk, where clean_up no longer touches it.
void owner_forget(const std::string& path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    for (auto it = o->paths.begin(); it != o->paths.end(); ++it) {
        if (it->path == path) {
            if (it->lock_fd >= 0)
                close(it->lock_fd);
            o->paths.erase(it);
            return;
        }
    }
}

// `out` becomes both standard output and standard error, a negative `in` means /dev/null, and the
// descriptors in `pass` appear in the child as 3, 4 and so on. args[0] must be a path, as execv
// does not search PATH. Returns the pid, or -1 with errno set.
pid_t owner_spawn(const std::vector<std::string>& args, int out, const std::string& cwd, int in,
                  const std::vector<int>& pass)
{
    constexpr size_t MAX_PASSED = 16;
    if (pass.size() > MAX_PASSED) {
        errno = EMFILE;
        return -1;
    }
    // This array and argv are built before the fork: the child may not allocate, since another
    // thread could have held the allocator's lock at that moment.
    int passed[MAX_PASSED];
    const int npassed = static_cast<int>(pass.size());
    std::copy(pass.begin(), pass.end(), passed);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (o->stopping) {
        errno = ECANCELED;
        return -1;
    }
    // The lock covers the fork and the recording of the pid, so clean_up can not run in between
    // and miss the child.
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        if (!o->pipe_ignored)
            signal(SIGPIPE, SIG_DFL);
        // A signal mask survives exec: with SIGTERM still blocked, the child would not react to
        // stop_children until SIGKILL.
        sigprocmask(SIG_SETMASK, &o->start_mask, nullptr);
        const int input = in >= 0 ? in : open("/dev/null", O_RDONLY);
        if (input >= 0)
            dup2(input, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Out of the way of 3 .. 3 + n first, then into place.
        for (int i = 0; i < npassed; ++i)
            passed[i] = fcntl(passed[i], F_DUPFD_CLOEXEC, 3 + npassed);
        // With `pass` {4, 3} the copies land at 5 or above and then go to 3 and 4; a direct
        // dup2(4, 3) would overwrite the old 3 before it was copied. dup2 leaves close-on-exec
        // off, so only these final copies outlive the exec.
        for (int i = 0; i < npassed; ++i)
            dup2(passed[i], 3 + i);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // Comes after the chdir, so a relative args[0] is looked up from `cwd`.
        execv(argv[0], argv.data());
        const char* why = std::strerror(errno);
        if (write(2, "Can not run the program: ", 25) < 0 || write(2, why, std::strlen(why)) < 0) {
        }
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);  // also here: the group exists before a signal is sent to it
        o->children.push_back(pid);
    }
    return pid;
}

// Waits without the lock: holding it would keep the signal thread from stopping the run until the
// child ended by itself. Returns the raw wait status, or -1 when waitpid fails, as when clean_up
// collected the child first.
int owner_wait(pid_t pid)
{
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    o->children.erase(std::remove(o->children.begin(), o->children.end(), pid), o->children.end());
    return r == pid ? status : -1;
}

// Gives the files their final names one at a time, so the set as a whole does not appear at once.
// Each is noted in `installed` as it is renamed, which lets clean_up take back a commit that fails
// halfway.
void owner_commit()
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    const size_t suffix = std::strlen(STAGED_SUFFIX);
    for (OwnedDir& d : o->dirs) {
        std::sort(d.created.begin(), d.created.end());
        for (const std::string& name : d.created) {
            const std::string final_name = name.substr(0, name.size() - suffix);
            // The earlier file goes first: a rename over it would have the
            // file system flush the new one at once.
            if (unlinkat(d.fd, final_name.c_str(), 0) != 0 && errno != ENOENT)
                fatal("Could not remove %s/%s: %s\n", d.path.c_str(), final_name.c_str(), std::strerror(errno));
            if (renameat(d.fd, name.c_str(), d.fd, final_name.c_str()) != 0)
                fatal("Could not name %s/%s: %s\n", d.path.c_str(), final_name.c_str(), std::strerror(errno));
            d.installed.push_back(final_name);
        }
        d.created.clear();
    }
    // What the earlier set holds and this one does not write.
    std::string list, out;
    for (OwnedDir& d : o->dirs) {
        std::string zone;
        // A directory "disc/zone1" gives `out` "disc" and `zone` "zone1", so a leftover is listed
        // as "zone1/old.bin".
        out = dir_part(d.path, &zone);
        std::sort(d.earlier.begin(), d.earlier.end());
        for (const std::string& name : d.earlier) {
            if (contains(d.installed, name))
                continue;
            // With the earlier set already removed in place, the name is only listed.
            if (!o->earlier_removed && unlinkat(d.fd, name.c_str(), 0) != 0 && errno != ENOENT)
                fatal("Could not remove %s/%s: %s\n", d.path.c_str(), name.c_str(), std::strerror(errno));
            list += (list.empty() ? "" : ", ") + zone + "/" + name;
        }
        d.earlier.clear();
    }
    // Set once the leftovers are gone: if removing one fails, clean_up still takes the new files
    // back.
    o->committed = true;
    if (!list.empty())
        msg_warning("Removed files of an earlier set from %s: %s\n", out.c_str(), list.c_str());
}

// Gives 0 before owner_commit, as staged files are not counted. A file that can not be examined
// adds nothing.
int64_t owner_installed_bytes(const std::string& dir_path)
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    int64_t bytes = 0;
    for (const OwnedDir& d : o->dirs) {
        if (d.path != dir_path)
            continue;
        for (const std::string& name : d.installed) {
            struct stat st;
            if (fstatat(d.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                bytes += st.st_size;
        }
    }
    return bytes;
}

// Does nothing before owner_start. When no set file was created, or the set is already committed,
// clean_up returns false and no message about a set follows.
void owner_fail()
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    if (!o->started)
        return;
    std::vector<std::string> failures;
    const bool set_files = clean_up(o, &failures);
    for (const std::string& f : failures)
        msg_error("Could not remove %s\n", f.c_str());
    const std::string set = first_set_dir(o);
    if (!set_files || set.empty())
        return;
    if (failures.empty())
        msg_error("Removed the partial file set in %s\n", set.c_str());
    else
        msg_error("The partial file set in %s is not complete: remove it before using the directory\n",
                  set.c_str());
}

// Lets a caller join several steps so that no clean-up falls between them. A signal waits for as
// long as this is held, so keep the scope short.
OwnerHeld::OwnerHeld()
{
    owner().mutex.lock();
}

OwnerHeld::~OwnerHeld()
{
    owner().mutex.unlock();
}

// To be called before owner_fail, because clean_up empties `paths` and would leave no directory to
// look at.
void owner_report_full_work_dirs()
{
    Owner* o = &owner();
    std::lock_guard<std::recursive_mutex> lock(o->mutex);
    for (const OwnedPath& p : o->paths) {
        struct statvfs vfs;
        if (!p.directory || statvfs(p.path.c_str(), &vfs) != 0)
            continue;
        // f_bavail counts blocks of f_frsize bytes open to ordinary users: 255 blocks of 4096 are
        // 1044480 bytes and count as full, 256 reach the limit of 1048576 and do not.
        const int64_t free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (free_bytes < FULL_BELOW)
            msg_error("The file system of %s is full (%lld bytes free)\n", p.path.c_str(),
                      static_cast<long long>(free_bytes));
    }
}
