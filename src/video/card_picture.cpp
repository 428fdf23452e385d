/*
 * Turns cover and embedded pictures into PNGs that fit a title card. prepare_card_pictures runs
 * first and fills CardPictures; card_picture_of then looks up what a card shows. Each picture
 * passes through scale_picture, which checks type, header size and end marker on the bytes in
 * memory before ffmpeg gets them through a file in the work directory. A refusal travels back as
 * the end of a sentence, which is fatal for the cover and a warning for a track.
 */
#include "video/card_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "audio/tags.h"
#include "common/bytes.h"
#include "common/child_process.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "video/card_text.h"

namespace {

// A cover file larger than this is not read.
constexpr size_t MAX_PICTURE_FILE_BYTES = size_t{256} << 20;

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p)
{
    // The bytes are widened to unsigned first: as int, a top byte of 0x80 or more would be shifted
    // into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

int32_t be16(const uint8_t* p)
{
    return p[0] << 8 | p[1];
}

// JPEG markers without a length field.
bool standalone_marker(uint8_t m)
{
    return m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7);
}

// Start of frame: C0-CF but for DHT (C4), JPG (C8) and DAC (CC).
bool sof_marker(uint8_t m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the JPEG's marker segments from SOI; `visit(marker, pos)` gets each
// with `pos` at its length field and returns false to stop. Returns the
// position after the segment it stopped at, or 0 when the segments run out
// of the file first.
template <typename F>
size_t walk_jpeg(const uint8_t* d, size_t n, F visit)
{
    // Skips the two bytes of SOI, so the data must already be known to start with them;
    // picture_type checks that.
    size_t pos = 2;
    while (pos + 1 < n) {
        if (d[pos] != 0xFF)
            return 0;
        while (pos + 1 < n && d[pos + 1] == 0xFF)
            ++pos;  // fill bytes
        if (pos + 1 >= n)
            return 0;
        const uint8_t m = d[pos + 1];
        pos += 2;
        if (standalone_marker(m))
            continue;
        // EOI ends the walk without a result, and a marker without room for its two length bytes
        // counts as cut off.
        if (m == 0xD9 || pos + 2 > n)
            return 0;
        // The length counts its own two bytes, so less than 2 is invalid and would stall the walk.
        // With FF E0 00 10, pos is at the 00 and the next marker is expected 16 bytes further on.
        const size_t len = static_cast<size_t>(be16(d + pos));
        if (len < 2 || pos + len > n)
            return 0;
        if (!visit(m, pos))
            return pos + len;
        pos += len;
    }
    return 0;
}

std::string read_picture_file(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!fp)
        fatal("%s: can not open the cover picture: %s\n", path.c_str(), std::strerror(errno));
    std::string s;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp.get())) > 0;) {
        // The limit is tested after each block, so an oversized file costs at most one buffer more
        // than the limit in memory.
        s.append(buf, n);
        if (s.size() > MAX_PICTURE_FILE_BYTES)
            fatal("%s: the cover picture is larger than %zu MB\n", path.c_str(), MAX_PICTURE_FILE_BYTES / 1000000);
    }
    if (std::ferror(fp.get()))
        fatal("%s: can not read the cover picture: %s\n", path.c_str(), std::strerror(errno));
    return s;
}

// Why the picture can not be shown (completing "the picture ..."), or empty
// with the scaled PNG in `png`.
std::string scale_picture(const std::string& ffmpeg, const std::string& bytes, const TvSystem* tv,
                          const std::string& work, std::string* png)
{
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const PictureType type = picture_type(d, bytes.size());
    if (type == PICTURE_NONE)
        return "is not a JPEG or PNG file";
    // The visitor can leave a zero width or height, so both are tested here as well as the return
    // value.
    int32_t w = 0, h = 0;
    if (!picture_dimensions(d, bytes.size(), type, &w, &h) || w <= 0 || h <= 0)
        return "has no readable size in its header";
    if (w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE)
        return "is " + std::to_string(w) + "x" + std::to_string(h) + " pixels, more than " +
               std::to_string(MAX_PICTURE_SIDE) + "x" + std::to_string(MAX_PICTURE_SIDE);
    if (!picture_complete(d, bytes.size(), type))
        return "is cut short (it does not reach its end marker)";

    // The picture is fitted, with its proportions kept, into a 4:3 box of this height: a height of
    // 240 gives a box of 320x240, in which a square picture becomes 240x240.
    const int side = card_picture_height(tv);
    write_whole_file(work + "/picture-source", bytes.data(), bytes.size());
    const std::string out = work + "/picture.png";
    // The work directory is used for one picture after another. Without this, a run that writes
    // nothing could leave the previous picture to be taken for this one.
    std::remove(out.c_str());
    std::string output;
    // ffmpeg runs inside the work directory, which is why its input and output are given as bare
    // relative names.
    const int status = run_collecting(
        {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-xerror", "-err_detect", "explode", "-f",
         type == PICTURE_JPEG ? "jpeg_pipe" : "png_pipe", "-i", "file:picture-source", "-frames:v", "1", "-vf",
         "scale=" + std::to_string(side * 4 / 3) + ":" + std::to_string(side) + ":force_original_aspect_ratio=decrease",
         "-f", "image2", "-update", "1", "-c:v", "png", "file:picture.png"},
        &output, work);
    std::string made;
    // At log level "error" any output is a complaint, so it refuses the picture even when the exit
    // status is 0.
    if (status == 0 && output.empty()) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(out.c_str(), "rb"), &std::fclose);
        char buf[65536];
        for (size_t n; fp && (n = std::fread(buf, 1, sizeof buf, fp.get())) > 0;)
            made.append(buf, n);
    }
    // Also reached when ffmpeg reported success but its file is missing or empty; the reason then
    // has no ffmpeg text. Otherwise only the first line of the output is quoted.
    if (made.empty()) {
        std::string first = output.substr(0, output.find('\n'));
        return "does not decode" + (first.empty() ? std::string() : " (ffmpeg: " + first + ")");
    }
    *png = std::move(made);
    return "";
}

}  // namespace

PictureType picture_type(const uint8_t* data, size_t n)
{
    if (n >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return PICTURE_JPEG;
    if (n >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0)
        return PICTURE_PNG;
    return PICTURE_NONE;
}

bool picture_dimensions(const uint8_t* d, size_t n, PictureType type, int32_t* width, int32_t* height)
{
    if (type == PICTURE_PNG) {
        // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
        if (n < 24 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
            return false;
        const uint32_t w = be32(d + 16), h = be32(d + 20);
        // Larger values would turn negative in the int32_t results.
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
            return false;
        *width = static_cast<int32_t>(w);
        *height = static_cast<int32_t>(h);
        return true;
    }
    if (type != PICTURE_JPEG)
        return false;
    bool found = false;
    // The visitor returns false both on success and on giving up, so `found` tells the two apart,
    // not the walk's result.
    walk_jpeg(d, n, [&](uint8_t m, size_t pos) {
        if (!sof_marker(m))
            return m != 0xDA;  // no frame header before the first scan: none at all
        // The fields read below reach 7 bytes from pos. walk_jpeg has checked that the whole
        // segment is in the data, so a length of at least 7 keeps them inside it.
        if (be16(d + pos) < 7)
            return false;
        // Length, precision, height, width.
        *height = be16(d + pos + 3);
        *width = be16(d + pos + 5);
        found = true;
        return false;
    });
    return found;
}

bool picture_complete(const uint8_t* d, size_t n, PictureType type)
{
    if (type == PICTURE_PNG) {
        size_t pos = 8;
        // A chunk is length, type, data and CRC, 12 bytes besides the data. An IHDR with 13 data
        // bytes at position 8 puts the next chunk at 8 + 12 + 13 = 33.
        while (pos + 12 <= n) {
            const uint64_t len = be32(d + pos);
            if (std::memcmp(d + pos + 4, "IEND", 4) == 0)
                return true;
            // The loop condition guarantees n >= pos + 12, so the subtraction can not wrap; adding
            // len to pos instead might overflow where size_t has 32 bits.
            if (len > n - pos - 12)
                return false;
            pos += 12 + static_cast<size_t>(len);
        }
        return false;
    }
    if (type != PICTURE_JPEG)
        return false;
    // Entropy-coded data holds no FF D9 (an FF in it is followed by 00 or a
    // restart marker), so the image ends at the first one after its first
    // scan header.
    const size_t scan = walk_jpeg(d, n, [](uint8_t m, size_t) { return m != 0xDA; });
    // scan is the position after the first scan header, or 0 when the walk found none; then the
    // loop does not run and the picture counts as incomplete.
    for (size_t i = scan; scan != 0 && i + 1 < n; ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9)
            return true;
    return false;
}

void prepare_card_pictures(const std::string& ffmpeg, const TrackTable* table, const std::string& cover,
                           const TvSystem* tv, const std::string& work_parent, CardPictures* pictures)
{
    WorkDir work;
    work_dir_create(&work, work_parent);
    if (!cover.empty()) {
        const std::string reason = scale_picture(ffmpeg, read_picture_file(cover), tv, work.path, &pictures->cover);
        if (!reason.empty())
            fatal("%s: the cover picture %s\n", cover.c_str(), reason.c_str());
        return;  // the cover is on every card
    }
    // Picture bytes -> index into embedded (-1: refused) and why it was refused.
    std::map<std::string, std::pair<int32_t, std::string>> known;
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t) {
            const TrackInfo* track = &group_tracks(table, g)[t];
            if (track->type != TRACK_FLAC)
                continue;
            TrackTags tags;
            read_track_tags(track, &tags);
            if (tags.picture.empty())
                continue;
            std::string bytes(tags.picture.begin(), tags.picture.end());
            auto it = known.find(bytes);
            // The complete bytes are the key, so an album with the same picture in 12 tracks
            // starts ffmpeg once. Refusals are remembered too.
            if (it == known.end()) {
                std::string png;
                std::string reason = scale_picture(ffmpeg, bytes, tv, work.path, &png);
                int32_t index = -1;
                if (reason.empty()) {
                    index = static_cast<int32_t>(pictures->embedded.size());
                    pictures->embedded.push_back(std::move(png));
                }
                it = known.emplace(std::move(bytes), std::make_pair(index, std::move(reason))).first;
            }
            // Runs for a remembered refusal as well, so each affected track gets its own warning.
            if (it->second.first < 0)
                msg_warn("%s: its embedded picture %s; the card has none\n", track->filename,
                         it->second.second.c_str());
            pictures->track_picture[static_cast<size_t>(MAX_TRACKS * g + t)] = it->second.first;
        }
}

const std::string& card_picture_of(const CardPictures* pictures, int g, int t)
{
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const std::string none;
    if (!pictures->cover.empty())
        return pictures->cover;
    // The same group and track index that prepare_card_pictures writes, both counted from 0.
    const int32_t i = pictures->track_picture[static_cast<size_t>(MAX_TRACKS * g + t)];
    return i < 0 ? none : pictures->embedded[static_cast<size_t>(i)];
}
