/*
 * Writes output through files that owner_create makes, so a run that ends early can have them
 * removed. An OutputFile goes through output_open, output_write and output_close in that order and
 * keeps its path for the error messages. replace_file works on the bare descriptor instead,
 * because it has to sync the data before the rename.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "common/run_owner.h"

OutputFile::~OutputFile()
{
    if (fp)
        std::fclose(fp);
}

void output_open(OutputFile* file, const std::string& path)
{
    output_close(file);
    file->path = path;
    // Never through a symbolic link: the file named is the file written.
    const int fd = owner_create(path, O_RDWR, 0666);
    // owner_create opens with O_NOFOLLOW, which makes open fail with ELOOP when the last part of
    // the path is a link.
    if (fd < 0 && errno == ELOOP)
        fatal("%s is a symbolic link; output files are never written through links\n", path.c_str());
    if (fd < 0)
        fatal("Could not create %s: %s\n", path.c_str(), std::strerror(errno));
    file->fp = fdopen(fd, "wb+");
    if (!file->fp) {
        // close may change errno, so the reason is saved first.
        const int e = errno;
        close(fd);
        fatal("Could not create %s: %s\n", path.c_str(), std::strerror(e));
    }
    // Callers write whole files or large batches of packs: straight to the
    // file, without a copy through a stdio buffer.
    std::setvbuf(file->fp, nullptr, _IONBF, 0);
}

void output_write(OutputFile* file, const void* data, size_t size)
{
    if (size == 0)
        return;
    if (std::fwrite(data, 1, size, file->fp) != size)
        fatal("Could not write %s: %s\n", file->path.c_str(), std::strerror(errno));
}

void output_close(OutputFile* file)
{
    if (!file->fp)
        return;
    std::FILE* fp = file->fp;
    // Cleared before the checks: fatal throws, and the destructor would otherwise close the same
    // stream again.
    file->fp = nullptr;
    bool flushed = std::fflush(fp) == 0;
    // fclose may overwrite errno, so the reason for a failed flush is kept apart.
    int flush_errno = errno;
    bool closed = std::fclose(fp) == 0;
    if (!flushed || !closed)
        fatal("Could not write %s: %s\n", file->path.c_str(), std::strerror(flushed ? errno : flush_errno));
}

void write_whole_file(const std::string& path, const void* data, size_t size)
{
    OutputFile file;
    output_open(&file, path);
    output_write(&file, data, size);
    output_close(&file);
}

void replace_file(const std::string& path, const void* data, size_t size)
{
    const std::string temp = path + ".new";
    const int fd = owner_create(temp, O_WRONLY, 0644);
    if (fd < 0)
        fatal("Could not create %s: %s\n", temp.c_str(), std::strerror(errno));
    const auto* p = static_cast<const uint8_t*>(data);
    int e = 0;
    for (size_t done = 0; done < size && e == 0;) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write without an error of its own is a full device.
        e = n < 0 ? errno : n == 0 ? ENOSPC : 0;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    // Synced before the rename, so the final name never stands for data that the device has not
    // yet accepted.
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0) {
        // owner_forget takes the same lock again below, which works because the mutex is
        // recursive.
        const OwnerHeld held;  // renamed and forgotten in one step
        if (rename(temp.c_str(), path.c_str()) != 0)
            e = errno;
        else
            owner_forget(temp);
    }
    if (e != 0) {
        owner_remove(temp);
        fatal("Could not write %s: %s\n", temp.c_str(), std::strerror(e));
    }
}
