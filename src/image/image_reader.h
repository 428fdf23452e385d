// Reading a disc image: the directory trees of its ISO 9660 and UDF file
// systems, and the bytes of a file found in either. Only what a mastering
// check needs: where every file starts, in how many extents, and how long it
// is. Every field read from the image is bounds-checked, so a damaged or
// hostile image gives an error text, never a read outside the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t IMAGE_SECTOR_SIZE = 2048;
// The directory data one walk of a tree reads at most, each directory
// counted as at least one sector: the largest file set written needs a few
// hundred kilobytes, and a hostile image costs no more than this.
constexpr uint64_t MAX_TREE_DIRECTORY_BYTES = 1u << 20;

// An open image file; closes it when it goes.
struct ImageSource {
    int fd = -1;
    uint64_t size = 0;  // bytes
    std::string path;

    ImageSource() = default;
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;
    ~ImageSource();
};

// One run of consecutive sectors holding part of a file.
struct ImageExtent {
    uint32_t sector;  // image sector of the extent's first byte
    uint64_t bytes;   // length of the extent in bytes
};

struct ImageEntry {
    std::string path;  // from the root, components joined by '/': "AUDIO_TS/AUDIO_PP.IFO"
    bool directory = false;
    uint64_t size = 0;                // bytes of the file
    std::vector<ImageExtent> extents;  // in file order
    std::vector<uint8_t> embedded;     // UDF: data held inside the file entry itself
};

// Opens a disc image: a regular file, or a block device holding a disc.
bool image_open(ImageSource* image, const std::string& path, std::string* error);
// Reads `size` bytes at byte `offset`; fails for a range outside the image.
bool image_read(const ImageSource* image, uint64_t offset, void* data, size_t size, std::string* error);

// Every file and directory below the root, in directory order (depth first).
// ISO 9660 names lose their ";1" version and a trailing '.'.
bool read_iso9660_tree(const ImageSource* image, std::vector<ImageEntry>* entries, std::string* error);
// The same from the UDF file system (anchor at sector 256, one partition).
bool read_udf_tree(const ImageSource* image, std::vector<ImageEntry>* entries, std::string* error);

// The entry with this path, or nullptr.
const ImageEntry* find_image_entry(const std::vector<ImageEntry>& entries, const std::string& path);

// The whole content of a file, refusing files above `max_bytes`.
bool read_image_entry(const ImageSource* image, const ImageEntry& entry, uint64_t max_bytes, std::vector<uint8_t>* data,
                      std::string* error);
