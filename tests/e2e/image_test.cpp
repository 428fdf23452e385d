// quorvel-image end to end: author small discs with the real quorvel, master
// them, and check where every file lies in the image against sectors worked
// out by hand from the layout (AUDIO_PP.IFO first, then AUDIO_TS.IFO/.BUP,
// then per group IFO, AOBs, BUP). With genisoimage 1.1.11 and a sort file,
// AUDIO_PP.IFO lands at sector 272 + the number of files in AUDIO_TS.
//
// Inputs: 16-bit stereo 44100 Hz tracks of 2500 sample frames (10000 bytes)
// take 6 packs each; two such tracks in one stream take 11.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "common/bytes.h"
#include "image/image_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the quorvel and quorvel-image programs as child processes and judges them by exit status,
// stderr lines and the bytes they leave on disk. A Disc supplies the working directory: a test
// writes inputs into it, authors a file set, may damage that set, then masters it. Successful runs
// go through expect_layout, which reads the image from both its ISO and UDF side, and
// expect_sapp_sectors, which decodes the absolute sectors in AUDIO_PP.IFO. Refused or interrupted
// runs are checked for what remains on disk. PATH and TMPDIR are process-wide, so tests that
// change them must put them back before other runs.
constexpr size_t SAPP_BLOCK = 16384;

// Members are initialised in declaration order, so tmp must stay first: dir and iso are built from
// it. Neither path exists until author and master have run.
struct Disc {
    TempDir tmp;
    std::string dir = tmp.file("disc");
    std::string iso = tmp.file("disc.iso");

    std::string wav(const std::string& name, uint32_t seed)
    {
        const std::string path = tmp.file(name);
        write_file(path, make_wav(16, 2, 44100, test_signal(2500, 2, 16, seed)));
        return path;
    }
    // ASSERT macros need a void function and return only from it: a failure here is recorded, but
    // the calling test carries on. Call this before master, which takes dir as its input.
    void author(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"-o", dir};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = run_quorvel(all);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(file_exists(dir + "/AUDIO_TS/AUDIO_PP.IFO")) << r.err;
    }
    // Returns the result unchecked, because refusal tests expect a nonzero status. Extra options
    // follow the two positional arguments.
    RunResult master(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {dir, iso};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quorvel(args, "quorvel-image");
    }
};

// The sector counts 2048-byte units from the start of the image; bytes is the exact file size, not
// rounded up to sectors.
struct Placed {
    const char* name;
    uint32_t sector;
    uint64_t bytes;
};

// Every file of AUDIO_TS where the hand-worked layout puts it, on both sides,
// each in one extent, and nothing else in AUDIO_TS.
void expect_layout(const std::string& image, const std::vector<Placed>& want)
{
    const std::map<std::string, uint32_t> iso = isoinfo_file_sectors(image);
    ImageSource src;
    std::string error;
    std::vector<ImageEntry> udf;
    ASSERT_TRUE(image_open(&src, image, &error)) << error;
    ASSERT_TRUE(read_udf_tree(&src, &udf, &error)) << error;
    size_t udf_files = 0;
    // rfind with start position 0 matches only at the front, so this counts paths that begin with
    // AUDIO_TS/. Entries elsewhere in the UDF tree stay out of the count.
    for (const ImageEntry& e : udf)
        udf_files += e.path.rfind("AUDIO_TS/", 0) == 0;
    // The equal counts, together with the lookup of every wanted name below, rule out extra files.
    // The ISO map is compared unfiltered, so it has to hold the AUDIO_TS files alone.
    EXPECT_EQ(iso.size(), want.size());
    EXPECT_EQ(udf_files, want.size());
    for (const Placed& p : want) {
        SCOPED_TRACE(p.name);
        const std::string path = std::string("AUDIO_TS/") + p.name;
        // Must stop here on a missing name, since at() would throw. The extent count is asserted
        // below for the same reason, before extents[0] is read.
        ASSERT_TRUE(iso.count(path));
        EXPECT_EQ(iso.at(path), p.sector);
        const ImageEntry* e = find_image_entry(udf, path);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->extents.size(), 1u);
        EXPECT_EQ(e->extents[0].sector, p.sector);
        EXPECT_EQ(e->size, p.bytes);
    }
}

// Absolute sectors (+40, +44, +48) of track record r, in all eight copies of
// an AUDIO_PP.IFO held in `file`.
void expect_sapp_sectors(const Bytes& file, size_t r, uint32_t first, uint32_t last)
{
    // Guards the raw pointer reads below. Eight blocks of 16384 bytes make 131072 bytes, or 64
    // sectors, which is why AUDIO_TS.IFO starts 64 sectors after AUDIO_PP.IFO in the layouts.
    ASSERT_EQ(file.size(), 8 * SAPP_BLOCK);
    for (size_t copy = 0; copy < 8; ++copy) {
        // Records are 52 bytes each, counted from 0 after a 16-byte header. For r = 2 the record
        // starts at 16 + 104 = 120 in its block, so its sector fields lie at 160, 164 and 168.
        const uint8_t* rec = &file[copy * SAPP_BLOCK + 0x10 + 52 * r];
        EXPECT_EQ(load_be32(rec + 40), first) << "copy " << copy;
        EXPECT_EQ(load_be32(rec + 44), first) << "copy " << copy;
        EXPECT_EQ(load_be32(rec + 48), last) << "copy " << copy;
    }
}

// Loads the whole image to cut out 64 sectors, and does not check that the image reaches that far.
// Sector 281 gives byte offset 281 * 2048 = 575488.
Bytes sapp_in_image(const std::string& image, uint32_t sector)
{
    Bytes all = read_file(image);
    return Bytes(all.begin() + sector * 2048L, all.begin() + sector * 2048L + 8 * SAPP_BLOCK);
}

// Mastering runs genisoimage and the ISO side of the check uses isoinfo, so both are required. The
// skip itself stays in the tests, because GTEST_SKIP returns only from the function it is written
// in.
bool genisoimage_missing()
{
    return !have_tool("genisoimage") || !have_tool("isoinfo");
}

TEST(Image, TwoGroupsAtTheDefaultSectorNeedNoChange)
{
    if (genisoimage_missing())
        GTEST_SKIP() << "genisoimage not installed";
    Disc d;
    d.author({"-g", d.wav("a.wav", 1), d.wav("b.wav", 2), "-g", d.wav("c.wav", 3)});
    // Taken before mastering, so that the comparison with the image shows the records went in
    // unaltered.
    const Bytes before = read_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO");
    RunResult r = d.master({"--label", "TWO GROUPS"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("layout matches"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("INFO: AUDIO_PP.IFO lies at sector 281 of the image, as its records assume"),
              std::string::npos) << r.err;
    EXPECT_TRUE(lines_starting(r.err, "ERR: ").empty());

    // 9 files: AUDIO_PP.IFO at 281; group 1 holds 11 packs, group 2 holds 6.
    expect_layout(d.iso, {{"AUDIO_PP.IFO", 281, 131072},
                          {"AUDIO_TS.IFO", 345, 6144},
                          {"AUDIO_TS.BUP", 348, 6144},
                          {"ATS_01_0.IFO", 351, 6144},
                          {"ATS_01_1.AOB", 354, 11 * 2048},
                          {"ATS_01_0.BUP", 365, 6144},
                          {"ATS_02_0.IFO", 368, 6144},
                          {"ATS_02_1.AOB", 371, 6 * 2048},
                          {"ATS_02_0.BUP", 377, 6144}});
    const Bytes image_sapp = sapp_in_image(d.iso, 281);
    EXPECT_EQ(image_sapp, before);
    // The two tracks of group 1 share the 11 packs from 354: six for the first (354 to 359) and
    // five for the second (360 to 364). Group 2 starts afresh in its own AOB at 371.
    expect_sapp_sectors(image_sapp, 0, 354, 359);
    expect_sapp_sectors(image_sapp, 1, 360, 364);
    expect_sapp_sectors(image_sapp, 2, 371, 376);
    // AUDIO_TS.IFO at 345 places group 2's title set at 345 + 23 = 368.
    const Bytes amg = read_file(d.dir + "/AUDIO_TS/AUDIO_TS.IFO");
    // Entries are 14 bytes long from 0x804 and this reads offset 10 of the second one. The value
    // is relative to AUDIO_TS.IFO, so it does not depend on where the set lies in the image.
    EXPECT_EQ(load_be32(&amg[0x804 + 14 * 1 + 10]), 23u);
    RunResult info = run_program("isoinfo", {"-d", "-i", d.iso});
    EXPECT_NE(info.out.find("Volume id: TWO GROUPS"), std::string::npos) << info.out;
}

// Authored for sector 1000, the file lands at 278 (6 files): its absolute
// sectors move by -722 in the image and in DIR, and no other byte changes.
TEST(Image, WrongStartSectorIsCorrectedInImageAndDirectory)
{
    if (genisoimage_missing())
        GTEST_SKIP() << "genisoimage not installed";
    Disc d;
    d.author({"-pp", "1000", "-g", d.wav("a.wav", 1)});
    const Bytes before = read_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO");
    // The audio starts 73 sectors after AUDIO_PP.IFO: 64 for that file and 3 each for
    // AUDIO_TS.IFO, AUDIO_TS.BUP and ATS_01_0.IFO. Hence 1000 + 73 = 1073, and six packs end at
    // 1078.
    expect_sapp_sectors(before, 0, 1073, 1078);
    RunResult r = d.master();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "INFO: AUDIO_PP.IFO lies at sector 278 of the image, its records assumed "
                                    "sector 1000")
                  .size(),
              1u)
        << r.err;
    EXPECT_NE(r.err.find("layout matches"), std::string::npos) << r.err;

    expect_layout(d.iso, {{"AUDIO_PP.IFO", 278, 131072},
                          {"AUDIO_TS.IFO", 342, 6144},
                          {"AUDIO_TS.BUP", 345, 6144},
                          {"ATS_01_0.IFO", 348, 6144},
                          {"ATS_01_1.AOB", 351, 6 * 2048},
                          {"ATS_01_0.BUP", 357, 6144}});
    const Bytes after = read_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO");
    // The image and the directory must agree after the correction; a change made in only one of
    // them fails here.
    EXPECT_EQ(sapp_in_image(d.iso, 278), after);
    expect_sapp_sectors(after, 0, 351, 356);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // Taking the offset modulo the block size applies the same exemption to all eight copies.
        // Only the 12 bytes from 56 to 67 of a block, the three sector fields, may differ.
        const size_t o = i % SAPP_BLOCK;  // the one record spans 0x10 to 0x44
        const bool sector_field = o >= 0x10 + 40 && o < 0x10 + 52;
        if (!sector_field) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }

    // Mastering again finds nothing to move.
    RunResult again = d.master();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("as its records assume"), std::string::npos) << again.err;
    // Shows that the correction is not applied twice: the directory now assumes sector 278, so the
    // second run has a difference of zero.
    EXPECT_EQ(read_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO"), after);
}

// A raw input of 1 048 578 000 bytes (sparse) takes 1 + 524288 + 1 packs:
// ATS_01_1.AOB holds 524287 of them, ATS_01_2.AOB the last 3.
TEST(Image, SecondAudioObjectFollowsTheFirst)
{
    if (genisoimage_missing())
        GTEST_SKIP() << "genisoimage not installed";
    Disc d;
    const std::string raw = d.tmp.file("long.raw");
    {
        // fopen only creates the empty file; truncate then extends it by path. The added range is
        // a hole that reads as zeros, so no gigabyte of input has to be written.
        std::FILE* fp = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(truncate(raw.c_str(), 1048578000), 0);
        std::fclose(fp);
    }
    d.author({"-g", raw});
    RunResult r = d.master();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("layout matches"), std::string::npos) << r.err;
    // Seven files put AUDIO_PP.IFO at 272 + 7 = 279. The first AOB is 524287 * 2048 = 1073739776
    // bytes, one sector short of 1 GiB, and the second must begin on the very next sector, 524639.
    expect_layout(d.iso, {{"AUDIO_PP.IFO", 279, 131072},
                          {"AUDIO_TS.IFO", 343, 6144},
                          {"AUDIO_TS.BUP", 346, 6144},
                          {"ATS_01_0.IFO", 349, 6144},
                          {"ATS_01_1.AOB", 352, 524287ull * 2048},
                          {"ATS_01_2.AOB", 352 + 524287, 3 * 2048},
                          {"ATS_01_0.BUP", 352 + 524290, 6144}});
    // One track runs across both AOBs, so its last sector, 524641, is the third and last pack of
    // ATS_01_2.AOB. A gap between the files would make this range wrong.
    expect_sapp_sectors(read_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO"), 0, 352, 352 + 524289);
}

TEST(Image, IncompleteOrForeignFileSetsAreRefused)
{
    if (genisoimage_missing())
        GTEST_SKIP() << "genisoimage not installed";
    struct Case {
        const char* what;
        // Called on a complete, freshly authored set, so the single change it makes is the only
        // reason for the refusal.
        std::function<void(const std::string& dir)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"missing backup", [](const std::string& dir) { fs::remove(dir + "/AUDIO_TS/ATS_01_0.BUP"); },
         "/AUDIO_TS/ATS_01_0.BUP is missing: not a complete file set"},
        {"missing audio object", [](const std::string& dir) { fs::remove(dir + "/AUDIO_TS/ATS_01_1.AOB"); },
         "/AUDIO_TS/ATS_01_1.AOB is missing: not a complete file set"},
        {"extra file",
         [](const std::string& dir) { write_file(dir + "/AUDIO_TS/ATS_01_2.AOB", Bytes(2048)); },
         "/AUDIO_TS/ATS_01_2.AOB is not part of the file set: the navigation files do not name it"},
        {"short audio object",
         [](const std::string& dir) { fs::resize_file(dir + "/AUDIO_TS/ATS_01_1.AOB", 5 * 2048); },
         "/AUDIO_TS/ATS_01_1.AOB holds 10240 bytes, the navigation files need 12288"},
        {"backup differs",
         [](const std::string& dir) {
             Bytes b = read_file(dir + "/AUDIO_TS/AUDIO_TS.BUP");
             // Flipping one bit keeps the backup's size and presence intact, so only a comparison
             // of contents can notice it.
             b[0x800] ^= 1;
             write_file(dir + "/AUDIO_TS/AUDIO_TS.BUP", b);
         },
         "/AUDIO_TS/AUDIO_TS.BUP differs from AUDIO_TS.IFO"},
        {"no VIDEO_TS", [](const std::string& dir) { fs::remove(dir + "/VIDEO_TS"); },
         "/VIDEO_TS is missing: not a complete file set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new disc for each case keeps one case's damage out of the next.
        Disc d;
        d.author({"-g", d.wav("a.wav", 1)});
        c.damage(d.dir);
        RunResult r = d.master();
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> errors = lines_starting(r.err, "ERR: ");
        ASSERT_EQ(errors.size(), 1u) << r.err;
        // Matched as a part of the line, because the real message has the temporary directory in
        // front of the path.
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        EXPECT_FALSE(file_exists(d.iso));
    }
}

TEST(Image, MissingGenisoimageNamesThePackage)
{
    Disc d;
    d.author({"-g", d.wav("a.wav", 1)});

    // No directory named "no" is created, so this path cannot exist. The test has no skip, since
    // neither run needs an installed genisoimage.
    RunResult named = d.master({"--genisoimage", d.tmp.file("no/genisoimage")});
    EXPECT_EQ(named.status, 1);
    ASSERT_EQ(lines_starting(named.err, "ERR: ").size(), 1u) << named.err;
    EXPECT_NE(named.err.find("install the Debian package genisoimage"), std::string::npos) << named.err;

    // Not on PATH: the search runs in the child, with PATH set for it.
    const char* old = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    fs::create_directories(d.tmp.file("emptybin"));
    setenv("PATH", d.tmp.file("emptybin").c_str(), 1);
    RunResult searched = d.master();
    // Restored right after the run, before the checks, so that later tests in this process can
    // find their tools again.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(searched.status, 1);
    EXPECT_EQ(lines_starting(searched.err, "ERR: genisoimage not found on PATH: install the Debian package "
                                           "genisoimage")
                  .size(),
              1u)
        << searched.err;
    EXPECT_FALSE(file_exists(d.iso));
}

TEST(Image, BadUsageAndImageInsideTheSet)
{
    RunResult usage = run_quorvel({"only-one-argument"}, "quorvel-image");
    // Status 2 marks a wrong command line; refusals of a file set or image path end with 1.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("ERR: quorvel-image needs a directory and an image path\nTry quorvel-image --help\n"),
              std::string::npos)
        << usage.err;

    Disc d;
    d.author({"-g", d.wav("a.wav", 1)});
    // The image path lies in an existing directory of the set being mastered, so the refusal comes
    // from its place and not from a missing parent directory.
    RunResult inside = run_quorvel({d.dir, d.dir + "/VIDEO_TS/disc.iso"}, "quorvel-image");
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(lines_starting(inside.err, "ERR: The image ").size(), 1u) << inside.err;
}

}  // namespace

namespace {

// An executable script standing in for genisoimage.
std::string fake_genisoimage(const TempDir& tmp, const std::string& body)
{
    // The name is fixed, so a second call with the same directory overwrites the first script.
    const std::string path = tmp.file("fake-genisoimage");
    const std::string text = "#!/bin/sh\n" + body;
    write_file(path, Bytes(text.begin(), text.end()));
    chmod(path.c_str(), 0755);
    return path;
}

// Every file below `dir` with its bytes (files of a megabyte or more: none).
std::map<std::string, Bytes> tree(const std::string& dir)
{
    // Keys are full paths, so two snapshots compare equal only for the same directory.
    // Subdirectories are not recorded, and files of 1 MiB or more are compared by name alone.
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().string()] = e.file_size() < (1u << 20) ? read_file(e.path().string()) : Bytes{};
    return files;
}

// What quorvel-image refuses, each with its one "ERR: " line, exit 1, in
// bounded memory: the set is left whole and no image, temporary image or
// sort file is left behind.
TEST(Image, RefusalsLeaveTheSetWholeAndNoImage)
{
    if (genisoimage_missing())
        GTEST_SKIP() << "genisoimage not installed";
    const struct {
        const char* what;
        std::vector<std::string> author;
        std::function<std::vector<std::string>(Disc&)> prepare;  // extra arguments
        std::string error;  // "%s" stands for the set's directory
    } cases[] = {
        {"image path a symbolic link to a file of the set", {},
         [](Disc& d) {
             // The link points at the set's own audio, so writing the image through it would
             // overwrite ATS_01_1.AOB.
             fs::create_symlink(d.dir + "/AUDIO_TS/ATS_01_1.AOB", d.iso);
             return std::vector<std::string>{};
         },
         "ERR: The image %i is a symbolic link; give the path of a new or regular file"},
        {"one byte after a title set's IFO", {},
         [](Disc& d) {
             fs::resize_file(d.dir + "/AUDIO_TS/ATS_01_0.IFO", 6145);
             return std::vector<std::string>{};
         },
         "ERR: %s/AUDIO_TS/ATS_01_0.IFO is 6145 bytes, larger than its format allows (6144)"},
        {"a sparse 3 GiB AUDIO_PP.IFO", {},
         [](Disc& d) {
             // Three times the memory limit passed to the run below, so the size has to be checked
             // before the file is loaded. Being sparse, it takes hardly any disk space.
             fs::resize_file(d.dir + "/AUDIO_TS/AUDIO_PP.IFO", 3ull << 30);
             return std::vector<std::string>{};
         },
         "ERR: %s/AUDIO_TS/AUDIO_PP.IFO is 3221225472 bytes, larger than its format allows (131072)"},
        // Authored for sector 1000, AUDIO_PP.IFO is rewritten after mastering;
        // a directory in the way of its replacement makes that fail.
        {"AUDIO_PP.IFO cannot be rewritten", {"-pp", "1000"},
         [](Disc& d) {
             // The script passes its arguments to the real genisoimage, then loops over them so
             // that $last ends as the final one, which must be the set's directory. Its mkdir
             // comes after the image is written but before AUDIO_PP.IFO is replaced.
             return std::vector<std::string>{
                 "--genisoimage",
                 fake_genisoimage(d.tmp, "/usr/bin/genisoimage \"$@\" || exit 1\nfor last; do :; done\n"
                                         "mkdir \"$last/AUDIO_TS/AUDIO_PP.IFO.new\"\n")};
         },
         "ERR: Could not create %s/AUDIO_TS/AUDIO_PP.IFO.new: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Disc d;
        std::vector<std::string> author = c.author;
        author.insert(author.end(), {"-g", d.wav("a.wav", 1)});
        d.author(author);
        const std::vector<std::string> extra = c.prepare(d);
        // Taken after prepare, so the deliberate damage belongs to the expected state and only
        // changes made by quorvel-image show up.
        const std::map<std::string, Bytes> before = tree(d.dir + "/AUDIO_TS");
        const TempDir sorts;
        // Points temporary files at an empty directory of their own, where a leftover sort file is
        // easy to see.
        setenv("TMPDIR", sorts.path.c_str(), 1);
        std::vector<std::string> args = {d.dir, d.iso};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run_tool_limited("quorvel-image", args, 1ull << 30);
        unsetenv("TMPDIR");
        EXPECT_EQ(r.status, 1) << r.err;
        std::string error = c.error;
        // %i stands for the image path and is filled in here; %s is left for with_file.
        if (error.find("%i") != std::string::npos)
            error.replace(error.find("%i"), 2, d.iso);
        EXPECT_EQ(lines_starting(r.err, "ERR: "), std::vector<std::string>{with_file(error, d.dir)}) << r.err;
        fs::remove_all(d.dir + "/AUDIO_TS/AUDIO_PP.IFO.new");
        EXPECT_EQ(tree(d.dir + "/AUDIO_TS"), before);
        // The expectation hangs on the word "symbolic" in the case's description, so rewording
        // that text changes the check. The link itself must survive the refusal.
        EXPECT_EQ(fs::is_symlink(d.iso), std::string(c.what).find("symbolic") != std::string::npos);
        if (!fs::is_symlink(d.iso)) {
            EXPECT_FALSE(file_exists(d.iso));
        }
        // A temporary image would lie beside the final one with ".disc.iso." in its name, so the
        // parent directory is searched as well.
        for (const auto& e : fs::directory_iterator(d.tmp.path))
            EXPECT_EQ(e.path().filename().string().find(".disc.iso."), std::string::npos) << e.path();
        EXPECT_TRUE(fs::is_empty(sorts.path));
    }
}

// Interrupted while genisoimage writes, quorvel-image removes the partial
// image and the sort file, stops genisoimage and ends with 128 + the
// signal's number.
TEST(Image, InterruptedRunLeavesNoImage)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Disc d;
        d.author({"-g", d.wav("a.wav", 1)});
        const TempDir sorts;
        // The image is the argument after -o; the stand-in writes some of it,
        // signals its parent and waits to be stopped.
        const std::string fake = fake_genisoimage(
            d.tmp, "while [ \"$1\" != -o ]; do shift; done\nhead -c 100000 /dev/zero > \"$2\"\n"
                   "kill -" + std::to_string(sig) + " $PPID\nexec sleep 30\n");
        setenv("TMPDIR", sorts.path.c_str(), 1);
        const RunResult r = d.master({"--genisoimage", fake});
        unsetenv("TMPDIR");
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_FALSE(file_exists(d.iso));
        for (const auto& e : fs::directory_iterator(d.tmp.path))
            EXPECT_EQ(e.path().filename().string().find(".disc.iso."), std::string::npos) << e.path();
        EXPECT_TRUE(fs::is_empty(sorts.path));
    }
}

}  // namespace
