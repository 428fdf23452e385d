// UDF (ECMA-167 / OSTA UDF) directory tree, as players read it. The anchor
// volume descriptor pointer at sector 256 leads to the volume descriptor
// sequence; its partition descriptor gives the partition's first sector and
// its logical volume descriptor the file set descriptor, which names the root
// directory's file entry. Inside the partition, addresses are logical block
// numbers counted from the partition's first sector. All numbers are
// little-endian.

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "image/image_reader.h"

namespace {

constexpr uint32_t ANCHOR_SECTOR = 256;

// Descriptor tag (16 bytes at the start of every descriptor)
constexpr size_t TAG_IDENT = 0;
constexpr size_t TAG_CHECKSUM = 4;
constexpr size_t TAG_LOCATION = 12;
constexpr size_t TAG_SIZE = 16;

constexpr uint16_t TAG_PARTITION = 5;
constexpr uint16_t TAG_LOGICAL_VOLUME = 6;
constexpr uint16_t TAG_TERMINATING = 8;
constexpr uint16_t TAG_ANCHOR = 2;
constexpr uint16_t TAG_FILE_SET = 256;
constexpr uint16_t TAG_FILE_IDENT = 257;
constexpr uint16_t TAG_FILE_ENTRY = 261;
constexpr uint16_t TAG_EXT_FILE_ENTRY = 266;

constexpr size_t AVDP_MAIN_VDS_LENGTH = 16;
constexpr size_t AVDP_MAIN_VDS_LOCATION = 20;
constexpr size_t PD_STARTING_LOCATION = 188;
constexpr size_t LVD_BLOCK_SIZE = 212;
constexpr size_t LVD_FSD_LOCATION = 252;  // long_ad at 248: its logical block number
constexpr size_t FSD_ROOT_LOCATION = 404;  // long_ad at 400: its logical block number

// ICB tag, 20 bytes at offset 16 of a file entry
constexpr size_t ICB_STRATEGY = 16 + 4;
constexpr size_t ICB_FILE_TYPE = 16 + 11;
constexpr size_t ICB_FLAGS = 16 + 18;
constexpr uint8_t FILE_TYPE_DIRECTORY = 4;
constexpr uint16_t AD_SHORT = 0;
constexpr uint16_t AD_LONG = 1;
constexpr uint16_t AD_EMBEDDED = 3;

// File entry / extended file entry
constexpr size_t FE_INFO_LENGTH = 56;
constexpr size_t FE_EA_LENGTH = 168;
constexpr size_t FE_AD_LENGTH = 172;
constexpr size_t FE_HEADER = 176;
constexpr size_t EFE_EA_LENGTH = 208;
constexpr size_t EFE_AD_LENGTH = 212;
constexpr size_t EFE_HEADER = 216;

// File identifier descriptor
constexpr size_t FID_CHARACTERISTICS = 18;
constexpr size_t FID_NAME_LENGTH = 19;
constexpr size_t FID_ICB_LOCATION = 24;  // long_ad at 20: its logical block number
constexpr size_t FID_IMPL_USE_LENGTH = 36;
constexpr size_t FID_HEADER = 38;
constexpr uint8_t FID_DELETED = 0x04;
constexpr uint8_t FID_PARENT = 0x08;

constexpr int MAX_DEPTH = 16;
constexpr size_t MAX_ENTRIES = 65536;
constexpr uint32_t MAX_VDS_SECTORS = 64;

// State shared by the whole walk. partition_start must be set from the partition descriptor before
// read_file_entry or walk_directory runs, since both take partition-relative blocks.
struct Udf {
    const ImageSource* image;
    std::string* error;
    uint32_t partition_start = 0;
    std::vector<ImageEntry>* entries = nullptr;
    std::set<uint32_t> visited;  // file entries of directories, against loops
    uint64_t directory_bytes = 0;  // read so far, against MAX_TREE_DIRECTORY_BYTES
};

// Replaces any text already in *error, so a caller can put its own message over that of
// read_descriptor.
bool fail(Udf* u, const std::string& what)
{
    *u->error = u->image->path + ": UDF: " + what;
    return false;
}

// Reads one sector holding a descriptor and checks its tag: identifier,
// checksum and recorded location (`tag_location`, absolute or
// partition-relative as the descriptor requires).
bool read_descriptor(Udf* u, uint32_t sector, uint32_t tag_location, uint8_t* d, uint16_t* ident)
{
    if (!image_read(u->image, uint64_t{sector} * IMAGE_SECTOR_SIZE, d, IMAGE_SECTOR_SIZE, u->error))
        return false;
    // The checksum is the sum, modulo 256, of the tag's other 15 bytes; its own byte has to be
    // left out.
    uint8_t sum = 0;
    for (size_t i = 0; i < TAG_SIZE; ++i)
        if (i != TAG_CHECKSUM)
            sum = static_cast<uint8_t>(sum + d[i]);
    *ident = load_le16(d + TAG_IDENT);
    // The recorded location shows that the descriptor belongs at this place. With a partition
    // starting at sector 300, block 5 is read from sector 305 but must record 5. *ident is set
    // even when this check fails.
    if (sum != d[TAG_CHECKSUM] || load_le32(d + TAG_LOCATION) != tag_location)
        return fail(u, "no valid descriptor at sector " + std::to_string(sector));
    return true;
}

// Appends `n` code points of a d-string (compression 8: one byte each,
// 16: two bytes each, big-endian) as UTF-8.
bool decode_name(const uint8_t* p, size_t n, std::string* out)
{
    // The first byte is the compression code and counts in n, so "AB" in one-byte form has n = 3.
    // Earlier content of *out is replaced.
    if (n == 0)
        return false;
    unsigned unit = p[0] == 8 ? 1 : p[0] == 16 ? 2 : 0;
    // Two-byte characters need an even number of bytes after the code; this is what keeps p[i + 1]
    // below inside the name.
    if (unit == 0 || (n - 1) % unit != 0)
        return false;
    out->clear();
    for (size_t i = 1; i < n; i += unit) {
        uint32_t c = unit == 1 ? p[i] : (uint32_t{p[i]} << 8) | p[i + 1];
        // UTF-8 takes one, two or three bytes by the size of the value: 0x41 stays 41, 0xE9
        // becomes C3 A9 and 0x20AC becomes E2 82 AC.
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// Reads the file entry at logical block `block` into `entry` (type, size,
// extents as image sectors, embedded data).
bool read_file_entry(Udf* u, uint32_t block, ImageEntry* entry)
{
    uint8_t d[IMAGE_SECTOR_SIZE];
    uint16_t ident = 0;
    if (!read_descriptor(u, u->partition_start + block, block, d, &ident))
        return false;
    // The two kinds of file entry differ here only in where the lengths stand and where the
    // variable part begins. The ICB tag and the file size have the same offsets in both.
    size_t ea_off, ad_off, header;
    if (ident == TAG_FILE_ENTRY) {
        ea_off = FE_EA_LENGTH, ad_off = FE_AD_LENGTH, header = FE_HEADER;
    } else if (ident == TAG_EXT_FILE_ENTRY) {
        ea_off = EFE_EA_LENGTH, ad_off = EFE_AD_LENGTH, header = EFE_HEADER;
    } else {
        return fail(u, "no file entry at block " + std::to_string(block));
    }
    if (load_le16(d + ICB_STRATEGY) != 4)
        return fail(u, "file entry at block " + std::to_string(block) + " uses an unsupported ICB strategy");
    // Held in 64 bits so that the sum below can't wrap when the image gives lengths near the
    // 32-bit limit.
    uint64_t ea_len = load_le32(d + ea_off), ad_len = load_le32(d + ad_off);
    if (header + ea_len + ad_len > IMAGE_SECTOR_SIZE)
        return fail(u, "bad lengths in the file entry at block " + std::to_string(block));
    entry->directory = d[ICB_FILE_TYPE] == FILE_TYPE_DIRECTORY;
    // The path is left alone: the caller sets it before or after this call.
    entry->size = load_le64(d + FE_INFO_LENGTH);
    entry->extents.clear();
    entry->embedded.clear();
    // The allocation descriptors come after the extended attributes, whose length varies.
    const uint8_t* ad = d + header + ea_len;
    // The low three bits of the ICB flags tell how the file's data is located.
    uint16_t kind = load_le16(d + ICB_FLAGS) & 7;
    if (kind == AD_EMBEDDED) {
        // Keeps the copy within the entry's sector. An empty embedded file ends with neither
        // extents nor embedded bytes, which read_image_entry takes as an empty file.
        if (entry->size > ad_len)
            return fail(u, "embedded file at block " + std::to_string(block) + " is longer than its entry");
        entry->embedded.assign(ad, ad + entry->size);
        return true;
    }
    // Short descriptors have 8 bytes and long ones 16. Both begin with the length and the block
    // number, so the loop reads them alike and only the step differs. The partition reference in a
    // long one is not looked at, as read_udf_tree accepts a single partition.
    size_t step = kind == AD_SHORT ? 8 : kind == AD_LONG ? 16 : 0;
    if (step == 0)
        return fail(u, "file entry at block " + std::to_string(block) + " uses unsupported allocation descriptors");
    uint64_t covered = 0;
    // Stops once the extents cover the size, so descriptors after that point can't fail the entry.
    // A file of size 0 gets no extents.
    for (size_t i = 0; i + step <= ad_len && covered < entry->size; i += step) {
        uint32_t length = load_le32(ad + i);
        // The top two bits are the extent type and the lower 30 the length: 0x40000800 is type 1
        // with 2048 bytes, and is refused as unrecorded.
        uint32_t type = length >> 30;
        length &= 0x3FFFFFFF;
        // A zero length ends the list. The comparison after the loop then decides whether the
        // extents before it were enough.
        if (length == 0)
            break;
        if (type == 3)
            return fail(u, "file entry at block " + std::to_string(block) + " continues its extents elsewhere");
        if (type != 0)
            return fail(u, "file at block " + std::to_string(block) + " has an unrecorded extent");
        uint32_t position = load_le32(ad + i + 4);
        entry->extents.push_back(ImageExtent{u->partition_start + position, length});
        covered += length;
    }
    // Extents may reach beyond the size, and read_image_entry cuts the last one, but they must not
    // fall short of it.
    if (covered < entry->size)
        return fail(u, "the extents of the file at block " + std::to_string(block) + " are shorter than the file");
    return true;
}

// Reads the directory's own file entry, then its identifiers one by one. Each child is stored
// before the walk goes into it, so parents come before their contents.
bool walk_directory(Udf* u, const std::string& prefix, uint32_t block, int depth)
{
    if (depth > MAX_DEPTH)
        return fail(u, "directories nested too deep");
    // Only directories are recorded here, so several names may share one file's entry while a
    // directory reached twice is an error.
    if (!u->visited.insert(block).second)
        return fail(u, "directory at block " + std::to_string(block) + " appears twice");
    ImageEntry dir;
    if (!read_file_entry(u, block, &dir))
        return false;
    // For children this was tested before the call; for the root it is the only test.
    if (!dir.directory)
        return fail(u, "entry at block " + std::to_string(block) + " is not a directory");
    // read_file_entry has already tied the size to the extents or the embedded bytes, so this sum
    // can't wrap. A small directory counts as a full sector, which also limits how many
    // directories one walk opens.
    u->directory_bytes += std::max<uint64_t>(dir.size, IMAGE_SECTOR_SIZE);
    if (u->directory_bytes > MAX_TREE_DIRECTORY_BYTES)
        return fail(u, "directories hold more than " + std::to_string(MAX_TREE_DIRECTORY_BYTES) +
                           " bytes, at the directory at block " + std::to_string(block));
    std::vector<uint8_t> data;
    if (!read_image_entry(u->image, dir, MAX_TREE_DIRECTORY_BYTES, &data, u->error))
        return false;

    size_t pos = 0;
    // Fewer than 38 bytes at the end can't hold an identifier and are ignored.
    while (pos + FID_HEADER <= data.size()) {
        const uint8_t* f = &data[pos];
        if (load_le16(f + TAG_IDENT) != TAG_FILE_IDENT)
            return fail(u, "bad file identifier at byte " + std::to_string(pos) + " of the directory at block " +
                               std::to_string(block));
        size_t name_len = f[FID_NAME_LENGTH];
        size_t iu_len = load_le16(f + FID_IMPL_USE_LENGTH);
        // Identifiers are padded to a multiple of four: 38 bytes of header, no implementation use
        // and a name of 11 bytes make 49, so the next one starts 52 bytes on.
        size_t total = (FID_HEADER + iu_len + name_len + 3) & ~size_t{3};
        // Tested without the padding, so the last identifier may lack it; pos then passes the end
        // and the loop stops.
        if (pos + FID_HEADER + iu_len + name_len > data.size())
            return fail(u, "file identifier past the end of the directory at block " + std::to_string(block));
        uint8_t characteristics = f[FID_CHARACTERISTICS];
        uint32_t child = load_le32(f + FID_ICB_LOCATION);
        std::string name;
        // The result is tested only after the skip below, because the parent identifier has no
        // name and would otherwise count as an error.
        bool named = decode_name(f + FID_HEADER + iu_len, name_len, &name);
        pos += total;
        if (characteristics & (FID_PARENT | FID_DELETED))
            continue;
        if (!named || name.empty() || name.find('/') != std::string::npos)
            return fail(u, "bad file name in the directory at block " + std::to_string(block));
        if (u->entries->size() >= MAX_ENTRIES)
            return fail(u, "too many files");
        ImageEntry entry;
        entry.path = prefix.empty() ? name : prefix + "/" + name;
        if (!read_file_entry(u, child, &entry))
            return false;
        bool is_dir = entry.directory;
        // Copied first, since entry is moved into the list and the recursion still needs the path.
        std::string path = entry.path;
        u->entries->push_back(std::move(entry));
        if (is_dir && !walk_directory(u, path, child, depth + 1))
            return false;
    }
    return true;
}

}  // namespace

bool read_udf_tree(const ImageSource* image, std::vector<ImageEntry>* entries, std::string* error)
{
    entries->clear();
    Udf u{image, error, 0, entries, {}};
    uint8_t d[IMAGE_SECTOR_SIZE];
    uint16_t ident = 0;
    // The anchor and the descriptor sequence use absolute sectors, so each one's tag must record
    // the sector it was read from.
    if (!read_descriptor(&u, ANCHOR_SECTOR, ANCHOR_SECTOR, d, &ident) || ident != TAG_ANCHOR)
        return fail(&u, "no anchor volume descriptor at sector 256");
    uint32_t vds = load_le32(d + AVDP_MAIN_VDS_LOCATION);
    // The length is in bytes, and a part of a sector at the end doesn't count.
    uint32_t vds_sectors = load_le32(d + AVDP_MAIN_VDS_LENGTH) / IMAGE_SECTOR_SIZE;

    bool have_partition = false, have_volume = false;
    uint32_t fsd_block = 0;
    // The partition and logical volume descriptors may come in either order, so the file set's
    // block is only noted here and turned into a sector after the loop.
    for (uint32_t i = 0; i < vds_sectors && i < MAX_VDS_SECTORS; ++i) {
        if (!read_descriptor(&u, vds + i, vds + i, d, &ident))
            return false;
        if (ident == TAG_TERMINATING)
            break;
        if (ident == TAG_PARTITION) {
            // A single start sector is added to all block numbers, so a second partition could not
            // be told apart.
            if (have_partition)
                return fail(&u, "more than one partition");
            have_partition = true;
            u.partition_start = load_le32(d + PD_STARTING_LOCATION);
        } else if (ident == TAG_LOGICAL_VOLUME) {
            if (load_le32(d + LVD_BLOCK_SIZE) != IMAGE_SECTOR_SIZE)
                return fail(&u, "logical blocks are not 2048 bytes");
            have_volume = true;
            fsd_block = load_le32(d + LVD_FSD_LOCATION);
        }
    }
    if (!have_partition || !have_volume)
        return fail(&u, "no partition or logical volume descriptor");
    // From here on addresses are relative to the partition: the sector read and the location in
    // the tag differ by partition_start.
    if (!read_descriptor(&u, u.partition_start + fsd_block, fsd_block, d, &ident) || ident != TAG_FILE_SET)
        return fail(&u, "no file set descriptor at block " + std::to_string(fsd_block));
    return walk_directory(&u, "", load_le32(d + FSD_ROOT_LOCATION), 0);
}
