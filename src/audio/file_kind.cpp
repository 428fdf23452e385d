#include "audio/file_kind.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Length of an ID3v2 tag at the start of a file (header, body, optional
// footer), or 0 when there is none. The body size is a 28-bit "syncsafe"
// number, 7 bits in each of bytes 6 to 9.
int64_t id3v2_length(const uint8_t* head, size_t n)
{
    if (n < 10 || std::memcmp(head, "ID3", 3) != 0)
        return 0;
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
        return 0;
    const int64_t body = (int64_t{head[6]} << 21) | (int64_t{head[7]} << 14) | (int64_t{head[8]} << 7) | head[9];
    return 10 + body + ((head[5] & 0x10) ? 10 : 0);
}

// Files whose first bytes announce an audio or container format that is
// neither WAV nor FLAC; such a file is never taken as headerless PCM.
const char* announced_format(const uint8_t* head, size_t n)
{
    static const uint8_t WAVE64_RIFF_GUID[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (n >= 16 && std::memcmp(head, WAVE64_RIFF_GUID, 16) == 0)
        return "a Wave64 file";
    if (n >= 12 && tag_is(head, "FORM") && tag_is(head + 8, "AIFF"))
        return "an AIFF file";
    if (n >= 12 && tag_is(head, "FORM") && tag_is(head + 8, "AIFC"))
        return "an AIFF-C file";
    if (n >= 4 && tag_is(head, "OggS"))
        return "an Ogg file";
    if (n >= 8 && tag_is(head + 4, "ftyp"))
        return "an MP4/QuickTime file";
    if (n >= 4 && tag_is(head, "caff"))
        return "a Core Audio file";
    if (n >= 4 && tag_is(head, "wvpk"))
        return "a WavPack file";
    if (n >= 4 && tag_is(head, "MAC "))
        return "a Monkey's Audio file";
    if (n >= 4 && tag_is(head, ".snd"))
        return "a Sun/NeXT audio file";
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0)
        return "an ID3-tagged file that is not FLAC (MP3?)";
    return nullptr;
}

// Files whose first bytes are the signature of a common format that is not
// audio at all.
const char* non_audio_format(const uint8_t* head, size_t n)
{
    struct Signature {
        size_t offset;
        const char* bytes;
        size_t size;
        const char* what;
    };
    static const Signature SIGNATURES[] = {
        {0, "\xFF\xD8\xFF", 3, "a JPEG image"},
        {0, "\x89PNG\r\n\x1A\n", 8, "a PNG image"},
        {0, "GIF87a", 6, "a GIF image"},
        {0, "GIF89a", 6, "a GIF image"},
        {0, "BM", 2, "a BMP image"},
        {0, "II*\0", 4, "a TIFF image"},
        {0, "MM\0*", 4, "a TIFF image"},
        {8, "WEBP", 4, "a WebP image"},
        {0, "%PDF", 4, "a PDF document"},
        {0, "PK\x03\x04", 4, "a ZIP archive"},
        {0, "PK\x05\x06", 4, "a ZIP archive"},
        {0, "\x1F\x8B", 2, "a gzip archive"},
        {0, "BZh", 3, "a bzip2 archive"},
        {0, "\xFD" "7zXZ\0", 6, "an xz archive"},
        {0, "\x28\xB5\x2F\xFD", 4, "a zstd archive"},
        {0, "7z\xBC\xAF\x27\x1C", 6, "a 7z archive"},
        {0, "Rar!\x1A\x07", 6, "a RAR archive"},
        {0, "\x7F" "ELF", 4, "an ELF program"},
        {0, "\0\0\x01\xBA", 4, "an MPEG program stream"},
        {0, "\xEF\xBB\xBF", 3, "a text file"},
        {0, "\xFF\xFE", 2, "a text file"},
        {0, "\xFE\xFF", 2, "a text file"},
        {32769, "CD001", 5, "an ISO 9660 disc image"},
    };
    for (const Signature& sig : SIGNATURES)
        if (n >= sig.offset + sig.size && std::memcmp(head + sig.offset, sig.bytes, sig.size) == 0)
            return sig.what;
    // An MPEG transport stream: sync bytes every 188 bytes.
    if (n >= 3 * 188 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47)
        return "an MPEG transport stream";
    return nullptr;
}

// The length of an MPEG-1/2 audio frame (layers I-III) whose header is at
// p, or 0 when p holds no valid header.
size_t mpeg_audio_frame_length(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    const int bitrate_index = p[2] >> 4;
    const int rate_index = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return 0;
    static const int KBPS[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int RATES[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int layer_number = 4 - layer;
    const int64_t bitrate = int64_t{KBPS[mpeg1 ? 0 : 1][layer_number - 1][bitrate_index]} * 1000;
    const int64_t rate = RATES[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    if (layer_number == 1)
        return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    const int64_t factor = (layer_number == 3 && !mpeg1) ? 72 : 144;
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

// Raw MPEG audio: two consecutive valid frame headers at the start.
bool is_mpeg_audio(const uint8_t* head, size_t n)
{
    if (n < 4)
        return false;
    const size_t length = mpeg_audio_frame_length(head);
    return length >= 4 && length + 4 <= n && mpeg_audio_frame_length(head + length) != 0;
}

// No byte below 0x20 but tab, CR and LF, and at least one LF.
bool is_text(const uint8_t* head, size_t n)
{
    bool lf = false;
    for (size_t i = 0; i < n; ++i) {
        if (head[i] == '\n')
            lf = true;
        else if (head[i] < 0x20 && head[i] != '\t' && head[i] != '\r')
            return false;
    }
    return lf;
}

}  // namespace

size_t read_at(std::FILE* f, int64_t offset, uint8_t* buffer, size_t n)
{
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(buffer, 1, n, f);
}

bool tag_is(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

FlacMarker flac_marker(const char* path)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return FlacMarker::UNREADABLE;
    uint8_t head[10];
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    if (n >= 4 && tag_is(head, "fLaC"))
        return FlacMarker::PRESENT;
    const int64_t id3 = id3v2_length(head, n);
    uint8_t marker[4];
    if (id3 > 0 && read_at(f.get(), id3, marker, 4) == 4 && tag_is(marker, "fLaC"))
        return FlacMarker::PRESENT;
    return FlacMarker::ABSENT;
}

std::string non_audio_kind(const char* path)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return "";
    // Enough for the ISO 9660 volume descriptor; text is judged on 4 KiB.
    constexpr size_t HEAD = 32774;
    constexpr size_t TEXT_HEAD = 4096;
    std::vector<uint8_t> head(HEAD);
    const size_t n = std::fread(head.data(), 1, HEAD, f.get());
    if (const char* what = non_audio_format(head.data(), n))
        return std::string(what) + ", not audio";
    if (is_text(head.data(), std::min(n, TEXT_HEAD)))
        return "a text file, not audio";
    return "";
}

std::string foreign_format(const char* path)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return "";
    uint8_t head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    if (const char* format = announced_format(head, n))
        return std::string(format) + " that cannot be read";
    if (is_mpeg_audio(head, n))
        return "MPEG audio is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source";
    return "";
}

namespace {

int count_at(const uint8_t* p, size_t n, const uint8_t* pattern, size_t size, size_t* first)
{
    int found = 0;
    for (size_t i = 0; i + size <= n; i += 2) {
        if (std::memcmp(p + i, pattern, size) == 0) {
            if (found == 0)
                *first = i;
            ++found;
            i += size - 2;
        }
    }
    return found;
}

}  // namespace

const char* compressed_bitstream(const uint8_t* pcm, size_t n)
{
    // IEC 61937: the burst preamble Pa = 0xF872, Pb = 0x4E1F, then Pc, whose
    // low five bits give the data type.
    static const uint8_t PREAMBLE[4] = {0x72, 0xF8, 0x1F, 0x4E};
    size_t at = 0;
    if (count_at(pcm, n, PREAMBLE, 4, &at) >= 2 && at + 6 <= n) {
        switch (pcm[at + 4] & 0x1F) {
        case 1: return "AC-3";
        case 4: case 5: case 6: case 8: case 9: case 10: return "MPEG audio";
        case 7: case 19: case 20: return "AAC";
        case 11: case 12: case 13: case 17: return "DTS";
        case 21: return "E-AC-3";
        default: break;
        }
    }
    // DTS as 16-bit words (DTS-CD), in the 14-bit form or the plain one.
    static const uint8_t DTS14[4] = {0xFF, 0x1F, 0x00, 0xE8};
    static const uint8_t DTS16[4] = {0xFE, 0x7F, 0x01, 0x80};
    if (count_at(pcm, n, DTS14, 4, &at) >= 2 || count_at(pcm, n, DTS16, 4, &at) >= 2)
        return "DTS";
    return nullptr;
}

const char* special_file_kind(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return nullptr;
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "a special file";
}

