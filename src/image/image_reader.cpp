/*
 * Reads byte ranges and whole files out of a disc image, which may be a regular file or a block
 * device. image_open must succeed first, as it sets the descriptor and the size that image_read
 * checks each range against. read_image_entry builds on image_read to join a file's extents.
 * Failures return false with a message in *error.
 */
#include "image/image_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The object owns its descriptor; a negative value means that none is open.
ImageSource::~ImageSource()
{
    if (fd >= 0)
        close(fd);
}

bool image_open(ImageSource* image, const std::string& path, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "Can not open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    uint64_t size = 0;
    // `st` starts zeroed, so after a failed fstat neither type test matches and the last branch
    // refuses the path.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        // A disc in its drive: the device's size (a rewritable disc reports
        // its formatted size, which may run past the volume).
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
            *error = "Can not read the size of " + path + ": " + std::strerror(errno);
            // close may change errno, so the message is built before it.
            close(fd);
            return false;
        }
    } else {
        close(fd);
        *error = path + " is not a regular file or a block device";
        return false;
    }
    // The old descriptor is closed only once the new source is usable; a failed call leaves
    // `image` as it was.
    if (image->fd >= 0)
        close(image->fd);
    image->fd = fd;
    image->size = size;
    image->path = path;
    return true;
}

bool image_read(const ImageSource* image, uint64_t offset, void* data, size_t size, std::string* error)
{
    // Written as a subtraction because offset + size could overflow; the first test keeps the
    // subtraction from wrapping.
    if (offset > image->size || size > image->size - offset) {
        *error = image->path + ": a structure at byte " + std::to_string(offset) + " lies past the end of the image";
        return false;
    }
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pread(image->fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = "Can not read " + image->path + ": " + (n < 0 ? std::strerror(errno) : "unexpected end of file");
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Returns the first exact match. The pointer refers into `entries` and is valid only while that
// vector is unchanged.
const ImageEntry* find_image_entry(const std::vector<ImageEntry>& entries, const std::string& path)
{
    for (const ImageEntry& e : entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

bool read_image_entry(const ImageSource* image, const ImageEntry& entry, uint64_t max_bytes, std::vector<uint8_t>* data,
                      std::string* error)
{
    // Checked before the buffer is allocated, so the recorded size can not demand more than
    // max_bytes.
    if (entry.size > max_bytes) {
        *error = entry.path + " in " + image->path + " is too large (" + std::to_string(entry.size) + " bytes)";
        return false;
    }
    data->assign(static_cast<size_t>(entry.size), 0);
    // An entry without extents is also handled here, so an empty file succeeds with empty data.
    if (!entry.embedded.empty() || entry.extents.empty()) {
        if (entry.embedded.size() < entry.size) {
            *error = entry.path + " in " + image->path + ": the file's extents hold fewer bytes than its size";
            return false;
        }
        if (!data->empty())
            std::memcpy(data->data(), entry.embedded.data(), data->size());
        return true;
    }
    uint64_t done = 0;
    for (const ImageExtent& x : entry.extents) {
        if (done == entry.size)
            break;
        // The last extent may be longer than the rest of the file: 5000 bytes in two extents of
        // 4096 read 4096, then 904.
        uint64_t n = std::min(x.bytes, entry.size - done);
        if (!image_read(image, uint64_t{x.sector} * IMAGE_SECTOR_SIZE, data->data() + done, static_cast<size_t>(n),
                        error))
            return false;
        done += n;
    }
    if (done < entry.size) {
        *error = entry.path + " in " + image->path + ": the file's extents hold fewer bytes than its size";
        return false;
    }
    return true;
}
