// quorvel-image. The navigation files assume that the files of AUDIO_TS lie
// one after another in disc order (see ifo/disc_layout.h), AUDIO_PP.IFO
// first, at the sector its records were written for. genisoimage keeps that
// order only when a sort file lists every file, and where AUDIO_PP.IFO lands
// depends on the directory data in front of it (272 + the number of files of
// AUDIO_TS with genisoimage 1.1.11). So the image is made with a sort file,
// read back, and AUDIO_PP.IFO's absolute sectors are moved to where the file
// really is; nothing else in the image depends on that sector.

#include "cli/image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/file_set.h"
#include "common/messages.h"
#include "common/option_value.h"
#include "common/progress.h"
#include "common/report_text.h"
#include "common/output_file.h"
#include "common/run_owner.h"
#include "ifo/amg_ifo.h"
#include "ifo/ats_ifo.h"
#include "ifo/disc_layout.h"
#include "ifo/ifo_reader.h"
#include "ifo/sapp_ifo.h"
#include "image/image_reader.h"
#include "readback/set_layout.h"
#include "readback/set_source.h"
#include "video/video_master.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t SINGLE_LAYER_BYTES = SINGLE_LAYER_DVD_BYTES;
constexpr uint64_t DUAL_LAYER_BYTES = DUAL_LAYER_DVD_BYTES;
constexpr const char* DEFAULT_LABEL = "DVDAUDIO";
constexpr size_t MAX_LABEL_LENGTH = 32;  // ISO 9660 volume identifier

std::string usage_text()
{
    return std::string("USAGE: quorvel-image DIR IMAGE.iso [--label NAME] [--genisoimage PROGRAM]\n") +
           "\nMasters the file set that quorvel wrote into DIR as a disc image (ISO 9660 and UDF)\n"
           "with genisoimage, puts the files of AUDIO_TS in disc order and makes the sectors in\n"
           "AUDIO_PP.IFO match the image (in IMAGE.iso and in DIR).\n"
           "\n--label NAME           volume label, up to 32 characters (default " +
           DEFAULT_LABEL +
           ")\n"
           "--genisoimage PROGRAM  the genisoimage program to run (default: genisoimage on PATH)\n"
           "--                     the arguments after it are DIR and IMAGE.iso\n"
           "-h, --help             this text\n"
           "--version              the version line\n"
           "Options take their value as \"--label NAME\" or \"--label=NAME\".\n"
           "Exit status: 0 the image was made and checked, 1 it could not be, 2 bad usage.\n\n";
}

struct Options {
    std::string dir;
    std::string image;
    std::string label = DEFAULT_LABEL;
    std::string genisoimage;  // empty: search PATH
};

// The label is an ISO 9660 volume identifier: 1 to 32 printable ASCII
// characters. Empty when it is one, else the usage error.
std::string label_fault(const std::string& label)
{
    bool ok = !label.empty() && label.size() <= MAX_LABEL_LENGTH;
    for (char c : label)
        ok = ok && c >= 0x20 && c < 0x7F;
    return ok ? "" : "The label must be 1 to 32 printable ASCII characters: \"" + label + "\"";
}

// The arguments, and what makes them unusable before any work: prints the
// usage error and returns false.
bool parse_options(int argc, char** argv, Options* opt)
{
    std::vector<std::string> plain;
    bool options_ended = false;  // after "--" every argument is a path
    std::string value;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_ended || a.size() < 2 || a[0] != '-') {
            plain.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        OptionMatch m = OPTION_OTHER;
        for (const auto& [name, to] : {std::pair{"--label", &opt->label}, std::pair{"--genisoimage", &opt->genisoimage}}) {
            if ((m = option_value(argc, argv, &i, name, &value)) == OPTION_OTHER)
                continue;
            if (m == OPTION_MISSING_VALUE) {
                msg_error("%s needs a value\n", name);
                return false;
            }
            *to = value;
            break;
        }
        if (m == OPTION_OTHER) {
            msg_error("Unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (plain.size() != 2) {
        msg_error("%s\n", plain.size() < 2 ? "quorvel-image needs a directory and an image path"
                                           : ("unexpected argument " + plain[2]).c_str());
        return false;
    }
    opt->dir = plain[0];
    opt->image = plain[1];
    const std::string label = label_fault(opt->label);
    if (!label.empty()) {
        msg_error("%s\n", label.c_str());
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(opt->image, ec)) {
        msg_error("The image %s is a directory: give the path of the image file to write\n", opt->image.c_str());
        return false;
    }
    return true;
}

// The backups against their originals, read from `src`: a missing file or
// a backup that differs ends the run.
void check_backups(const SetSource& src, const std::string& where, const SetLayout& set)
{
    std::deque<ByteVector> loaded;  // stays where it is as it grows
    const NavigationLookup load = [&](const std::string& name) {
        loaded.emplace_back();
        source_load(src, name, &loaded.back());
        return &loaded.back();
    };
    for (const BackupFault& f : compare_backups(set.layout.ngroups, load))
        fatal("%s/%s differs from %s\n", where.c_str(), f.backup.c_str(), f.original.c_str());
}

// DIR holds AUDIO_TS with exactly the named files, at their sizes, and
// VIDEO_TS.
void check_directory(const std::string& dir, const SetLayout& set)
{
    const std::string audio_ts = dir + "/AUDIO_TS";
    std::error_code ec;
    if (!fs::is_directory(dir + "/VIDEO_TS", ec))
        fatal("%s/VIDEO_TS is missing: not a complete file set\n", dir.c_str());
    std::set<std::string> named;
    for (const DiscFile& f : set.files) {
        named.insert(f.name);
        const std::string path = audio_ts + "/" + f.name;
        fs::file_status st = fs::symlink_status(path, ec);
        if (!fs::exists(st))
            fatal("%s is missing: not a complete file set\n", path.c_str());
        if (!fs::is_regular_file(st))
            fatal("%s is not a regular file\n", path.c_str());
        const uint64_t size = fs::file_size(path, ec);
        if (ec || size != f.bytes)
            fatal("%s holds %llu bytes, the navigation files need %llu\n", path.c_str(),
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(f.bytes));
    }
    for (fs::directory_iterator it(audio_ts, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!named.count(name))
            fatal("%s/%s is not part of the file set: the navigation files do not name it\n", audio_ts.c_str(),
                  name.c_str());
    }
    if (ec)
        fatal("Can not read %s: %s\n", audio_ts.c_str(), ec.message().c_str());
    // genisoimage masters all of DIR: what a killed run left there would
    // land on the disc.
    const std::string work = WORK_DIR_PREFIX;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, work.size(), work) == 0)
            fatal("%s/%s is the work directory of an interrupted quorvel run: run quorvel into %s again, or "
                  "remove it\n",
                  dir.c_str(), name.c_str(), dir.c_str());
    }
}

// The program to run: the --genisoimage setting, or genisoimage on PATH.
std::string find_genisoimage(const std::string& setting)
{
    const char* hint = "install the Debian package genisoimage (apt-get install genisoimage)";
    // A setting with a slash is a path and is used as given, without a PATH search; a bare name is
    // looked up like the default one.
    if (setting.find('/') != std::string::npos) {
        if (access(setting.c_str(), X_OK) != 0)
            fatal("Can not run %s: %s; %s or name the program with --genisoimage PROGRAM\n", setting.c_str(),
                  std::strerror(errno), hint);
        return setting;
    }
    const std::string name = setting.empty() ? "genisoimage" : setting;
    std::string found = find_on_path(name);
    if (!found.empty())
        return found;
    fatal("%s not found on PATH: %s, or name the program with --genisoimage PROGRAM\n", name.c_str(), hint);
}

// genisoimage's sort file: "PATH WEIGHT" per line, heavier files first, the
// path as genisoimage sees it from its command line. Files it does not list
// (weight 0) come after all of AUDIO_TS.
void write_sort_file(TempFile* sort, const std::string& dir, const SetLayout& set, const VideoZone& video)
{
    std::error_code ec;
    make_temp_file(sort, (fs::temp_directory_path(ec) / "quorvel-image-sort-XXXXXX").string());
    const int fd = open(sort->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        fatal("Can not write %s: %s\n", sort->path.c_str(), std::strerror(errno));
    std::string text;
    const size_t n = set.files.size();
    for (size_t i = 0; i < n; ++i)
        text += dir + "/AUDIO_TS/" + set.files[i].name + " " + std::to_string(n - i + video.files.size()) + "\n";
    text += video_sort_lines(dir, video);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int e = errno;
            close(fd);
            fatal("Can not write %s: %s\n", sort->path.c_str(), std::strerror(e));
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (close(fd) != 0)
        fatal("Can not write %s: %s\n", sort->path.c_str(), std::strerror(errno));
}

// Has genisoimage write the image into `output_path` (the temporary file
// the image is made in).
void master_image(const std::string& genisoimage, const std::string& sort_path, const Options& opt,
                  const std::string& dir, bool video, const std::string& output_path)
{
    msg_info("Mastering %s with %s\n", opt.image.c_str(), genisoimage.c_str());
    std::vector<std::string> args = {genisoimage, "-udf", "-sort", sort_path, "-V", opt.label, "-o", output_path,
                                     dir};
    if (video)  // the VIDEO_TS IFOs count on the padding this option adds
        args.insert(args.begin() + 2, "-dvd-video");
    // The image's growth against the set's bytes, on a progress line.
    int64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            total += static_cast<int64_t>(it->file_size(ec));
    RunningProgram p;
    program_start(&p, args, "");
    progress_begin(total, "mastering");
    int64_t shown = 0;
    while (!p.exited) {
        struct stat st {};
        if (stat(output_path.c_str(), &st) == 0 && st.st_size > shown) {
            progress_advance(0, 0, st.st_size - shown);
            shown = st.st_size;
        }
        usleep(100000);
    }
    progress_end();
    program_finish_or_fail(&p);
}

// Moves AUDIO_PP.IFO's absolute sectors to a start at `pp_actual`, in the
// image (where the file begins at that sector) and in DIR.
void move_sapp_sectors(SetLayout* set, int32_t pp_actual, const std::string& image, const std::string& image_file,
                       const std::string& dir)
{
    const int64_t diff = int64_t{pp_actual} - set->pp_assumed;
    ByteVector moved = set->sapp;
    const TrackTable* table = set->table.get();
    for (int copy = 0; copy < SAPP_BLOCK_COPIES; ++copy)
        store_sapp_sectors(moved.data() + SAPP_BLOCK_SIZE * static_cast<size_t>(copy), table->tracks,
                           table->ntracks, table->ngroups, &set->layout, pp_actual);
    // Only the sector fields may change, and each by the difference.
    SappInfo before, after;
    ReadFault fault;
    if (!parse_sapp_ifo(set->sapp, &before, &fault) || !parse_sapp_ifo(moved, &after, &fault))
        fatal("AUDIO_PP.IFO: %s\n", fault.what.c_str());
    for (size_t i = 0; i < before.tracks.size(); ++i) {
        const SappTrack& a = before.tracks[i];
        const SappTrack& b = after.tracks[i];
        if (b.first_sector != static_cast<uint32_t>(a.first_sector + diff) ||
            b.first_sector_again != static_cast<uint32_t>(a.first_sector_again + diff) ||
            b.last_sector != static_cast<uint32_t>(a.last_sector + diff))
            fatal("AUDIO_PP.IFO: track record %zu would not move by %lld sectors\n", i + 1,
                  static_cast<long long>(diff));
    }

    int fd = open(image_file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fatal("Can not open %s for writing: %s\n", image.c_str(), std::strerror(errno));
    const off_t offset = static_cast<off_t>(pp_actual) * SECTOR_SIZE;
    ByteVector in_image(moved.size());
    ssize_t n = pread(fd, in_image.data(), in_image.size(), offset);
    if (n != static_cast<ssize_t>(in_image.size()) || in_image != set->sapp) {
        close(fd);
        fatal("%s: the bytes at sector %d are not %s/AUDIO_TS/AUDIO_PP.IFO\n", image.c_str(), pp_actual,
              dir.c_str());
    }
    n = pwrite(fd, moved.data(), moved.size(), offset);
    // A short write without an error of its own is a full device.
    int e = n < 0 ? errno : n != static_cast<ssize_t>(moved.size()) ? ENOSPC : 0;
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0)
        e = errno;
    if (e != 0)
        fatal("Can not write %s: %s\n", image.c_str(), std::strerror(e));
    replace_file(dir + "/AUDIO_TS/AUDIO_PP.IFO", moved.data(), moved.size());
    msg_info("AUDIO_PP.IFO lies at sector %d of the image, its records assumed sector %d: moved its absolute "
             "sectors by %+lld in %s and in %s\n",
             pp_actual, set->pp_assumed, static_cast<long long>(diff), image.c_str(), dir.c_str());
    set->sapp = moved;
    set->pp_assumed = pp_actual;
}

// One file's place on both sides of the image.
struct PlacedFile {
    std::string name;
    long long iso = -1, udf = -1;  // first sector, -1 when the file is not there
    long long sectors = 0;
    long long implied = 0;
};

// Compares one file's entry on one side with its expected size and sector. Returns null when all
// fits, else a pointer into *text that lasts until *text changes. The order of the tests matters:
// the entry must exist and have exactly one extent before extents[0] is read.
const char* first_mismatch(const DiscFile& f, const ImageEntry* e, long long implied, std::string* text,
                           const char* side)
{
    char buf[256];
    if (!e)
        std::snprintf(buf, sizeof buf, "AUDIO_TS/%s is missing on the %s side of the image", f.name.c_str(), side);
    else if (e->directory || e->extents.size() != 1)
        std::snprintf(buf, sizeof buf, "AUDIO_TS/%s is in %zu extents on the %s side, not in one", f.name.c_str(),
                      e->extents.size(), side);
    else if (e->size != f.bytes)
        std::snprintf(buf, sizeof buf, "AUDIO_TS/%s holds %llu bytes on the %s side, the navigation files need %llu",
                      f.name.c_str(), static_cast<unsigned long long>(e->size), side,
                      static_cast<unsigned long long>(f.bytes));
    else if (e->extents[0].sector != implied)
        std::snprintf(buf, sizeof buf, "AUDIO_TS/%s lies at %s sector %u, the navigation files imply %lld",
                      f.name.c_str(), side, e->extents[0].sector, implied);
    else
        return nullptr;
    *text = buf;
    return text->c_str();
}

// Reads the navigation files back from the image and checks every file of
// AUDIO_TS against them on both sides. Prints the table; ends the run at the
// first mismatch.
void verify_image(const ImageSource* image, const std::vector<ImageEntry>& iso, const std::vector<ImageEntry>& udf,
                  SetLayout* set, bool video)
{
    SetSource from_image;
    from_image.image = image;
    from_image.entries = iso;
    load_set_layout(from_image, image->path + ":AUDIO_TS", set);
    check_backups(from_image, image->path + ":AUDIO_TS", *set);

    std::string mismatch;
    std::vector<PlacedFile> rows;
    std::set<std::string> named;
    for (const DiscFile& f : set->files) {
        const long long implied = set->pp_assumed + f.offset;
        const ImageEntry* a = find_image_entry(iso, "AUDIO_TS/" + f.name);
        const ImageEntry* b = find_image_entry(udf, "AUDIO_TS/" + f.name);
        PlacedFile row{f.name, -1, -1, static_cast<long long>(f.bytes / SECTOR_SIZE), implied};
        if (a && !a->extents.empty())
            row.iso = a->extents[0].sector;
        if (b && !b->extents.empty())
            row.udf = b->extents[0].sector;
        rows.push_back(row);
        named.insert("AUDIO_TS/" + f.name);
        if (mismatch.empty()) {
            std::string text;
            if (first_mismatch(f, a, implied, &text, "ISO 9660") || first_mismatch(f, b, implied, &text, "UDF"))
                mismatch = text;
        }
    }
    for (const std::vector<ImageEntry>* side : {&iso, &udf})
        for (const ImageEntry& e : *side)
            if (mismatch.empty() && e.path.compare(0, 9, "AUDIO_TS/") == 0 && !named.count(e.path))
                mismatch = e.path + " is in the image but not part of the file set";

    std::vector<std::string> video_rows;
    uint64_t video_bytes = 0;
    const std::string video_mismatch = video ? check_video_zone_image(image, iso, udf, &video_rows, &video_bytes) : "";
    if (mismatch.empty())
        mismatch = video_mismatch;
    msg_text("\nFile             ISO 9660        UDF    Sectors    Implied\n");
    for (const PlacedFile& r : rows)
        msg_text("%-14s %10lld %10lld %10lld %10lld\n", r.name.c_str(), r.iso, r.udf, r.sectors, r.implied);
    for (const std::string& r : video_rows)
        msg_text("%s", r.c_str());
    msg_text("\n");
    if (!mismatch.empty())
        fatal("Layout does not match: %s\n", mismatch.c_str());
}

void print_capacity(const ImageSource* image, const SetLayout& set)
{
    const double size = static_cast<double>(image->size);
    msg_text("Image %s: %llu bytes (%.2f %s)\n", image->path.c_str(), static_cast<unsigned long long>(image->size),
             size >= 1e9 ? size / 1e9 : size / 1e6, size >= 1e9 ? "GB" : "MB");
    for (size_t g = 0; g < set.group_ticks.size(); ++g) {
        const int n = set.table->ntracks[g];
        msg_text("Group %zu: %d track%s, playing time %s\n", g + 1, n, n == 1 ? "" : "s",
                 playing_time_text(static_cast<int64_t>(set.group_ticks[g])).c_str());
    }
    if (image->size > DUAL_LAYER_BYTES)
        fatal("The image (%llu bytes) exceeds a dual-layer DVD (%llu bytes)\n",
              static_cast<unsigned long long>(image->size), static_cast<unsigned long long>(DUAL_LAYER_BYTES));
    if (image->size > SINGLE_LAYER_BYTES)
        msg_warning("The image (%llu bytes) exceeds a single-layer DVD (%llu bytes): it needs a dual-layer disc\n",
                    static_cast<unsigned long long>(image->size), static_cast<unsigned long long>(SINGLE_LAYER_BYTES));
}

// DIR as an absolute path, and the image outside of it: `image_path` gets
// the image's path with every link in its directories resolved.
std::string check_paths(const Options& opt, std::string* image_path)
{
    std::error_code ec;
    // canonical fails for a path that does not exist, and it resolves links, so the prefix test
    // below compares real places.
    const fs::path dir = fs::canonical(opt.dir, ec);
    if (ec || !fs::is_directory(dir))
        fatal("Can not open %s: %s\n", opt.dir.c_str(), ec ? ec.message().c_str() : "not a directory");
    // An absolute path has a parent even for a bare name such as disc.iso, whose own parent_path()
    // would be empty and make canonical fail.
    const fs::path image = fs::absolute(opt.image, ec);
    // The image replaces a file of its name, but never what a link there
    // points to (a file of the set, perhaps).
    if (fs::is_symlink(fs::symlink_status(image, ec)))
        fatal("The image %s is a symbolic link; give the path of a new or regular file\n", opt.image.c_str());
    // The directory is resolved and the file name appended afterwards, because the image itself
    // need not exist yet.
    const fs::path parent = fs::canonical(image.parent_path(), ec);
    if (ec)
        fatal("Can not create %s: %s\n", opt.image.c_str(), ec.message().c_str());
    const std::string inside = (parent / image.filename()).string();
    // The slash is part of the comparison, so /data/disc2/a.iso is not taken to lie inside
    // /data/disc.
    if (inside.compare(0, dir.string().size() + 1, dir.string() + "/") == 0)
        fatal("The image %s would lie inside %s and become part of the disc\n", opt.image.c_str(), opt.dir.c_str());
    // The sort file holds one path per line, so a line break in DIR would split every entry.
    if (dir.string().find('\n') != std::string::npos)
        fatal("Can not master %s: its path holds a line break\n", opt.dir.c_str());
    *image_path = inside;
    return dir.string();
}

int image_run(const Options& opt)
{
    std::string image_path;
    const std::string dir = check_paths(opt, &image_path);
    const std::string audio_ts = dir + "/AUDIO_TS";
    // Exclusive: AUDIO_PP.IFO may be rewritten. Held until the run ends.
    SetLock lock;
    lock_audio_ts(&lock, audio_ts, true);
    SetSource from_dir;
    from_dir.dir = audio_ts;

    SetLayout set;
    load_set_layout(from_dir, audio_ts, &set);
    check_directory(dir, set);
    check_backups(from_dir, audio_ts, set);
    VideoZone video;
    const bool has_video = load_video_zone_dir(dir, &video);
    uint64_t total = 0;
    for (const VideoZoneFile& f : video.files)
        total += f.bytes;
    for (const DiscFile& f : set.files)
        total += f.bytes;
    if (total > DUAL_LAYER_BYTES)
        fatal("The file set (%llu bytes) exceeds a dual-layer DVD (%llu bytes)\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(DUAL_LAYER_BYTES));

    const std::string genisoimage = find_genisoimage(opt.genisoimage);
    // The image is made under a temporary name beside its own and takes its
    // name only once every check has passed.
    TempFile made;
    const fs::path final_path(image_path);
    make_temp_file(&made, (final_path.parent_path() / ("." + final_path.filename().string() + ".XXXXXX")).string());
    const mode_t mask = umask(0);
    umask(mask);
    chmod(made.path.c_str(), 0666 & ~mask);  // as a file genisoimage creates
    {
        TempFile sort;
        write_sort_file(&sort, dir, set, video);
        master_image(genisoimage, sort.path, opt, dir, has_video, made.path);
    }

    ImageSource image;
    std::vector<ImageEntry> iso, udf;
    std::string error;
    if (!image_open(&image, made.path, &error))
        fatal("%s\n", error.c_str());
    image.path = opt.image;  // messages name the image by the name it will have
    if (!read_iso9660_tree(&image, &iso, &error) || !read_udf_tree(&image, &udf, &error))
        fatal("%s\n", error.c_str());
    const ImageEntry* pp = find_image_entry(iso, "AUDIO_TS/AUDIO_PP.IFO");
    if (!pp || pp->extents.size() != 1)
        fatal("%s: AUDIO_TS/AUDIO_PP.IFO is not in one extent on the ISO 9660 side\n", opt.image.c_str());
    const int32_t pp_actual = static_cast<int32_t>(pp->extents[0].sector);
    if (pp_actual != set.pp_assumed)
        move_sapp_sectors(&set, pp_actual, opt.image, made.path, opt.dir);
    else
        msg_info("AUDIO_PP.IFO lies at sector %d of the image, as its records assume\n", pp_actual);

    SetLayout placed;
    verify_image(&image, iso, udf, &placed, has_video);
    print_capacity(&image, placed);
    {
        const OwnerHeld held;  // renamed and forgotten in one step
        if (rename(made.path.c_str(), image_path.c_str()) != 0)
            fatal("Can not name the image %s: %s\n", opt.image.c_str(), std::strerror(errno));
        made.forget();
    }
    msg_text("layout matches\n");
    return 0;
}

}  // namespace

int quorvel_image_run(int argc, char** argv)
{
    Options opt;
    if (argc <= 1) {
        msg_text("%s", usage_text().c_str());
        return 2;
    }
    const HelpRequest asked = help_request(argc, argv);
    if (asked == ASKS_HELP) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (asked == ASKS_VERSION) {
        std::printf("quorvel-image %s\n", QUORVEL_VERSION);
        return 0;
    }
    if (!parse_options(argc, argv, &opt)) {
        msg_text("Try quorvel-image --help\n");
        return 2;
    }
    owner_start();
    try {
        return image_run(opt);
    } catch (const RunAborted&) {
        owner_fail();
        return 1;
    }
}
