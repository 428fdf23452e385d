/*
 * Tracks the files a run writes into one directory, so that leftovers of an earlier run and
 * partial output of this one can be removed. Names are registered in a FileSet; file_set_begin
 * makes it the active set and installs the signal handler, file_set_note_created extends it as
 * files appear, and file_set_fail or file_set_end closes that phase. The handler does not read the
 * FileSet but global copies of its paths, which are rebuilt whenever a name is added during the
 * run.
 */
#include "common/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/messages.h"
#include "common/progress.h"

namespace {

// Set from file_set_begin until file_set_fail or file_set_end; while it is null, created files are
// not recorded. The set is borrowed and must outlive that span.
FileSet* g_active = nullptr;

// What the signal handler needs, made before it can run: it only calls
// unlink, write and _exit.
std::vector<std::string> g_paths;
// Points into the strings of g_paths, so the two are always rebuilt together.
std::vector<const char*> g_path_ptrs;
std::string g_interrupt_line;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int sig)
{
    if (progress_line_shown()) {
        static const char erase[] = "\r\033[K";
        [[maybe_unused]] ssize_t w = write(STDERR_FILENO, erase, sizeof erase - 1);
    }
    // Results are ignored: a name that was registered but not yet created simply fails to unlink.
    for (const char* p : g_path_ptrs)
        unlink(p);
    [[maybe_unused]] ssize_t w = write(STDERR_FILENO, g_interrupt_line.data(), g_interrupt_line.size());
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143, as a shell reports them.
    _exit(128 + sig);
}

void set_handlers(void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Each handler runs with all three signals blocked, so a second one can not cut the removal
    // short.
    for (int s : SIGNALS)
        sigaddset(&sa.sa_mask, s);
    for (int s : SIGNALS)
        sigaction(s, &sa, nullptr);
}

bool is_written(const FileSet* set, const std::string& name)
{
    return std::find(set->names.begin(), set->names.end(), name) != set->names.end();
}

bool claimed(const FileSet* set, const std::string& name)
{
    for (auto kind : set->kinds)
        if (kind(name))
            return true;
    return false;
}

// The names include "." and "..", and are sorted because readdir promises no order. A directory
// that can not be opened gives an empty list.
std::vector<std::string> directory_names(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

FileSet::~FileSet()
{
    if (lock_fd >= 0)
        close(lock_fd);
}

void file_set_add(FileSet* set, const std::string& name)
{
    if (!is_written(set, name))
        set->names.push_back(name);
}

void file_set_lock(FileSet* set)
{
    // The lock sits on the directory itself, so no lock file is left in it. The descriptor must
    // stay open as long as the lock is needed, and close-on-exec keeps it from programs the run
    // starts.
    set->lock_fd = open(set->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (set->lock_fd < 0)
        fatal("Could not open directory %s: %s\n", set->dir.c_str(), std::strerror(errno));
    if (flock(set->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            fatal("%s is in use by another quorvel run\n", set->dir.c_str());
        fatal("Could not lock directory %s: %s\n", set->dir.c_str(), std::strerror(errno));
    }
}

void file_set_refuse_links(const FileSet* set)
{
    for (const std::string& name : set->names) {
        const std::string path = set->dir + "/" + name;
        struct stat st;
        // lstat looks at the name itself, where stat would follow the link. A name that does not
        // exist yet passes.
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            fatal("%s is a symbolic link; output files are never written through links\n", path.c_str());
    }
}

std::vector<std::string> file_set_stale(const FileSet* set)
{
    std::vector<std::string> stale;
    for (const std::string& name : directory_names(set->dir))
        if (claimed(set, name) && !is_written(set, name))
            stale.push_back(name);
    return stale;
}

int64_t file_set_existing_bytes(const FileSet* set)
{
    int64_t bytes = 0;
    for (const std::string& name : directory_names(set->dir)) {
        struct stat st;
        if ((is_written(set, name) || claimed(set, name)) && lstat((set->dir + "/" + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            bytes += static_cast<int64_t>(st.st_blocks) * 512;
    }
    return bytes;
}

void file_set_remove_stale(const FileSet* set)
{
    const std::vector<std::string> stale = file_set_stale(set);
    if (stale.empty())
        return;
    std::string list;
    for (const std::string& name : stale) {
        const std::string path = set->dir + "/" + name;
        if (unlink(path.c_str()) != 0)
            fatal("Could not remove %s: %s\n", path.c_str(), std::strerror(errno));
        list += (list.empty() ? "" : ", ") + name;
    }
    msg_warning("Removed files of an earlier set from %s: %s\n", set->dir.c_str(), list.c_str());
}

namespace {

// Rebuilds what the handler reads, with the signals held back meanwhile.
void prepare_handler_paths(const FileSet* set)
{
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : SIGNALS)
        sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &old);
    g_paths.clear();
    for (const std::string& name : set->names)
        g_paths.push_back(set->dir + "/" + name);
    g_path_ptrs.clear();
    // Taken only after g_paths is complete, because growing that vector can move its strings and
    // leave earlier pointers dangling.
    for (const std::string& p : g_paths)
        g_path_ptrs.push_back(p.c_str());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void file_set_begin(FileSet* set)
{
    g_active = set;
    prepare_handler_paths(set);
    g_interrupt_line = "ERR: Interrupted: removed the partial file set in " + set->dir + "\n";
    // Comes last, since the handler may run at once and needs the paths and the message ready.
    set_handlers(on_signal);
}

void file_set_note_created(const std::string& path)
{
    FileSet* set = g_active;
    // The slash is part of the comparison, so with dir "d/AUDIO_TS" the path "d/AUDIO_TS/x"
    // matches and "d/AUDIO_TS2/x" does not. The match is textual: the path must spell the
    // directory as dir does.
    if (!set || path.compare(0, set->dir.size() + 1, set->dir + "/") != 0)
        return;
    set->created = true;
    // A file no writer registered is the run's all the same.
    const std::string name = path.substr(set->dir.size() + 1);
    if (!is_written(set, name)) {
        set->names.push_back(name);
        prepare_handler_paths(set);
    }
}

void file_set_fail(FileSet* set)
{
    set_handlers(SIG_DFL);
    g_active = nullptr;
    // Until this run has created something, files under the registered names belong to an earlier
    // run and are left in place.
    if (!set->created)
        return;
    bool all = true;
    for (const std::string& name : set->names) {
        const std::string path = set->dir + "/" + name;
        struct stat st;
        // Names that are already gone and names that are directories are passed over without
        // counting as failures.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) != 0 && errno != ENOENT) {
            msg_error("Could not remove %s: %s\n", path.c_str(), std::strerror(errno));
            all = false;
        }
    }
    if (all)
        msg_error("Removed the partial file set in %s\n", set->dir.c_str());
    else
        msg_error("The partial file set in %s is not complete: remove it before using the directory\n",
                  set->dir.c_str());
}

void file_set_end(FileSet*)
{
    set_handlers(SIG_DFL);
    g_active = nullptr;
}
