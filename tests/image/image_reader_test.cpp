// The ISO 9660 and UDF readers against images that genisoimage makes of small
// directory trees: both sides list the same files at the same sectors, give
// back their bytes, agree with isoinfo, and turn damage into errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "image/image_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Test content that shows when the wrong sector is read. The term i * 7 repeats every 256 bytes
// and so would make all sectors of a file equal; i >> 11 adds one per 2048-byte sector. With seed
// 3, byte 0 is 3 and byte 2048 is 4.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return b;
}

// A small tree: files of several sizes (empty, under a sector, several
// sectors), a name without extension, nested and empty directories.
struct Tree {
    TempDir tmp;
    std::map<std::string, Bytes> files;
    std::string image;

    Tree()
    {
        files["README"] = pattern(100, 1);
        files["A.TXT"] = pattern(3000, 2);
        files["D1/EMPTY.BIN"] = {};
        // 20485 bytes take eleven sectors, the last holding 5 bytes, so a reader must cut the data
        // at the file's size and not at the sector's end.
        files["D1/D2/C.DAT"] = pattern(10 * 2048 + 5, 3);
        files["D1/D2/D.DAT"] = pattern(2048, 4);
        fs::create_directories(tmp.file("root/D1/D2"));
        // Absent from `files`, since it has no content to compare; the listing test expects it by
        // name.
        fs::create_directories(tmp.file("root/EMPTYDIR"));
        for (const auto& [name, bytes] : files)
            write_file(tmp.file("root/" + name), bytes);
        image = tmp.file("t.iso");
        // With -udf the image carries both an ISO 9660 and a UDF tree over the same file data,
        // which is why the two readers can be compared.
        RunResult r = run_program("genisoimage", {"-udf", "-V", "T", "-o", image, tmp.file("root")});
        // ASSERT macros return from the function they are in and can not be used in a constructor,
        // so a failed run is only recorded here.
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

// Opens the image anew for each call, so neither side can lean on state the other left in the
// source.
std::vector<ImageEntry> read_tree(const std::string& image, bool udf)
{
    ImageSource src;
    std::string error;
    std::vector<ImageEntry> entries;
    EXPECT_TRUE(image_open(&src, image, &error)) << error;
    bool ok = udf ? read_udf_tree(&src, &entries, &error) : read_iso9660_tree(&src, &entries, &error);
    EXPECT_TRUE(ok) << error;
    return entries;
}

TEST(ImageReader, BothSidesListTheTreeAtTheSameSectors)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    Tree tree;
    const std::vector<ImageEntry> iso = read_tree(tree.image, false);
    const std::vector<ImageEntry> udf = read_tree(tree.image, true);

    // Kept in sorted order and with directories included. The listings are sorted before the
    // comparison, so the order in which a reader finds entries is free.
    std::vector<std::string> want = {"A.TXT", "D1", "D1/D2", "D1/D2/C.DAT", "D1/D2/D.DAT", "D1/EMPTY.BIN",
                                     "EMPTYDIR", "README"};
    for (const auto* side : {&iso, &udf}) {
        std::vector<std::string> got;
        for (const ImageEntry& e : *side)
            got.push_back(e.path);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }

    ImageSource src;
    std::string error;
    ASSERT_TRUE(image_open(&src, tree.image, &error));
    // Sector numbers from isoinfo, a reader independent of both sides. Without them, two readers
    // sharing one mistake would still agree.
    const std::map<std::string, uint32_t> reference = isoinfo_file_sectors(tree.image);
    for (const auto& [name, bytes] : tree.files) {
        SCOPED_TRACE(name);
        const ImageEntry* a = find_image_entry(iso, name);
        const ImageEntry* b = find_image_entry(udf, name);
        // Stops before the pointers are used if either side lacks the file.
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->directory || b->directory);
        EXPECT_EQ(a->size, bytes.size());
        EXPECT_EQ(b->size, bytes.size());
        ASSERT_EQ(a->extents.size(), 1u);
        // An empty file has no data to locate, so its UDF extents and its sector number are left
        // unchecked. The ISO 9660 side must still list one extent for it.
        if (!bytes.empty()) {
            ASSERT_EQ(b->extents.size(), 1u);
            EXPECT_EQ(a->extents[0].sector, b->extents[0].sector);
            EXPECT_EQ(a->extents[0].sector, reference.at(name));
        }
        for (const ImageEntry* e : {a, b}) {
            Bytes data;
            // The limit of 1 << 20 bytes is far above the largest file of the tree.
            ASSERT_TRUE(read_image_entry(&src, *e, 1 << 20, &data, &error)) << error;
            EXPECT_EQ(data, bytes);
        }
    }
    EXPECT_TRUE(find_image_entry(iso, "D1/D2")->directory);
    EXPECT_TRUE(find_image_entry(udf, "D1/D2")->directory);
    // A name that is not in the tree gives a null pointer.
    EXPECT_EQ(find_image_entry(udf, "NOPE"), nullptr);
}

// Damage at the places each side starts from: the side that needs the
// sector fails with a message, the other still reads.
TEST(ImageReader, DamageGivesErrorsNotCrashes)
{
    if (!have_tool("genisoimage"))
        GTEST_SKIP() << "genisoimage not installed";
    Tree tree;
    const Bytes good = read_file(tree.image);
    const uint32_t root_fe = 259;  // genisoimage: file set descriptor at 257, root entry after it

    struct Case {
        const char* what;
        size_t offset;  // byte to change, or the new length when truncating
        bool truncate;
        bool iso_ok, udf_ok;
    };
    // The flips each hit one side. Offset 175 is the top byte of a little-endian length, so the
    // change turns a small number into one above 1.5 billion. The cuts hit both: the first keeps
    // sectors 0 to 256, with the primary volume descriptor and the anchor intact, yet what each
    // side reads next is gone.
    const Case cases[] = {
        {"primary volume descriptor", 16 * 2048 + 1, false, false, true},
        {"anchor at sector 256", 256 * 2048 + 4, false, true, false},
        {"root file entry checksum", root_fe * 2048 + 4, false, true, false},
        {"root file entry length of allocation descriptors", root_fe * 2048 + 175, false, true, false},
        {"image cut after the anchor", 257 * 2048, true, false, false},
        {"image cut inside the descriptors", 17 * 2048 + 100, true, false, false},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the intact image, so damage does not add up.
        Bytes bad = good;
        if (c.truncate)
            bad.resize(c.offset);
        else
            bad[c.offset] ^= 0x5A;
        const std::string path = tmp.file("bad.iso");
        write_file(path, bad);
        ImageSource src;
        std::string error;
        // Opening must succeed even for a damaged image; the errors belong to the tree readers.
        ASSERT_TRUE(image_open(&src, path, &error));
        std::vector<ImageEntry> entries;
        // Cleared before each read, so a message found afterwards comes from that read.
        error.clear();
        EXPECT_EQ(read_iso9660_tree(&src, &entries, &error), c.iso_ok) << error;
        if (!c.iso_ok) {
            // The message has to name the image, so that a user with several knows which one is
            // damaged.
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
        error.clear();
        EXPECT_EQ(read_udf_tree(&src, &entries, &error), c.udf_ok) << error;
        if (!c.udf_ok) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
}

}  // namespace
