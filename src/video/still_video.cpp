/*
 * Draws a title card as a short MPEG-2 clip with ffmpeg, then builds a long still video stream by
 * repeating that clip's GOPs. The clip holds at most two GOPs, a full one and a shorter remainder,
 * so encoding cost does not grow with a track's length. The encoding and appending steps must be
 * given the same frame count and TV system, since each derives the GOP layout from them. The
 * stream's running frame count carries the time code from one track to the next.
 */
#include "video/still_video.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/child_process.h"
#include "common/messages.h"
#include "video/card_text.h"

namespace {

constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* FONT_PACKAGE = "fonts-dejavu-core";

// Start codes of MPEG-2 video.
constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t SEQUENCE_END = 0xB7;
constexpr uint8_t GOP_HEADER = 0xB8;

std::vector<size_t> find_start_codes(const std::string& s, uint8_t code)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && static_cast<uint8_t>(s[i + 3]) == code)
            at.push_back(i);
    return at;
}

}  // namespace

// Frame 93784 at 25 per second is 3751 s and 9 pictures, so 01:02:31 picture 9; hours wrap at 24.
// The fields fill the upper 27 bits, and the low five stay zero as padding up to the next start
// code.
uint32_t gop_time_code(int64_t frame, const TvSystem* tv)
{
    const int64_t fps = tv->timecode_fps;
    const int64_t seconds = frame / fps;
    const uint32_t pictures = static_cast<uint32_t>(frame % fps);
    const uint32_t h = static_cast<uint32_t>(seconds / 3600 % 24), m = static_cast<uint32_t>(seconds / 60 % 60),
                   s = static_cast<uint32_t>(seconds % 60);
    // drop_frame_flag 0, hours, minutes, marker, seconds, pictures,
    // closed_gop 1, broken_link 0.
    return (h << 26) | (m << 20) | (1u << 19) | (s << 13) | (pictures << 7) | (1u << 6);
}

void encode_title_card(const std::string& ffmpeg, const TitleCard& card, const TvSystem* tv, int64_t frames,
                       const std::string& work_dir, const std::string& clip)
{
    if (access(FONT, R_OK) != 0)
        fatal("The font %s is missing: install the Debian package %s (apt-get install %s)\n", FONT, FONT_PACKAGE,
              FONT_PACKAGE);
    const int64_t gop = tv->gop_frames;
    // With GOPs of 15, 100 frames need 15 + 10 = 25 encoded pictures, and 90 need just 15.
    const int64_t encode = frames < gop ? frames : gop + frames % gop;
    const std::string size = std::to_string(tv->width) + "x" + std::to_string(tv->height);
    const std::string rate = std::to_string(tv->fps_num) + "/" + std::to_string(tv->fps_den);
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", "color=c=0x1b2433:s=" + size + ":r=" + rate};
    const bool picture = !card.picture.empty();
    if (picture)
        args.insert(args.end(), {"-f", "image2", "-pattern_type", "none", "-loop", "1", "-i", card.picture});

    // Inside the title-safe area (the central 80 %): the picture in the
    // upper part, as large as the text leaves room for (at least 185 of 480
    // rows: the text takes at most 187), and the text below it (or centred).
    const int32_t h = tv->height;
    const CardLayout layout = lay_out_card(card.lines, tv);
    std::string graph;
    std::string last = "[0:v]";
    int32_t top = std::max(h / 10, (h - layout.height) / 2);
    if (picture) {
        const int32_t pic_top = h / 10;
        // At 480 rows and 100 rows of text, 432 - 100 - 12 - 48 = 272 is capped to 264, and the
        // text starts at row 324.
        const int32_t pic_h = std::min(card_picture_height(tv), h * 9 / 10 - layout.height - h / 40 - pic_top);
        graph += "[1:v]scale=" + std::to_string(pic_h * 4 / 3) + ":" + std::to_string(pic_h) +
                 ":force_original_aspect_ratio=decrease,format=yuv420p[pic];[0:v][pic]overlay=x=(W-w)/2:y=" +
                 std::to_string(pic_top) + ":shortest=1[bg];";
        last = "[bg]";
        top = pic_top + pic_h + h / 40;
    }
    const std::string script = card_ass_script(layout, tv, top);
    // The graph names the script without its directory, which spares the path filter escaping but
    // requires ffmpeg to run in work_dir.
    write_whole_file(work_dir + "/card.ass", script.data(), script.size());
    graph += last + "ass=filename=card.ass:shaping=complex,format=yuv420p[v]";
    // Fixed-length closed GOPs without B pictures or scene-cut breaks let the first GOP be
    // repeated after itself: no picture refers outside its own GOP.
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-frames:v", std::to_string(encode),
                             "-c:v", "mpeg2video", "-g", std::to_string(gop), "-bf", "0", "-flags", "+cgop",
                             "-sc_threshold", "1000000000", "-q:v", "2", "-maxrate", "8000k", "-bufsize", "1835k",
                             "-aspect", "4:3", "-r", rate, "-f", "mpeg2video", "file:" + clip});
    run_or_fail(args, work_dir);
}

void append_still_track(StillStream* stream, const std::string& clip, int64_t frames)
{
    std::vector<size_t> seq = find_start_codes(clip, SEQUENCE_HEADER);
    size_t end = clip.size();
    // A sequence end code left in would be copied with the last GOP and end the sequence early.
    if (end >= 4 && clip.compare(end - 4, 4, std::string("\0\0\1", 3) + static_cast<char>(SEQUENCE_END)) == 0)
        end -= 4;
    const int64_t gop = stream->tv->gop_frames;
    const size_t expect = frames < gop || frames % gop == 0 ? 1 : 2;
    if (seq.size() != expect || seq[0] != 0)
        fatal("ffmpeg made %zu GOPs for a title card, %zu were asked for\n", seq.size(), expect);
    // The end offset acts as a sentinel, so the last GOP is cut like the others.
    seq.push_back(end);
    // GOP i of the clip: bytes seq[i] .. seq[i+1]; the long one first.
    const auto put = [&](size_t i, int64_t pictures) {
        std::string g = clip.substr(seq[i], seq[i + 1] - seq[i]);
        const std::vector<size_t> header = find_start_codes(g, GOP_HEADER);
        if (header.empty())
            fatal("A title card's GOP has no GOP header\n");
        // Each copy is stamped before the count advances, so its code is that of its first
        // picture.
        store_be32(reinterpret_cast<uint8_t*>(g.data()) + header[0] + 4, gop_time_code(stream->frames, stream->tv));
        output_write(&stream->file, g.data(), g.size());
        stream->frames += pictures;
    };
    // A short track's only GOP is the partial one; the code below would look for it at index 1.
    if (frames < gop) {
        put(0, frames);
        return;
    }
    for (int64_t k = 0; k < frames / gop; ++k)
        put(0, gop);
    if (frames % gop != 0)
        put(1, frames % gop);
}

void finish_still_stream(StillStream* stream)
{
    const uint8_t end[4] = {0, 0, 1, SEQUENCE_END};
    output_write(&stream->file, end, sizeof end);
    output_close(&stream->file);
}
