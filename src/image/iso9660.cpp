// ISO 9660 (ECMA-119) directory tree. The volume descriptors start at sector
// 16; the primary one holds the root directory record. A directory is a run
// of sectors filled with directory records, none crossing a sector boundary.
// Numbers are stored both-endian; the little-endian half is read.

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "image/image_reader.h"

namespace {

constexpr uint32_t FIRST_DESCRIPTOR_SECTOR = 16;
// Ends the scan at sector 79 when no terminator turns up.
constexpr uint32_t MAX_DESCRIPTORS = 64;

// Volume descriptor
constexpr size_t VD_TYPE = 0;
constexpr size_t VD_IDENT = 1;             // "CD001"
constexpr size_t PVD_BLOCK_SIZE = 128;     // logical block size
constexpr size_t PVD_ROOT_RECORD = 156;    // 34-byte directory record of the root
constexpr uint8_t VD_PRIMARY = 1;
constexpr uint8_t VD_TERMINATOR = 255;

// Directory record
constexpr size_t DR_LENGTH = 0;
constexpr size_t DR_EXT_ATTR_LENGTH = 1;
constexpr size_t DR_EXTENT = 2;
constexpr size_t DR_DATA_LENGTH = 10;
constexpr size_t DR_FLAGS = 25;
constexpr size_t DR_FILE_UNIT_SIZE = 26;
constexpr size_t DR_INTERLEAVE_GAP = 27;
constexpr size_t DR_NAME_LENGTH = 32;
constexpr size_t DR_NAME = 33;
constexpr uint8_t FLAG_DIRECTORY = 0x02;
constexpr uint8_t FLAG_MULTI_EXTENT = 0x80;  // more records of the same file follow

constexpr int MAX_DEPTH = 16;
constexpr size_t MAX_ENTRIES = 65536;

// One Walk serves the whole recursion, so the loop check and the byte limit hold for the tree and
// not for a single directory.
struct Walk {
    const ImageSource* image;
    std::vector<ImageEntry>* entries;
    std::string* error;
    std::set<uint32_t> visited;  // directory extents, against loops
    uint64_t directory_bytes = 0;  // read so far, against MAX_TREE_DIRECTORY_BYTES
};

// "NAME.EXT;1" -> "NAME.EXT", "NAME.;1" -> "NAME".
std::string plain_name(const uint8_t* p, size_t n)
{
    // Only one trailing dot goes: "A..;1" becomes "A.". A name such as ";1" becomes empty, which
    // walk_directory rejects.
    std::string name(reinterpret_cast<const char*>(p), n);
    size_t semi = name.find(';');
    if (semi != std::string::npos)
        name.erase(semi);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// Returns false so that a caller can set the error text and leave in one statement.
bool fail(Walk* w, const std::string& what)
{
    *w->error = w->image->path + ": ISO 9660 directory: " + what;
    return false;
}

// Walks one directory and recurses into each subdirectory as soon as its entry is stored, which
// gives the depth-first order with parents before children. The root has an empty prefix, so paths
// carry no leading slash. After a failure the entries found so far stay in the list.
bool walk_directory(Walk* w, const std::string& prefix, uint32_t sector, uint64_t bytes, int depth)
{
    if (depth > MAX_DEPTH)
        return fail(w, "directories nested too deep");
    // Counted before the buffer is allocated, so a large length in a record can't cause a large
    // allocation. Counting an empty directory as one sector makes long chains of empty directories
    // reach the limit too.
    w->directory_bytes += std::max<uint64_t>(bytes, IMAGE_SECTOR_SIZE);
    if (w->directory_bytes > MAX_TREE_DIRECTORY_BYTES)
        return fail(w, "directories hold more than " + std::to_string(MAX_TREE_DIRECTORY_BYTES) +
                           " bytes, at the directory at sector " + std::to_string(sector));
    // Directories are known by their first sector, so a record that points back to an ancestor
    // stops here instead of recursing.
    if (!w->visited.insert(sector).second)
        return fail(w, "directory at sector " + std::to_string(sector) + " appears twice");
    std::vector<uint8_t> dir(static_cast<size_t>(bytes));
    if (!dir.empty() && !image_read(w->image, uint64_t{sector} * IMAGE_SECTOR_SIZE, dir.data(), dir.size(), w->error))
        return false;

    ImageEntry pending;  // a file whose earlier extents carried the multi-extent flag
    bool have_pending = false;
    size_t pos = 0;
    while (pos < dir.size()) {
        size_t in_sector = pos % IMAGE_SECTOR_SIZE;
        uint8_t len = dir[pos + DR_LENGTH];
        // Records don't cross sectors, so a zero length means going on at the next boundary: from
        // position 2000 the step is 48, to 2048.
        if (len == 0) {  // rest of the sector is unused
            pos += IMAGE_SECTOR_SIZE - in_sector;
            continue;
        }
        // A record needs 33 fixed bytes and at least one of name. Once this holds, the fixed
        // fields and the first name byte can be read without leaving the buffer.
        if (len < DR_NAME + 1 || in_sector + len > IMAGE_SECTOR_SIZE || pos + len > dir.size())
            return fail(w, "bad record at byte " + std::to_string(pos) + " of the directory at sector " +
                               std::to_string(sector));
        const uint8_t* r = &dir[pos];
        pos += len;
        uint8_t name_len = r[DR_NAME_LENGTH];
        if (DR_NAME + size_t{name_len} > len)
            return fail(w, "bad name length in the directory at sector " + std::to_string(sector));
        // These two names are single bytes of value 0 and 1, not text. Following them would lead
        // back to directories already visited.
        if (name_len == 1 && (r[DR_NAME] == 0 || r[DR_NAME] == 1))
            continue;  // "." and ".."
        // An ImageExtent describes consecutive sectors only, so interleaved data could not be
        // expressed.
        if (r[DR_FILE_UNIT_SIZE] != 0 || r[DR_INTERLEAVE_GAP] != 0)
            return fail(w, "interleaved file in the directory at sector " + std::to_string(sector));

        // The extended attribute record lies at the front of the extent, so the file's data starts
        // that many blocks later.
        uint32_t extent = load_le32(r + DR_EXTENT) + r[DR_EXT_ATTR_LENGTH];
        uint32_t length = load_le32(r + DR_DATA_LENGTH);
        std::string name = plain_name(r + DR_NAME, name_len);
        if (name.empty() || name.find('/') != std::string::npos)
            return fail(w, "bad file name in the directory at sector " + std::to_string(sector));
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        uint8_t flags = r[DR_FLAGS];

        // The records of a multi-extent file must follow each other directly; another name in
        // between means that the last record is missing.
        if (have_pending && pending.path != path)
            return fail(w, "multi-extent file " + pending.path + " ends without its last record");
        if (!have_pending) {
            pending = ImageEntry{};
            pending.path = path;
            pending.directory = (flags & FLAG_DIRECTORY) != 0;
            have_pending = true;
        }
        // Sizes add up over the records: one of 4096 bytes with the flag set and one of 1000
        // without give a single entry of 5096 bytes with two extents.
        pending.extents.push_back(ImageExtent{extent, length});
        pending.size += length;
        if (flags & FLAG_MULTI_EXTENT)
            continue;

        have_pending = false;
        if (w->entries->size() >= MAX_ENTRIES)
            return fail(w, "too many files");
        bool is_dir = pending.directory;
        w->entries->push_back(pending);
        if (is_dir) {
            // The recursion uses the extent and length of the current record, which cover the
            // whole directory only if it has a single extent.
            if (pending.extents.size() != 1)
                return fail(w, "directory " + path + " in several extents");
            if (!walk_directory(w, path, extent, length, depth + 1))
                return false;
        }
    }
    // The directory ended while the flag still promised another record.
    if (have_pending)
        return fail(w, "multi-extent file " + pending.path + " ends without its last record");
    return true;
}

}  // namespace

bool read_iso9660_tree(const ImageSource* image, std::vector<ImageEntry>* entries, std::string* error)
{
    entries->clear();
    uint8_t vd[IMAGE_SECTOR_SIZE];
    for (uint32_t i = 0; i < MAX_DESCRIPTORS; ++i) {
        if (!image_read(image, uint64_t{FIRST_DESCRIPTOR_SECTOR + i} * IMAGE_SECTOR_SIZE, vd, sizeof vd, error))
            return false;
        // A sector without the identifier ends the descriptor sequence just as a terminator does;
        // both lead to the error after the loop.
        if (std::string(reinterpret_cast<const char*>(vd + VD_IDENT), 5) != "CD001")
            break;
        if (vd[VD_TYPE] == VD_TERMINATOR)
            break;
        if (vd[VD_TYPE] != VD_PRIMARY)
            continue;
        if (load_le16(vd + PVD_BLOCK_SIZE) != IMAGE_SECTOR_SIZE) {
            *error = image->path + ": ISO 9660 logical blocks are not 2048 bytes";
            return false;
        }
        const uint8_t* root = vd + PVD_ROOT_RECORD;
        Walk w{image, entries, error, {}};
        // The root record has the layout of any other directory record, so the same offsets apply.
        // The root itself gets no entry.
        return walk_directory(&w, "", load_le32(root + DR_EXTENT) + root[DR_EXT_ATTR_LENGTH],
                              load_le32(root + DR_DATA_LENGTH), 0);
    }
    *error = image->path + ": no ISO 9660 primary volume descriptor";
    return false;
}
