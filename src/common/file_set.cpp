/*
 * Prepares the output directory for one run and decides whether the new set fits beside the
 * earlier one. The caller adds the names it will write, then takes the directories, then checks
 * the space: taking tests those names and counts the earlier set's bytes, which the space check
 * relies on. Everything found in the two zones is examined through open descriptors and only after
 * AUDIO_TS is locked, so a live run's files are not mistaken for leftovers. SetLock takes the same
 * lock for programs that work on a finished set.
 */
#include "common/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/messages.h"
#include "common/run_owner.h"

namespace {

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The name without its suffix must be one of the set's own, so a foreign file that merely ends in
// the suffix is left alone.
bool is_staged_name(const std::string& name, bool (*claims)(const std::string&))
{
    const size_t n = std::strlen(STAGED_SUFFIX);
    return name.size() > n && name.compare(name.size() - n, n, STAGED_SUFFIX) == 0 &&
           claims(name.substr(0, name.size() - n));
}

bool is_video_name(const std::string& name)
{
    return is_video_zone_file(name.c_str());
}

// The names in the open directory `fd`, sorted.
std::vector<std::string> names_in(int fd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so it gets a duplicate and `fd` stays open for
    // the caller. A directory that can not be listed gives an empty list.
    const int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (!d) {
        if (dup_fd >= 0)
            close(dup_fd);
        return names;
    }
    // The duplicate shares its read position with `fd`; without the rewind a second listing would
    // start where the first ended.
    rewinddir(d);
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Opens (creating it first when it is not there) the directory `name` in
// `parent_fd`, never through a link.
int open_zone(FileSet* set, const std::string& name, std::string* path)
{
    *path = set->out + "/" + name;
    // Creating first and accepting EEXIST leaves no gap between a test and the creation, and tells
    // the owner of just those directories this run made.
    if (mkdirat(set->out_fd, name.c_str(), 0777) == 0)
        owner_add_made_dir(*path);
    else if (errno != EEXIST)
        fatal("Could not create directory %s: %s\n", path->c_str(), std::strerror(errno));
    const int fd = openat(set->out_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // The open may refuse a link with ELOOP or ENOTDIR, so the entry itself is looked at to choose
    // the message; errno is kept because fstatat may change it.
    const int e = errno;
    struct stat st;
    if (fstatat(set->out_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        fatal("%s is a symbolic link; the set is never written through links\n", path->c_str());
    fatal("Could not open directory %s: %s\n", path->c_str(), std::strerror(e == ELOOP ? ENOTDIR : e));
}

int64_t file_bytes(int dir_fd, const std::string& name)
{
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // st_blocks counts units of 512 bytes whatever the file system's block size. This is the space
    // the file occupies, not its length: a 1-byte file in a 4096-byte block has 8 units and counts
    // 4096.
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// The earlier set's files in one directory, and what a killed run left
// there under temporary names (removed, and added to `leftovers`).
std::vector<std::string> take_names(FileSet* set, int fd, const std::string& zone,
                                    bool (*claims)(const std::string&), std::vector<std::string>* leftovers)
{
    std::vector<std::string> earlier;
    for (const std::string& name : names_in(fd)) {
        struct stat st;
        // Links are not followed here: a link under a staged name is itself removed, and one under
        // a set name is listed but adds no bytes.
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (is_staged_name(name, claims)) {
            if (unlinkat(fd, name.c_str(), 0) != 0)
                fatal("Could not remove %s/%s/%s: %s\n", set->out.c_str(), zone.c_str(), name.c_str(),
                      std::strerror(errno));
            leftovers->push_back(zone + "/" + name);
        } else if (claims(name)) {
            earlier.push_back(name);
            set->earlier_bytes += file_bytes(fd, name);
        }
    }
    return earlier;
}

// Work directories of runs that are gone: nobody holds their lock.
void remove_dead_work_dirs(FileSet* set, std::vector<std::string>* leftovers)
{
    const size_t n = std::strlen(WORK_DIR_PREFIX);
    for (const std::string& name : names_in(set->out_fd)) {
        if (name.compare(0, n, WORK_DIR_PREFIX) != 0)
            continue;
        const int fd = openat(set->out_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Getting the lock without waiting proves that no process holds it. It was taken as a test
        // only and goes again with the close.
        const bool dead = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        if (!dead)
            continue;
        // With an error code remove_all reports a failure here instead of throwing, so that it
        // ends the run through fatal like the others.
        std::error_code ec;
        std::filesystem::remove_all(set->out + "/" + name, ec);
        if (ec)
            fatal("Could not remove %s/%s: %s\n", set->out.c_str(), name.c_str(), ec.message().c_str());
        leftovers->push_back(name);
    }
}

}  // namespace

bool is_audio_set_name(const std::string& n)
{
    if (n == "AUDIO_TS.IFO" || n == "AUDIO_TS.BUP" || n == "AUDIO_PP.IFO")
        return true;
    // The shortest name left is "ATS_01_0.IFO", 12 characters; testing the length first keeps the
    // fixed indexes below inside the string.
    if (n.size() < 12 || n.compare(0, 4, "ATS_") != 0 || !digit(n[4]) || !digit(n[5]) || n[6] != '_')
        return false;
    if (n == n.substr(0, 7) + "0.IFO" || n == n.substr(0, 7) + "0.BUP")
        return true;
    // The number may have several digits: in "ATS_01_10.AOB" the dot is at 9 and the digits are at
    // 7 and 8.
    const size_t dot = n.size() - 4;
    if (n.compare(dot, 4, ".AOB") != 0 || dot == 7)
        return false;
    for (size_t i = 7; i < dot; ++i)
        if (!digit(n[i]))
            return false;
    // Numbers start at 1 and have no leading zero, so "ATS_01_0.AOB" and "ATS_01_01.AOB" are not
    // the set's.
    return n[7] != '0';
}

bool is_video_zone_file(const char* name)
{
    const std::string s = name;
    if (s == "VIDEO_TS.IFO" || s == "VIDEO_TS.BUP" || s == "VIDEO_TS.VOB")
        return true;
    // VTS_nn_m.IFO / .BUP / .VOB
    if (s.size() != 12 || s.compare(0, 4, "VTS_") != 0 || s[6] != '_' || s[8] != '.')
        return false;
    const std::string ext = s.substr(9);
    return digit(s[4]) && digit(s[5]) && digit(s[7]) && (ext == "IFO" || ext == "BUP" || ext == "VOB");
}

FileSet::~FileSet()
{
    for (int fd : {out_fd, audio_fd, video_fd})
        if (fd >= 0)
            close(fd);
}

void file_set_add(FileSet* set, const std::string& name)
{
    if (std::find(set->names.begin(), set->names.end(), name) == set->names.end())
        set->names.push_back(name);
}

// The order matters: directories, lock, check of the names to write, removal of leftovers,
// hand-over. A refused link or a busy directory thus ends the run before anything is removed.
void file_set_take(FileSet* set, const std::string& out)
{
    set->out = out;
    if (mkdir(out.c_str(), 0777) == 0) {
        owner_add_made_dir(out);
    } else {
        // stat follows links, so a link to a directory is accepted. When the path is something
        // else, errno is still EEXIST, and ENOTDIR gives the clearer message.
        struct stat st;
        if (errno != EEXIST || stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fatal("Could not create directory %s: %s\n", out.c_str(), std::strerror(errno == EEXIST ? ENOTDIR : errno));
        msg_warning("Could not create directory %s - does it already exist?\n", out.c_str());
    }
    // The output directory itself may be reached through a link.
    set->out_fd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (set->out_fd < 0)
        fatal("Could not open directory %s: %s\n", out.c_str(), std::strerror(errno));
    set->audio_fd = open_zone(set, "AUDIO_TS", &set->audio_ts);
    set->video_fd = open_zone(set, "VIDEO_TS", &set->video_ts);
    // The lock first: what is in the directories is this run's from here.
    if (flock(set->audio_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            fatal("%s is in use by another quorvel run\n", set->audio_ts.c_str());
        fatal("Could not lock directory %s: %s\n", set->audio_ts.c_str(), std::strerror(errno));
    }
    for (const std::string& name : set->names) {
        struct stat st;
        // A name that is not there yet is the normal case and needs no check.
        if (fstatat(set->audio_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            fatal("%s/%s is a symbolic link; output files are never written through links\n",
                  set->audio_ts.c_str(), name.c_str());
        // Found now, not when the finished set takes its names.
        if (!S_ISREG(st.st_mode))
            fatal("Could not create %s/%s: %s\n", set->audio_ts.c_str(), name.c_str(),
                  std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EEXIST));
    }
    std::vector<std::string> leftovers;
    std::vector<std::string> audio = take_names(set, set->audio_fd, "AUDIO_TS", is_audio_set_name, &leftovers);
    std::vector<std::string> earlier_video = take_names(set, set->video_fd, "VIDEO_TS", is_video_name, &leftovers);
    remove_dead_work_dirs(set, &leftovers);
    if (!leftovers.empty()) {
        std::string list;
        for (const std::string& l : leftovers)
            list += (list.empty() ? "" : ", ") + l;
        msg_warning("Removed what an interrupted run left in %s: %s\n", out.c_str(), list.c_str());
    }
    // The owner gets descriptors of its own, which outlast those of the set. A flock belongs to
    // the open file, not to the descriptor number, so closing the set's AUDIO_TS descriptor does
    // not release the lock while the duplicate is open.
    owner_add_dir(set->audio_ts, fcntl(set->audio_fd, F_DUPFD_CLOEXEC, 0), std::move(audio));
    owner_add_dir(set->video_ts, fcntl(set->video_fd, F_DUPFD_CLOEXEC, 0), std::move(earlier_video));
}

void file_set_check_space(const FileSet* set, int64_t audio, int64_t video, int64_t work)
{
    // What each file system must hold; AUDIO_TS, VIDEO_TS and OUT are
    // mostly one.
    struct Need {
        dev_t dev;
        std::string dir;
        int fd;
        int64_t bytes;
    };
    // One entry for each file system, told apart by device number. If all three directories share
    // one, needs of 4, 1 and 2 GB become a single need of 7 GB, reported under the first
    // directory; testing them singly could pass three times and still run out.
    std::vector<Need> needs;
    const struct {
        int fd;
        const std::string* dir;
        int64_t bytes;
    } parts[] = {{set->audio_fd, &set->audio_ts, audio}, {set->video_fd, &set->video_ts, video},
                 {set->out_fd, &set->out, work}};
    for (const auto& p : parts) {
        // A directory that receives nothing is not asked for its space; AUDIO_TS is always
        // included.
        if (p.bytes == 0 && p.fd != set->audio_fd)
            continue;
        struct stat st;
        if (fstat(p.fd, &st) != 0)
            fatal("Could not read the free space of %s: %s\n", p.dir->c_str(), std::strerror(errno));
        auto it = std::find_if(needs.begin(), needs.end(), [&](const Need& n) { return n.dev == st.st_dev; });
        if (it == needs.end())
            needs.push_back({st.st_dev, *p.dir, p.fd, p.bytes});
        else
            it->bytes += p.bytes;
    }
    struct stat audio_st;
    fstat(set->audio_fd, &audio_st);
    bool in_place = false;
    for (const Need& n : needs) {
        struct statvfs vfs;
        if (fstatvfs(n.fd, &vfs) != 0)
            fatal("Could not read the free space of %s: %s\n", n.dir.c_str(), std::strerror(errno));
        // f_bavail leaves out the blocks reserved for the superuser, and it counts in units of
        // f_frsize.
        const int64_t free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        // The earlier set lies in AUDIO_TS and VIDEO_TS, taken as one file system.
        const int64_t earlier = n.dev == audio_st.st_dev ? set->earlier_bytes : 0;
        const char* what = work > 0 ? "the set and its work files need" : "the set needs";
        // With 3 GB free and an earlier set of 4 GB, a need of 8 GB exceeds 7 and ends the run. A
        // need of 5 GB passes here but exceeds the 3 free, so the test below chooses replacement
        // in place.
        if (n.bytes > free_bytes + earlier) {
            if (earlier > 0)
                fatal("Not enough space in %s: %s %lld bytes, %lld are free (%lld of them once the earlier set "
                      "is removed)\n",
                      n.dir.c_str(), what, static_cast<long long>(n.bytes),
                      static_cast<long long>(free_bytes + earlier), static_cast<long long>(earlier));
            fatal("Not enough space in %s: %s %lld bytes, %lld are free\n", n.dir.c_str(), what,
                  static_cast<long long>(n.bytes), static_cast<long long>(free_bytes));
        }
        if (n.bytes > free_bytes) {
            msg_warning("Not enough space in %s to keep the earlier set until the new one is complete (%s %lld "
                        "bytes, %lld are free): the earlier set is replaced as the new one is written, and is lost "
                        "if this run fails\n",
                        n.dir.c_str(), what, static_cast<long long>(n.bytes), static_cast<long long>(free_bytes));
            in_place = true;
        }
    }
    // Reached only when every file system can hold its share. The answer is one for the whole set:
    // a single short file system switches all of it to replacement in place.
    owner_replace_in_place(in_place);
}

SetLock::~SetLock()
{
    if (fd >= 0)
        close(fd);
}

void lock_audio_ts(SetLock* lock, const std::string& audio_ts, bool exclusive)
{
    // On failure the lock object keeps -1 and the caller goes on without a lock.
    const int fd = open(audio_ts.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Shared holders can coexist, but each conflicts with the exclusive lock file_set_take holds.
    // LOCK_NB makes a conflict an error at once instead of a wait.
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK)
            fatal("%s is in use by another quorvel run\n", audio_ts.c_str());
        fatal("Could not lock directory %s: %s\n", audio_ts.c_str(), std::strerror(e));
    }
    // Stored only once the lock is held; from here the destructor's close releases it.
    lock->fd = fd;
}
