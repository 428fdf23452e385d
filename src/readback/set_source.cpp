/*
 * Finds and reads the files of a finished set in the same way whether they lie in a directory or
 * inside a disc image. open_set_source comes first: it fills either dir or the image and its entry
 * tree, and the later functions choose their branch by whether dir is empty. Navigation files are
 * read no further than navigation_file_size allows; audio objects are only located, by path, byte
 * offset and size.
 */
#include "readback/set_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "aob/aob_files.h"
#include "common/constants.h"
#include "common/messages.h"
#include "ifo/ifo_reader.h"

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A disc image: a regular file or a block device (a disc in its drive).
bool is_image(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

bool open_set_source(SetSource* src, const std::string& path)
{
    if (!is_image(path)) {
        src->dir = path + "/AUDIO_TS";
        if (!is_directory(src->dir)) {
            msg_error("%s is not a directory\n", src->dir.c_str());
            return false;
        }
        return true;
    }
    std::string error;
    // dir stays empty here, which marks the set as an image for the later functions. The pointer
    // refers to a member of the same SetSource, so it holds only while that object lives.
    src->image = &src->opened;
    if (!image_open(&src->opened, path, &error) || !read_udf_tree(&src->opened, &src->entries, &error)) {
        msg_error("%s\n", error.c_str());
        return false;
    }
    const ImageEntry* at = find_image_entry(src->entries, "AUDIO_TS");
    if (!at || !at->directory) {
        msg_error("%s has no AUDIO_TS directory on its UDF side\n", path.c_str());
        return false;
    }
    return true;
}

const ImageEntry* source_image_file(const SetSource& src, const std::string& name)
{
    const ImageEntry* e = find_image_entry(src.entries, "AUDIO_TS/" + name);
    return e && !e->directory ? e : nullptr;
}

std::string source_path(const SetSource& src, const std::string& name)
{
    return src.dir.empty() ? "AUDIO_TS/" + name + " in " + src.image->path : src.dir + "/" + name;
}

bool source_has(const SetSource& src, const std::string& name)
{
    return src.dir.empty() ? source_image_file(src, name) != nullptr : is_file(src.dir + "/" + name);
}

std::vector<std::string> source_names(const SetSource& src, const std::string& zone)
{
    std::vector<std::string> names;
    if (src.dir.empty()) {
        // Only direct children count: for AUDIO_TS, "AUDIO_TS/AUDIO_PP.IFO" gives "AUDIO_PP.IFO",
        // while a path with another '/' after position 9 lies deeper and is skipped.
        for (const ImageEntry& e : src.entries)
            if (e.path.rfind(zone + "/", 0) == 0 && e.path.find('/', zone.size() + 1) == std::string::npos)
                names.push_back(e.path.substr(zone.size() + 1));
    } else {
        // dir ends in AUDIO_TS, so another zone is its sibling under the parent. A zone that can
        // not be opened sets ec and gives an empty list, not an exception.
        std::error_code ec;
        const std::filesystem::path top = std::filesystem::path(src.dir).parent_path() / zone;
        for (std::filesystem::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool source_read(const SetSource& src, const std::string& name, ByteVector* out, uint64_t* size)
{
    const size_t limit = navigation_file_size(name);
    if (!src.dir.empty())
        return read_file_head(src.dir + "/" + name, limit, out, size);
    const ImageEntry* e = source_image_file(src, name);
    if (!e)
        return false;
    *size = e->size;
    // read_image_entry refuses an entry above its limit, so a copy with the size cut to the limit
    // is read instead; the caller still gets the whole size to judge.
    ImageEntry head = *e;
    head.size = std::min<uint64_t>(e->size, limit);
    std::string error;
    if (!read_image_entry(src.image, head, limit, out, &error))
        fatal("%s\n", error.c_str());
    return true;
}

void source_load(const SetSource& src, const std::string& name, ByteVector* out)
{
    const size_t limit = navigation_file_size(name);
    if (src.dir.empty()) {
        const ImageEntry* e = find_image_entry(src.entries, "AUDIO_TS/" + name);
        std::string error;
        if (!e)
            fatal("%s: AUDIO_TS/%s is missing\n", src.image->path.c_str(), name.c_str());
        if (!read_image_entry(src.image, *e, limit, out, &error))
            fatal("%s\n", error.c_str());
        return;
    }
    const std::string path = src.dir + "/" + name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        fatal("%s is missing: not a complete file set\n", path.c_str());
    uint64_t size = 0;
    if (!read_file_head(path, limit, out, &size))
        fatal("Can not read %s: %s\n", path.c_str(), std::strerror(errno));
    // read_file_head was given the limit, so only the size it reports shows that the file goes on
    // beyond it.
    if (size > limit)
        fatal("%s is %llu bytes, larger than its format allows (%zu)\n", path.c_str(),
              static_cast<unsigned long long>(size), limit);
}

std::vector<AobFileInfo> source_aobs(const SetSource& src, int group)
{
    if (!src.dir.empty())
        return find_aob_files(src.dir, group);
    std::vector<AobFileInfo> files;
    // Parts are numbered from 1 without gaps; the first missing number ends the list.
    for (int m = 1;; ++m) {
        const std::string name = aob_file_name(group, m);
        const ImageEntry* e = source_image_file(src, name);
        if (!e)
            break;
        // AobFileInfo carries a single base offset, so a file with content must be one run of
        // sectors. An empty file has nothing to locate and passes.
        if (e->size > 0 && (e->extents.size() != 1 || !e->embedded.empty()))
            fatal("%s is not stored in one extent\n", source_path(src, name).c_str());
        AobFileInfo f;
        f.name = name;
        f.path = src.image->path;
        f.size = static_cast<int64_t>(e->size);
        if (e->size > 0) {
            const ImageExtent& x = e->extents[0];
            // The product is taken in 64 bits, as 32 would overflow from sector 2097152 (4 GiB)
            // on. Sector 300 gives base 614400.
            f.base = int64_t{x.sector} * IMAGE_SECTOR_SIZE;
            // The size is compared with the image before it is subtracted, or the unsigned
            // difference could wrap. In an image of 1000000 bytes a file of 400000 may start at
            // 600000 at the latest.
            if (x.bytes < e->size || e->size > src.image->size ||
                static_cast<uint64_t>(f.base) > src.image->size - e->size)
                fatal("%s lies past the end of the image\n", source_path(src, name).c_str());
        }
        files.push_back(f);
    }
    return files;
}
