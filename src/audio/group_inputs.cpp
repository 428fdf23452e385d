/*
 * Turns one member of a group, which may be a folder, a cue sheet or an audio file, into the list
 * of tracks it stands for and puts them in its place in the track table. A cue sheet, beside the
 * audio or embedded in a FLAC file, is first reduced to a list of starts per file, which is then
 * cut into ranges; a range is a copy of the probed file's TrackInfo with its own offset and
 * length. Tracks point at file names held in Names, so those strings must stay in place as long as
 * the tracks are used. The check for files named twice needs the groups already expanded.
 */
#include "audio/group_inputs.h"

#include <FLAC/metadata.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/av_input.h"
#include "audio/cue_sheet.h"
#include "audio/file_kind.h"
#include "audio/probe.h"
#include "audio/track_reader.h"
#include "common/messages.h"

namespace {

// The content check reads one byte more than this, so a file of exactly 1 MiB can still be a cue
// sheet and a longer one is told apart without being read whole.
constexpr size_t MAX_CUE_BYTES = 1 << 20;

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

// Where a track of a whole-file rip starts, in sample frames of its file.
struct Start {
    // Counted from the start of the file's own audio, not from the start of the disc or of the
    // sheet.
    int64_t sample;
    int line;  // of the cue sheet's TRACK (0: an embedded CUESHEET block)
    int number;
    std::string title;
    std::string performer;
    bool audio;  // a data track's bytes (a mixed-mode CD image) are no audio: it is left out
    std::string album;  // the sheet's own TITLE and PERFORMER
    std::string albumartist;
};

// "a.cue" gives ".", "/a.cue" gives "/" and "/m/a.cue" gives "/m", so the result can be opened as
// a directory in each case.
std::string dir_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool is_regular(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Up to `limit` bytes of the file's start.
std::string read_head(const std::string& path, size_t limit)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return "";
    std::string s(limit, '\0');
    // Cuts the string to what was really read: a short file gives a short string, and a failed
    // read an empty one.
    s.resize(std::fread(s.data(), 1, limit, f.get()));
    return s;
}

// A cue sheet by its content: text with FILE and TRACK commands.
bool is_cue_sheet(const std::string& path, std::string* text)
{
    *text = read_head(path, MAX_CUE_BYTES + 1);
    // A NUL byte rules out binary files, and UTF-16 text as well. The text is left in *text even
    // when the answer is no.
    if (text->size() > MAX_CUE_BYTES || text->find('\0') != std::string::npos)
        return false;
    return looks_like_cue_sheet(*text);
}

// Names in natural order: runs of digits compare by their value, so "2"
// comes before "10".
bool natural_less(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // An all-zero run has no other digit, so find_first_not_of gives npos; the minimum
            // turns that into the run's length and "00" becomes empty, which sorts before any
            // other number.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number: "9" comes before "10".
            // Comparing lengths and then text avoids converting, so a run of any length can not
            // overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            // The values are equal though the lengths may differ, as in "01" and "1", so each
            // index moves past its own run.
            i = ei, j = ej;
            continue;
        }
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 0x7F can be in a plain char.
        const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        const char cb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (ca != cb)
            return ca < cb;
        ++i, ++j;
    }
    // One name has run out: the one with less left comes first, so "track" sorts before "track 2".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names equal so far, such as "A1" and "a01", are settled by their bytes; otherwise their
    // order would depend on the order in which they were read.
    return a < b;
}

int frame_bytes(const TrackInfo& t)
{
    return t.channels * (t.bitspersample / 8);
}

// Needs a probed file: with no channels or fewer than 8 bits per sample this would divide by zero.
// An incomplete frame at the end is not counted.
int64_t frames_of(const TrackInfo& t)
{
    return t.databytes / frame_bytes(t);
}

// mm:ss:ff of a length in sample frames (rounded down to CD frames).
std::string cd_time(int64_t samples, int32_t rate)
{
    // There are 75 CD frames in a second and 4500 in a minute. 441000 samples at 44100 Hz are 750
    // CD frames, which print as 00:10:00. Minutes do not wrap at 60.
    const int64_t frames = samples * CD_FRAMES_PER_SECOND / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / 4500),
                  static_cast<long long>(frames / 75 % 60), static_cast<long long>(frames % 75));
    return text;
}

// Sample frames [first, first + frames) of a probed file as a track of its own.
TrackInfo range_of(const TrackInfo& file, int64_t first, int64_t frames)
{
    TrackInfo t = file;
    // The copy must not share the file's open reader; each range is opened and closed for itself.
    t.reader = nullptr;
    // Marks the track as cut, which keeps it from being split again and lets check_named_twice
    // tell it from a whole file.
    t.part = true;
    const int fb = frame_bytes(file);
    // WAV and raw audio are addressed by byte: a start at frame 44100 of 16-bit stereo moves the
    // offset by 176400. For other types only firstframe tells where the range begins.
    if (file.type == TRACK_WAV || file.type == TRACK_RAW)
        t.dataoffset = file.dataoffset + first * fb;
    // Added to the file's own first frame, so a range taken from a range still counts from the
    // start of the stream.
    t.firstframe = file.firstframe + first;
    t.databytes = frames * fb;
    t.numbytes = t.databytes;
    return t;
}

void drop_message(void*, const char*, std::string) {}

// Every sample of the range is zero.
bool silent(const TrackInfo& file, int64_t first, int64_t frames)
{
    TrackInfo t = range_of(file, first, frames);
    // With a unit of one frame, a range of whole frames leaves no incomplete unit at its end.
    t.sampleunitsize = frame_bytes(t);
    const MessageSink quiet{drop_message, nullptr, false};
    // The sink in force is put back after a failed open, after a full read and after an abort;
    // otherwise the thread's later messages would be dropped too.
    const MessageSink* old = set_thread_message_sink(&quiet);
    bool zero = true;
    try {
        if (track_open(&t) != 0) {
            set_thread_message_sink(old);
            // A range that can not be opened counts as silent, so it makes no extra track and its
            // audio stays with the first one.
            return true;
        }
        std::vector<uint8_t> buffer(MAX_TRACK_REQUEST);
        // Stops at the first byte that is not zero, so audible audio is seldom read far; only a
        // silent range is read to its end.
        for (int32_t n; zero && (n = track_read(&t, buffer.data(), MAX_TRACK_REQUEST)) > 0;)
            zero = std::all_of(buffer.begin(), buffer.begin() + n, [](uint8_t b) { return b == 0; });
        track_close(&t);
    } catch (const RunAborted&) {
        // An abort leaves the result as it stood: if no other byte than zero had been seen, the
        // range counts as silent.
        track_close(&t);
    }
    set_thread_message_sink(old);
    return zero;
}

// The tracks of one file from where they start. Audio before the first
// start stays with the first track, unless the file is a disc's first and
// that audio is not silent: then it is a (hidden) track of its own. Data
// tracks are left out.
void cut_file(const TrackInfo& file, std::vector<Start> starts, bool first_file, const std::string& sheet,
              std::vector<TrackInfo>* out)
{
    const int64_t total = frames_of(file);
    // The list must not be empty; both callers make sure of that.
    if (starts.front().sample > 0 && starts.front().audio) {
        // The order of the tests matters: the audio is read only for a disc's first file.
        if (first_file && !silent(file, 0, starts.front().sample)) {
            msg_info("%s: the audio before track %02d's INDEX 01 (%s) is not silent: it becomes a track of its "
                     "own\n",
                     sheet.c_str(), starts.front().number, cd_time(starts.front().sample, file.samplerate).c_str());
            out->push_back(range_of(file, 0, starts.front().sample));
        } else {
            // Moving the start back to 0 gives the first track the audio before its INDEX 01.
            starts.front().sample = 0;
        }
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        // Data tracks are still in the list here because their start is where the track before
        // them ends. With starts 0, 1000 and 5000 in a file of 9000 frames, the ranges are 0-1000,
        // 1000-5000 and 5000-9000.
        const int64_t end = i + 1 < starts.size() ? starts[i + 1].sample : total;
        // Catches equal starts, starts that go backwards, and a last start at or past the end of
        // the file. It comes before the data track test, so an empty data track is refused as
        // well.
        if (end <= starts[i].sample) {
            if (starts[i].line > 0)
                fatal("%s: line %d: TRACK %02d holds no audio (the next track starts where it starts)\n",
                      sheet.c_str(), starts[i].line, starts[i].number);
            fatal("%s: track %02d of its cue sheet holds no audio\n", sheet.c_str(), starts[i].number);
        }
        if (!starts[i].audio)
            continue;
        TrackInfo t = range_of(file, starts[i].sample, end - starts[i].sample);
        t.title = starts[i].title;
        t.artist = starts[i].performer;
        t.album = starts[i].album;
        t.albumartist = starts[i].albumartist;
        out->push_back(t);
    }
}

bool is_audio_file(const std::string& path);

// A file of the run's own naming, probed with the options of the member
// that names it (--convert, --mlp).
TrackInfo probe_file(Names* names, const std::string& path, const TrackInfo& member)
{
    // The track keeps a bare pointer to its name, so the name goes into the list first and the
    // pointer is taken from the stored string, not from the argument.
    names->push_back(path);
    TrackInfo t{};
    t.filename = names->back().c_str();
    t.convert = member.convert;
    t.coding = member.coding;
    probe_track(&t);
    return t;
}

// The file a cue sheet's FILE names: beside the sheet (or where an absolute
// path says); a ripper's sheet often names the WAV it wrote before the rip
// was compressed, so a file of the same name with another extension is
// taken too.
std::string find_cue_file(const std::string& cuepath, const std::string& name)
{
    // Sheets written on Windows use backslashes; "CD1\x.wav" named in "/m/a.cue" becomes
    // "/m/CD1/x.wav".
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    const std::string path = n[0] == '/' || cuepath.find('/') == std::string::npos ? n : dir_of(cuepath) + "/" + n;
    if (is_regular(path))
        return path;
    // The name is tried first with its bytes as they stand, then in UTF-8, since a sheet may use
    // another encoding than the file system.
    const std::string utf8 = cue_text_utf8(path);
    if (is_regular(utf8))
        return utf8;
    const std::string dir = dir_of(path);
    // The stem keeps its dot, so "a.wav" finds "a.flac" but not "ab.flac".
    std::string stem = base_of(path);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos)
        stem = stem.substr(0, dot + 1);
    else
        stem += '.';
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    std::vector<std::string> found;
    // A directory that did not open leaves d null and the loop does not run, which ends as not
    // found.
    for (dirent* e; d && (e = readdir(d.get()));) {
        const std::string entry = e->d_name;
        // The name is compared first because the checks after it have to touch the file, and
        // is_audio_file opens it.
        if (entry.size() > stem.size() && entry.compare(0, stem.size(), stem) == 0 &&
            is_regular(dir + "/" + entry) && is_audio_file(dir + "/" + entry))
            found.push_back(entry);
    }
    // Two candidates, say "a.flac" and "a.wv", leave no way to tell which one the sheet means, so
    // neither is taken.
    if (found.size() != 1)
        return "";
    return dir + "/" + found.front();
}

std::vector<TrackInfo> cue_tracks(Names* names, const std::string& cuepath, const std::string& text,
                                  const TrackInfo& member)
{
    CueSheet sheet;
    std::string error;
    if (!parse_cue_sheet(text, &sheet, &error))
        fatal("%s: %s\n", cuepath.c_str(), error.c_str());
    std::vector<TrackInfo> files;
    for (size_t f = 0; f < sheet.files.size(); ++f) {
        const std::string path = find_cue_file(cuepath, sheet.files[f]);
        if (path.empty())
            fatal("%s: line %d: FILE \"%s\" not found\n", cuepath.c_str(), sheet.filelines[f],
                  sheet.files[f].c_str());
        files.push_back(probe_file(names, path, member));
        if (files.back().sourcerate != 0)
            fatal("%s: line %d: %s needs converting, and a converted file is not cut by a cue sheet: convert it "
                  "first\n", cuepath.c_str(), sheet.filelines[f], files.back().filename);
    }
    // Runs parallel to files: starts[f] holds the starts that lie in files[f], in the order of the
    // sheet.
    std::vector<std::vector<Start>> starts(files.size());
    bool gaps = false;
    for (const CueTrack& t : sheet.tracks) {
        gaps = gaps || t.gaps;
        for (const CueIndex& i : t.indexes) {
            const TrackInfo& file = files[static_cast<size_t>(i.file)];
            // At 44100 Hz a CD frame is 588 samples, so an index at 00:02:00, which is 150 CD
            // frames, lies at sample 88200.
            const int64_t sample = cd_frames_to_samples(i.frames, file.samplerate);
            // Applies to every index, including those that start no track, so a sheet that belongs
            // to a longer file is refused.
            if (sample >= frames_of(file))
                fatal("%s: line %d: INDEX %02d at %s lies past the end of the audio of %s (%s)\n", cuepath.c_str(),
                      i.line, i.number, cd_time(sample, file.samplerate).c_str(), file.filename,
                      cd_time(frames_of(file), file.samplerate).c_str());
            // Only INDEX 01 starts a track. A gap marked by INDEX 00 therefore stays at the end of
            // the track before it, or is left to cut_file when it opens the file.
            if (i.number == 1)
                starts[static_cast<size_t>(i.file)].push_back(
                    {sample, t.line, t.number, t.title, t.performer.empty() ? sheet.performer : t.performer, t.audio,
                     sheet.title, sheet.performer});
        }
    }
    if (gaps)
        msg_info("%s: PREGAP and POSTGAP add no audio: the tracks hold their files' audio only\n", cuepath.c_str());
    std::vector<TrackInfo> tracks;
    for (size_t f = 0; f < files.size(); ++f) {
        // cut_file looks at the first start without checking, so a file with none has to be
        // refused before the call.
        if (starts[f].empty())
            fatal("%s: line %d: no track's INDEX 01 lies in FILE \"%s\"\n", cuepath.c_str(), sheet.filelines[f],
                  sheet.files[f].c_str());
        cut_file(files[f], starts[f], f == 0, cuepath, &tracks);
    }
    // Reached when the sheet holds data tracks only, since cut_file leaves those out.
    if (tracks.empty())
        fatal("%s: no AUDIO track\n", cuepath.c_str());
    return tracks;
}

// The track starts of a FLAC file's own cue sheet: its CUESHEET block (in
// sample frames; the lead-out is no track), else a CUESHEET Vorbis comment
// (a cue sheet's text, all of it about this file).
std::vector<Start> embedded_starts(const TrackInfo& file, std::string* from)
{
    std::vector<Start> starts;
    FLAC__StreamMetadata* raw = nullptr;
    if (FLAC__metadata_get_cuesheet(file.filename, &raw) && raw) {
        // Takes ownership at once, so the block is freed when this scope ends.
        const Metadata block(raw);
        const FLAC__StreamMetadata_CueSheet& cs = block->data.cue_sheet;
        // The last entry is the lead-out. Writing k + 1 on the left keeps a count of 0 from
        // wrapping around, as num_tracks - 1 would.
        for (uint32_t k = 0; k + 1 < cs.num_tracks; ++k) {
            const FLAC__StreamMetadata_CueSheet_Track& t = cs.tracks[k];
            for (uint32_t i = 0; i < t.num_indices; ++i)
                if (t.indices[i].number == 1)
                    starts.push_back({static_cast<int64_t>(t.offset + t.indices[i].offset), 0, t.number, "", "",
                                      t.type == 0, "", ""});
        }
        *from = "its CUESHEET block";
    }
    // One start does not divide a file, so a block with fewer than two gives way to the tag.
    if (starts.size() >= 2)
        return starts;
    starts.clear();
    // The block has been freed by its owner; clearing the pointer makes the test below see only
    // what the tag call sets.
    raw = nullptr;
    if (!FLAC__metadata_get_tags(file.filename, &raw) || !raw)
        return starts;
    const Metadata tags(raw);
    const FLAC__StreamMetadata_VorbisComment& vc = tags->data.vorbis_comment;
    for (uint32_t i = 0; i < vc.num_comments; ++i) {
        // Built from the stored length, as a comment's size is given by that and not by a
        // terminator.
        const std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
        // Vorbis comment names ignore case, so "CUESHEET=" and "cuesheet=" are both taken; the
        // name and its equals sign are 9 bytes.
        if (entry.size() < 9 || lower(entry.substr(0, 9)) != "cuesheet=")
            continue;
        CueSheet sheet;
        std::string error;
        if (!parse_cue_sheet(entry.substr(9), &sheet, &error))
            fatal("%s: its CUESHEET tag: %s\n", file.filename, error.c_str());
        for (const CueTrack& t : sheet.tracks)
            for (const CueIndex& x : t.indexes)
                if (x.number == 1)
                    starts.push_back({cd_frames_to_samples(x.frames, file.samplerate), 0, t.number, t.title,
                                      t.performer.empty() ? sheet.performer : t.performer, t.audio, sheet.title,
                                      sheet.performer});
        *from = "its CUESHEET tag";
        // Only the first CUESHEET tag counts.
        break;
    }
    // An empty list tells split_embedded to keep the file whole.
    if (starts.size() < 2)
        starts.clear();
    for (const Start& s : starts)
        if (s.sample >= frames_of(file))
            fatal("%s: %s places track %02d past the end of its audio\n", file.filename, from->c_str(), s.number);
    return starts;
}

// Audio by its content: WAV, FLAC, what libavformat recognises, and formats
// that announce themselves (refused when probed); never headerless PCM.
bool is_audio_file(const std::string& path)
{
    // Twelve bytes cover the RIFF or RF64 tag, the 4-byte size and the WAVE tag.
    const std::string head = read_head(path, 12);
    if (head.size() == 12 && (head.compare(0, 4, "RIFF") == 0 || head.compare(0, 4, "RF64") == 0) &&
        head.compare(8, 4, "WAVE") == 0)
        return true;
    if (flac_marker(path.c_str()) == FlacMarker::PRESENT)
        return true;
    // Has to come before libavformat is asked, because that opens pictures and some text files
    // too.
    if (!non_audio_kind(path.c_str()).empty())
        return false;
    std::string error;
    // An error text counts as audio as well: the file then stays in the list and is probed instead
    // of being skipped.
    if (av_input_open(path.c_str(), &error) || !error.empty())
        return true;
    return !foreign_format(path.c_str()).empty();
}

// "3/12" gives 3 and " 07" gives 7; text without a leading number gives 0, which album_order takes
// as a missing tag. Stopping once the value reaches 100000 keeps the result at 999999 or less, so
// it can not overflow.
int leading_number(const std::string& s)
{
    int v = 0;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// A folder's audio files in album order: by DISCNUMBER and TRACKNUMBER when
// every file has them, else by name.
void album_order(std::vector<std::string>* paths)
{
    struct Keyed {
        int disc, track;
        std::string path;
    };
    std::vector<Keyed> keyed;
    bool tagged = true, discs = true;
    for (const std::string& p : *paths) {
        std::string error;
        const AvInputPtr in = av_input_open(p.c_str(), &error);
        // A file that does not open gets number 0, which leaves the whole folder in name order.
        const int track = in ? leading_number(av_input_tag(in.get(), "track")) : 0;
        const int disc = in ? leading_number(av_input_tag(in.get(), "disc")) : 0;
        tagged = tagged && track > 0;
        // One file without a disc number turns disc numbers off for all, since a mix could not be
        // ordered consistently.
        discs = discs && disc > 0;
        keyed.push_back({disc, track, p});
    }
    if (!tagged)
        return;
    // The sort is stable, so files with equal numbers keep their order by name. Disc and track
    // 2/1, 1/2, 1/1 become 1/1, 1/2, 2/1.
    std::stable_sort(keyed.begin(), keyed.end(), [discs](const Keyed& a, const Keyed& b) {
        if (discs && a.disc != b.disc)
            return a.disc < b.disc;
        return a.track < b.track;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        (*paths)[i] = keyed[i].path;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The whole name must match, in any case: "Cover.JPG" does, "cover-back.jpg" does not.
bool is_cover_name(const std::string& name)
{
    const std::string n = lower(name);
    for (const char* stem : {"cover.", "folder.", "front."})
        for (const char* ext : {"jpg", "jpeg", "png"})
            if (n == std::string(stem) + ext)
                return true;
    return false;
}

// The tracks of a FLAC file that its own cue sheet splits; the file alone
// otherwise.
std::vector<TrackInfo> split_embedded(const TrackInfo& file)
{
    std::string from;
    std::vector<Start> starts;
    // A track that is already a range is not split again by the cue sheet of the file it comes
    // from.
    if (file.type == TRACK_FLAC && !file.part)
        starts = embedded_starts(file, &from);
    if (starts.empty())
        return {file};
    std::vector<TrackInfo> tracks;
    // The file is treated as a disc of its own, so audio before its first track can become a
    // hidden track.
    cut_file(file, starts, true, file.filename, &tracks);
    if (tracks.empty())
        fatal("%s: %s holds no audio track\n", file.filename, from.c_str());
    msg_info("%s: %zu tracks, as %s has them\n", file.filename, tracks.size(), from.c_str());
    return tracks;
}

std::vector<TrackInfo> folder_tracks(Names* names, const std::string& dir, std::string* cover,
                                     const TrackInfo& member)
{
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d)
        fatal("Can not open %s: %s\n", dir.c_str(), std::strerror(errno));
    std::vector<std::string> entries;
    for (dirent* e; (e = readdir(d.get()));)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
            entries.push_back(e->d_name);
    // readdir promises no order. This one stands when the tags give none, and it also decides
    // which cover picture is met first.
    std::sort(entries.begin(), entries.end(), natural_less);
    // audio holds full paths, ready for probing; the other lists hold bare names, for messages or
    // for joining with the prefix.
    std::vector<std::string> skipped, folders, audio, cues;
    std::string folder_cover;
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const std::string& name : entries) {
        const std::string path = prefix + name;
        struct stat st;
        if (name[0] == '.' || stat(path.c_str(), &st) != 0) {
            skipped.push_back(name);  // hidden files, "._" resource forks, dangling links
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        std::string text;
        if (!S_ISREG(st.st_mode))
            skipped.push_back(name);
        else if (is_cue_sheet(path, &text))
            cues.push_back(name);
        else if (is_audio_file(path))
            audio.push_back(path);
        else
            skipped.push_back(name);
        // Stands outside the chain above, so a cover picture is still listed as skipped audio; the
        // first match in name order wins.
        if (folder_cover.empty() && is_cover_name(name))
            folder_cover = path;
    }
    if (!folders.empty())
        fatal("%s: holds the folder%s %s; give each folder as a group of its own (-g %s%s ...)\n", dir.c_str(),
              folders.size() == 1 ? "" : "s", joined(folders).c_str(), prefix.c_str(), folders.front().c_str());
    // One cue sheet whose files are all there stands for the folder's audio.
    std::string sheet;
    // With several sheets none is used; they are reported as skipped and the audio files are taken
    // one by one.
    if (cues.size() == 1) {
        std::string text;
        CueSheet cs;
        std::string error;
        is_cue_sheet(prefix + cues.front(), &text);
        // A sheet that does not parse or lacks a file is only passed over here, while a sheet
        // given as the member itself ends in an error.
        bool complete = parse_cue_sheet(text, &cs, &error);
        for (const std::string& f : cs.files)
            complete = complete && !find_cue_file(prefix + cues.front(), f).empty();
        if (complete)
            sheet = prefix + cues.front();
    }
    if (sheet.empty())
        skipped.insert(skipped.end(), cues.begin(), cues.end());
    if (!skipped.empty())
        msg_info("%s: skipping what is not audio: %s\n", dir.c_str(), joined(skipped).c_str());
    // A null cover means the caller wants none, and a picture already chosen is not replaced.
    if (cover && cover->empty() && !folder_cover.empty()) {
        *cover = folder_cover;
        msg_info("%s: the video zone's cover picture\n", folder_cover.c_str());
    }
    // The sheet alone decides the tracks; the audio files collected above are not added to them.
    if (!sheet.empty()) {
        const std::string text = read_head(sheet, MAX_CUE_BYTES);
        return cue_tracks(names, sheet, text, member);
    }
    if (audio.empty())
        fatal("%s: a folder without audio files\n", dir.c_str());
    album_order(&audio);
    av_measure_ahead(audio);
    std::vector<TrackInfo> tracks;
    for (const std::string& path : audio)
        for (const TrackInfo& t : split_embedded(probe_file(names, path, member)))
            tracks.push_back(t);
    return tracks;
}

// Puts `tracks` in the place of member t of group g.
void replace_member(TrackTable* table, int g, int t, const std::vector<TrackInfo>& tracks)
{
    const int n = static_cast<int>(tracks.size());
    const int count = table->ntracks[g];
    // The member itself gives up its place, so the new count is count - 1 + n.
    if (count - 1 + n > MAX_TRACKS)
        fatal("Too many input files specified - group %d, track %d\n", g + 1, MAX_TRACKS);
    TrackInfo* group = group_tracks(table, g);
    // The ranges overlap and move up, so the copy runs from the back. With 3 members, t = 1 and n
    // = 4, the member at index 2 goes to 5 and the new tracks fill 1 to 4.
    if (n > 1)
        std::move_backward(group + t + 1, group + count, group + count + n - 1);
    for (int i = 0; i < n; ++i)
        group[t + i] = tracks[static_cast<size_t>(i)];
    table->ntracks[g] = count - 1 + n;
}

}  // namespace

std::vector<TrackInfo> member_tracks(Names* names, TrackInfo* member, std::string* cover)
{
    const std::string path = member->filename;
    struct stat st;
    std::vector<TrackInfo> tracks;
    std::string text;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        tracks = folder_tracks(names, path, cover, *member);
    } else if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_cue_sheet(path, &text)) {
        tracks = cue_tracks(names, path, text, *member);
    } else {
        // Probes the caller's own entry in place, so the result is seen there as well as in the
        // returned list.
        probe_track(member);
        tracks = split_embedded(*member);
        if (tracks.size() == 1)
            return tracks;
    }
    for (TrackInfo& track : tracks)
        compute_track_params(&track);
    return tracks;
}

namespace {

// Compares device and inode, so different spellings of a path and links to one file are
// recognised. A file that can not be examined matches nothing.
bool same_file(const char* a, const char* b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void check_named_twice(const TrackTable* table)
{
    bool twice = false;
    for (int g = 0; g < table->ngroups; ++g) {
        const TrackInfo* tracks = group_tracks(table, g);
        for (int t = 0; t < table->ntracks[g]; ++t) {
            if (tracks[t].part || tracks[t].type == 0)
                continue;
            // Searches the whole group, as the sheet may stand before or after the file; the break
            // gives one message for each file.
            for (int u = 0; u < table->ntracks[g]; ++u) {
                if (tracks[u].part && same_file(tracks[u].filename, tracks[t].filename)) {
                    msg_error("%s: named by itself and cut into tracks by a cue sheet in the same group; name the "
                              "cue sheet or the file, not both\n", tracks[t].filename);
                    twice = true;
                    break;
                }
            }
        }
    }
    // Thrown only after all groups are searched, so one run reports each conflict.
    if (twice)
        throw RunAborted{};
}

int probe_member(TrackTable* table, int g, int t, std::string* cover)
{
    // The full list is built before the table changes, because the member being read is the entry
    // that gets overwritten.
    const std::vector<TrackInfo> tracks = member_tracks(&table->names, &group_tracks(table, g)[t], cover);
    replace_member(table, g, t, tracks);
    // Later members of the group have moved by this number less one, which a caller going through
    // the group by index has to allow for.
    return static_cast<int>(tracks.size());
}
