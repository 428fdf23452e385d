/*
 * Reads title, artist, album and picture texts from a track's own file by its type, then lets the
 * texts already set on the track replace them. read_file_tags picks the source: libFLAC for FLAC,
 * libavcodec's container metadata through av_input for other formats, and a RIFF chunk walk for
 * WAV; a raw track yields nothing. File texts pass through as_utf8 and then clean before they are
 * stored. read_group_album runs this for each track of a group and keeps only what the tagged
 * tracks agree on.
 */
#include "audio/tags.h"

#include <FLAC/metadata.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/av_input.h"
#include "common/bytes.h"

namespace {

// Applies separately to the bytes before the audio and to those behind it.
constexpr size_t MAX_WAV_TAG_SCAN = 1 << 20;  // RIFF bytes searched for LIST/INFO

// libFLAC allocates the blocks it returns and leaves freeing them to the caller.
struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

// Latin-1 to UTF-8 for texts that are not UTF-8 already (WAV INFO has no
// stated encoding).
std::string as_utf8(const std::string& s)
{
    size_t i = 0;
    bool valid = true;
    while (i < s.size() && valid) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one. Latin-1
        // 0xE9 looks like the start of three bytes, so it fails unless two continuation bytes
        // follow.
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Checked before the continuation bytes are read, so a sequence cut off at the end counts
        // as invalid instead of being read past.
        valid = n > 0 && i + n <= s.size();
        for (size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        i += n;
    }
    if (valid)
        return s;
    std::string out;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Code points 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Control characters (line breaks included) become spaces; blanks at the ends go.
std::string clean(const std::string& s)
{
    std::string out;
    // Compared as unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and
    // turn into spaces.
    for (char c : s)
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    const size_t a = out.find_first_not_of(' ');
    if (a == std::string::npos)
        return "";
    return out.substr(a, out.find_last_not_of(' ') - a + 1);
}

void read_flac_tags(const char* path, TrackTags* tags)
{
    FLAC__StreamMetadata* raw = nullptr;
    if (FLAC__metadata_get_tags(path, &raw) && raw) {
        Metadata block(raw);
        const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
        for (uint32_t i = 0; i < vc.num_comments; ++i) {
            const std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
            const size_t eq = entry.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = entry.substr(0, eq);
            // Vorbis comment names are case-insensitive; only ASCII letters are folded, whatever
            // the locale.
            for (char& c : key)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            std::string* field = key == "TITLE"    ? &tags->title
                                 : key == "ARTIST" ? &tags->artist
                                 : key == "ALBUM"  ? &tags->album
                                 : key == "ALBUMARTIST" || key == "ALBUM ARTIST" ? &tags->albumartist
                                                   : nullptr;
            // The first entry with visible text wins. One that cleans to nothing leaves the field
            // empty for a later entry of the same name.
            if (field && field->empty())
                *field = clean(as_utf8(entry.substr(eq + 1)));
        }
    }
    // As a limit on width, height, depth and colours, this value means no restriction.
    const uint32_t any = static_cast<uint32_t>(-1);
    // The front cover is asked for first, then -1 accepts a picture of whatever type.
    for (int type : {static_cast<int>(FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER), -1}) {
        raw = nullptr;
        if (FLAC__metadata_get_picture(path, &raw, static_cast<FLAC__StreamMetadata_Picture_Type>(type), nullptr,
                                       nullptr, any, any, any, any) &&
            raw) {
            Metadata block(raw);
            const FLAC__StreamMetadata_Picture& pic = block->data.picture;
            // The MIME type "-->" means the block holds a link to an image, not its bytes.
            if (std::strcmp(pic.mime_type, "-->") != 0 && pic.data_length > 0) {
                tags->picture.assign(pic.data, pic.data + pic.data_length);
                return;
            }
        }
    }
}

}  // namespace

void parse_wav_info_tags(const std::vector<uint8_t>& file, TrackTags* tags)
{
    if (file.size() < 12 || (std::memcmp(file.data(), "RIFF", 4) != 0 && std::memcmp(file.data(), "RF64", 4) != 0))
        return;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t size = load_le32(&file[pos + 4]);
        const size_t body = pos + 8;
        if (std::memcmp(&file[pos], "LIST", 4) == 0 && size >= 4 && body + 4 <= file.size() &&
            std::memcmp(&file[body], "INFO", 4) == 0) {
            // A list running past the buffer is still read up to the last entry that is complete.
            const size_t end = std::min(file.size(), body + size);
            for (size_t p = body + 4; p + 8 <= end;) {
                const uint32_t n = load_le32(&file[p + 4]);
                const size_t text = p + 8;
                if (text + n > end)
                    break;
                std::string value(reinterpret_cast<const char*>(&file[text]), n);
                // INFO texts are zero-terminated and the stated size may include the terminator;
                // without one the whole text stays.
                value = value.substr(0, value.find('\0'));
                // Unlike the FLAC path, a later entry of the same kind replaces an earlier one.
                if (std::memcmp(&file[p], "INAM", 4) == 0)
                    tags->title = clean(as_utf8(value));
                else if (std::memcmp(&file[p], "IART", 4) == 0)
                    tags->artist = clean(as_utf8(value));
                else if (std::memcmp(&file[p], "IPRD", 4) == 0)
                    tags->album = clean(as_utf8(value));
                // Entries are padded to even length: a 5-byte text is followed by one pad byte, so
                // the next entry starts at text + 6.
                p = text + n + (n & 1);
            }
        }
        if (size == 0xFFFFFFFF)
            break;  // RF64 data: its size lies elsewhere
        pos = body + size + (size & 1);
    }
}

void read_track_tags(const TrackInfo* track, TrackTags* tags)
{
    read_file_tags(track, tags);
    // A cue sheet names the tracks it cuts from one file.
    if (!track->title.empty())
        tags->title = clean(track->title);
    if (!track->artist.empty())
        tags->artist = clean(track->artist);
    if (!track->album.empty())
        tags->album = clean(track->album);
    if (!track->albumartist.empty())
        tags->albumartist = clean(track->albumartist);
}

// Tracks without a given text don't count against agreement. Differing albums give an empty
// result, artist included.
GroupAlbum read_group_album(const TrackInfo* tracks, int n)
{
    GroupAlbum out;
    std::string albumartist, artist;
    bool albums_agree = true, albumartists_agree = true, artists_agree = true;
    // One text every track that has one agrees on.
    const auto join = [](std::string* common, bool* agree, const std::string& value) {
        if (value.empty())
            return;
        if (common->empty())
            *common = value;
        else if (*common != value)
            *agree = false;
    };
    for (int t = 0; t < n; ++t) {
        TrackTags tags;
        read_track_tags(&tracks[t], &tags);
        join(&out.album, &albums_agree, tags.album);
        join(&albumartist, &albumartists_agree, tags.albumartist);
        join(&artist, &artists_agree, tags.artist);
    }
    if (!albums_agree || out.album.empty())
        return {};
    // Once a track names an album artist, the track artists are no longer consulted, even if the
    // album artists differ and the result is empty.
    if (!albumartist.empty())
        out.artist = albumartists_agree ? albumartist : "";
    else if (artists_agree)
        out.artist = artist;
    return out;
}

// Expects empty `tags`: the FLAC path keeps fields that are already set, and the WAV path skips
// the bytes behind the audio if one of its three texts is present.
void read_file_tags(const TrackInfo* track, TrackTags* tags)
{
    if (track->type == TRACK_FLAC) {
        read_flac_tags(track->filename, tags);
        return;
    }
    if (track->type == TRACK_AV) {
        std::string error;
        const AvInputPtr in = av_input_open(track->filename, &error);
        if (!in)
            return;
        tags->title = clean(as_utf8(av_input_tag(in.get(), "title")));
        tags->artist = clean(as_utf8(av_input_tag(in.get(), "artist")));
        tags->album = clean(as_utf8(av_input_tag(in.get(), "album")));
        tags->albumartist = clean(as_utf8(av_input_tag(in.get(), "album_artist")));
        tags->picture = av_input_picture(in.get());
        return;
    }
    if (track->type != TRACK_WAV)
        return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(track->filename, "rb"), &std::fclose);
    if (!file)
        return;
    std::FILE* fp = file.get();
    // The chunks in front of the audio, and those behind it.
    std::vector<uint8_t> head(std::min<size_t>(MAX_WAV_TAG_SCAN, static_cast<size_t>(track->dataoffset)));
    // Shrinks to what was really read, so the parser never sees the unread zero bytes.
    head.resize(std::fread(head.data(), 1, head.size(), fp));
    parse_wav_info_tags(head, tags);
    // An odd-sized data chunk has a pad byte: audio at 44 with 5 bytes puts the next chunk at 50.
    const int64_t after = track->dataoffset + track->databytes + (track->databytes & 1);
    if (tags->title.empty() && tags->artist.empty() && tags->album.empty() &&
        std::fseek(fp, static_cast<long>(after), SEEK_SET) == 0) {
        std::vector<uint8_t> tail(12 + MAX_WAV_TAG_SCAN);
        // The parser insists on a RIFF header and starts at byte 12, so one is put in front of the
        // chunks read from behind the audio. It does not look at the size field, left at 0 here.
        std::memcpy(tail.data(), "RIFF\0\0\0\0WAVE", 12);
        tail.resize(12 + std::fread(tail.data() + 12, 1, MAX_WAV_TAG_SCAN, fp));
        parse_wav_info_tags(tail, tags);
    }
}
