#include "video/video_zone.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/tags.h"
#include "common/child_process.h"
#include "common/constants.h"
#include "common/file_set.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/progress.h"
#include "common/run_owner.h"
#include "video/author_xml.h"
#include "video/card_picture.h"
#include "video/lpcm_convert.h"
#include "video/still_video.h"
#include "video/video_format.h"

namespace fs = std::filesystem;

namespace {

// Still video, navigation packs and pack headers per second of playing time
// (about 109 MB per hour measured with plain title cards; pictures cost more).
constexpr int64_t VIDEO_BYTES_PER_SECOND = 40000;
// The cards' pictures and the card being encoded, in the work directory.
constexpr int64_t WORK_PICTURE_BYTES = int64_t{1} << 20;

struct Programs {
    std::string ffmpeg, mplex, dvdauthor;
};

Programs find_programs()
{
    return {require_program("ffmpeg", "ffmpeg"), require_program("mplex", "mjpegtools"),
            require_program("dvdauthor", "dvdauthor")};
}

std::string base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

TitleCard make_card(const TrackInfo* track, int g, int t, const CardPictures* pictures, const std::string& work)
{
    TrackTags tags;
    read_track_tags(track, &tags);
    TitleCard card;
    card.lines[0] = tags.title.empty() ? base_name(track->filename) : tags.title;
    card.lines[1] = tags.artist;
    card.lines[2] = "Group " + std::to_string(g) + "  \xC2\xB7  Track " + std::to_string(t);
    const std::string& png = card_picture_of(pictures, g - 1, t - 1);
    if (!png.empty()) {
        card.picture = "card-picture.png";
        write_whole_file(work + "/" + card.picture, png.data(), png.size());
    }
    return card;
}

std::string read_all(const std::string& path)
{
    std::string s;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!fp)
        fatal("Can not open %s: %s\n", path.c_str(), std::strerror(errno));
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp.get())) > 0;)
        s.append(buf, n);
    return s;
}

// The still video of one group (its cards) and its title for dvdauthor.
AuthorTitle prepare_group(const Programs& p, TrackTable* table, int g, const TvSystem* tv,
                          const CardPictures* pictures, const std::string& work)
{
    TrackInfo* tracks = group_tracks(table, g);
    const int n = table->ntracks[g];
    std::vector<std::string> lossy;
    AuthorTitle title;
    title.format = choose_video_format(g + 1, tracks, n, &lossy);
    for (const std::string& step : lossy)
        msg_info("Video zone, group %d: %s\n", g + 1, step.c_str());

    // The programs run in the work directory on these names: groupN.m2v,
    // and groupN.lpcm and groupN.vob for the pipes of multiplex_groups.
    const std::string prefix = "group" + std::to_string(g + 1);
    const std::vector<int64_t> starts = audio_track_starts(tracks, n, title.format.samplerate);
    StillStream still;
    still.tv = tv;
    const std::string m2v = prefix + ".m2v";
    output_open(&still.file, work + "/" + m2v);
    std::vector<int64_t> frames;
    for (const int64_t start : starts)
        frames.push_back(video_frame_at(start, title.format.samplerate, tv));
    const std::vector<bool> own = tracks_with_chapters(frames);
    for (int t = 0; t < n; ++t) {
        const size_t k = static_cast<size_t>(t);
        if (!own[k]) {
            msg_warn("%s is shorter than one video frame: in the video zone it plays in the %s track's chapter\n",
                     tracks[t].filename, std::count(own.begin(), own.begin() + t, true) ? "previous" : "next");
            continue;
        }
        // A group shorter than one frame still gets one (its audio then silence).
        const int64_t first = frames[k], end = std::max(frames[k + 1], first + 1);
        if (frames[k + 1] <= first)
            msg_warn("%s: group %d is shorter than one video frame: its title in the video zone lasts one frame, "
                     "silent after the audio\n",
                     tracks[t].filename, g + 1);
        const std::string clip = "card.m2v";
        encode_title_card(p.ffmpeg, make_card(&tracks[t], g + 1, t + 1, pictures, work), tv, end - first, work,
                          clip);
        append_still_track(&still, read_all(work + "/" + clip), end - first);
        title.chapters.push_back(first);
    }
    finish_still_stream(&still);
    title.vob = prefix + ".vob";
    return title;
}

// Each group's audio is converted into a pipe to mplex, and mplex's
// program stream goes through another pipe to dvdauthor, which runs
// beside them and takes the groups' streams in order: no stream is stored
// before dvdauthor's own. The pipes have names that tell the programs what
// they carry: groupN.lpcm a link to mplex's standard input, groupN.vob to
// descriptor 3 + N - 1, which is the group's pipe in dvdauthor (its read
// end) and in the group's mplex (its write end).
void multiplex_groups(const Programs& p, TrackTable* table, const std::vector<AuthorTitle>& titles,
                      const std::string& xml, const std::string& work, const std::string& audio_ts_dir)
{
    const size_t n = titles.size();
    struct Pipes {
        std::vector<int> read, write;
        ~Pipes()
        {
            for (const int fd : write)
                if (fd >= 0)
                    close(fd);
        }
    } pipes;
    for (size_t g = 0; g < n; ++g) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fatal("Can not create a pipe: %s\n", std::strerror(errno));
        pipes.read.push_back(fds[0]);
        pipes.write.push_back(fds[1]);
        owner_make_link("/dev/fd/" + std::to_string(3 + g), work + "/" + titles[g].vob);
    }
    write_whole_file(work + "/dvdauthor.xml", xml.data(), xml.size());
    // dvdauthor reads the links itself: they point at its own descriptors.
    RunningProgram author;
    program_start(&author, {p.dvdauthor, "-o", "dvd", "-x", "dvdauthor.xml"}, work, -1, pipes.read);
    for (size_t g = 0; g < n; ++g) {
        const std::string prefix = "group" + std::to_string(g + 1);
        const std::string lpcm = prefix + ".lpcm", m2v = prefix + ".m2v";
        owner_make_link("/dev/stdin", work + "/" + lpcm);
        const VideoAudioFormat& f = titles[g].format;
        TrackInfo* tracks = group_tracks(table, static_cast<int>(g));
        const int count = table->ntracks[g];
        const int group = static_cast<int>(g) + 1;
        const int out = pipes.write[g];
        pipes.write[g] = -1;  // closed once mplex has it
        run_fed_or_fail({p.mplex, "-v", "0", "-f", "8",
                         "-L", std::to_string(f.samplerate) + ":" + std::to_string(f.channels) + ":" +
                                   std::to_string(f.bitspersample),
                         "-o", titles[g].vob, m2v, lpcm},
                        [&](int fd) { return write_video_lpcm(fd, audio_ts_dir, group, tracks, count, f); }, work,
                        std::vector<int>(g + 1, out));
        owner_remove(work + "/" + lpcm);
        std::error_code ec;
        fs::remove(work + "/" + m2v, ec);
    }
    program_finish_or_fail(&author);
}

// Hands what dvdauthor made to the run's set: each file of the video zone
// goes into VIDEO_TS under its temporary name (a rename within one file
// system) and takes its name with the rest of the set.
void install_files(const std::string& from, const std::string& video_ts)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (is_video_zone_file(it->path().filename().c_str()))
            names.push_back(it->path().filename().string());
    if (ec)
        fatal("Can not read %s: %s\n", from.c_str(), ec.message().c_str());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        owner_move_into_set(from + "/" + name, video_ts + "/" + name);
}

}  // namespace

VideoZoneSize estimate_video_zone(const TrackTable* table)
{
    VideoZoneSize size;
    int64_t still = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        const TrackInfo* tracks = group_tracks(table, g);
        std::vector<std::string> lossy;
        const VideoAudioFormat f = choose_video_format(g + 1, tracks, table->ntracks[g], &lossy);
        const int64_t frames = audio_track_starts(tracks, table->ntracks[g], f.samplerate).back();
        const int64_t audio = frames * f.channels * f.bitspersample / 8;
        const int64_t video = (frames / f.samplerate + 1) * VIDEO_BYTES_PER_SECOND + 64 * 2048;
        size.bytes += audio * 2048 / 2000 + video;
        still += video;
    }
    // The audio and the program streams go through pipes: the work
    // directory holds the groups' still video and the cards' pictures
    // beside dvdauthor's output, which becomes VIDEO_TS (counted there).
    size.work_bytes = table->ngroups > 0 ? still + WORK_PICTURE_BYTES : 0;
    return size;
}

int64_t video_zone_progress_bytes(const TrackTable* table)
{
    constexpr int64_t SAME_RATE_COST = 10, RESAMPLED_COST = 25;
    int64_t bytes = 0;
    for (int g = 0; g < table->ngroups; ++g) {
        const TrackInfo* tracks = group_tracks(table, g);
        std::vector<std::string> lossy;
        const VideoAudioFormat f = choose_video_format(g + 1, tracks, table->ntracks[g], &lossy);
        for (int t = 0; t < table->ntracks[g]; ++t)
            bytes += tracks[t].databytes * (tracks[t].samplerate == f.samplerate ? SAME_RATE_COST : RESAMPLED_COST);
    }
    return bytes;
}

void check_video_options(const RunValues* run)
{
    const VideoZoneOptions& o = run->video;
    if (!o.enabled)
        return;
    std::error_code ec;
    if (!o.cover.empty() && !fs::is_regular_file(o.cover, ec))
        fatal("Can not open the cover picture %s\n", o.cover.c_str());
    find_programs();
}

void check_video_ts(const RunValues* run)
{
    if (!run->video.enabled)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(run->video_ts_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_video_zone_file(name.c_str()) || !it->is_regular_file())
            fatal("%s holds %s, which is not part of a video zone: move it away or choose another output "
                  "directory\n",
                  run->video_ts_dir.c_str(), name.c_str());
    }
}

void check_card_pictures(const TrackTable* table, const RunValues* run, CardPictures* pictures)
{
    const VideoZoneOptions& o = run->video;
    if (!o.enabled)
        return;
    prepare_card_pictures(find_programs().ffmpeg, table, o.cover, tv_system(o.tv.c_str()), run->output_dir,
                          pictures);
}

void write_video_zone(TrackTable* table, const RunValues* run, const CardPictures* pictures)
{
    const VideoZoneOptions& o = run->video;
    if (!o.enabled)
        return;
    const TvSystem* tv = tv_system(o.tv.c_str());
    const Programs programs = find_programs();
    WorkDir work;
    work_dir_create(&work, run->output_dir);

    int64_t total = 0;
    for (int g = 0; g < table->ngroups; ++g)
        for (int t = 0; t < table->ntracks[g]; ++t)
            total += group_tracks(table, g)[t].databytes;
    msg_info("Building the video zone (%s) in %s\n", tv->name, run->video_ts_dir.c_str());
    progress_begin(total, "video zone: converting");
    std::vector<AuthorTitle> titles;
    try {
        for (int g = 0; g < table->ngroups; ++g)
            titles.push_back(prepare_group(programs, table, g, tv, pictures, work.path));
        multiplex_groups(programs, table, titles, author_xml(titles, tv), work.path, run->audio_ts_dir);
    } catch (...) {
        progress_end();
        throw;
    }
    progress_end();
    install_files(work.path + "/dvd/VIDEO_TS", run->video_ts_dir);
    msg_info("Video zone: %d title set%s in %s\n", table->ngroups, table->ngroups == 1 ? "" : "s",
             run->video_ts_dir.c_str());
}
