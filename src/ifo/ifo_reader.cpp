#include "ifo/ifo_reader.h"

#include <cstdio>
#include <cstring>

#include "common/audio_codes.h"
#include "common/bytes.h"

namespace {

// ATS_nn_0.IFO
constexpr size_t ATS_OFF_LAST_SECTOR = 0x00C;
constexpr size_t ATS_OFF_IFO_LAST_SECTOR = 0x01C;
constexpr size_t ATS_OFF_FORMATS = 0x100;
constexpr size_t ATS_FORMAT_ENTRY = 16;
constexpr size_t ATS_OFF_FIXED_BLOCK = 0x180;
constexpr size_t ATS_TITLE_TABLE = 0x800;
constexpr size_t ATS_OFF_TITLE_POINTERS = 0x808;
constexpr size_t ATS_TITLE_POINTER = 8;
constexpr size_t ATS_RECORD_HEAD = 16;
constexpr size_t ATS_TRACK_ENTRY = 20;
constexpr size_t ATS_SECTOR_ENTRY = 12;

// AUDIO_TS.IFO
constexpr size_t AMG_OFF_NGROUPS = 0x03E;
constexpr size_t AMG_TITLE_TABLE = 0x800;
constexpr size_t AMG_OFF_RECORDS = 0x804;
constexpr size_t AMG_RECORD = 14;

// AUDIO_PP.IFO
constexpr size_t SAPP_OFF_NTRACKS = 0x00C;
constexpr size_t SAPP_OFF_RECORDS = 0x010;
constexpr size_t SAPP_RECORD = 52;

bool fail(ReadFault* fault, size_t offset, std::string what)
{
    fault->offset = offset;
    fault->what = std::move(what);
    return false;
}

std::string field(const char* fmt, size_t a, size_t b = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

bool read_whole_file(const std::string& path, ByteVector* out)
{
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

bool parse_ats_ifo(const ByteVector& f, AtsInfo* out, ReadFault* fault)
{
    *out = AtsInfo{};
    if (f.size() < 3 * SECTOR_SIZE)
        return fail(fault, f.size(), "file shorter than 6144 bytes");
    if (std::memcmp(f.data(), "DVDAUDIO-ATS", 12) != 0)
        return fail(fault, 0, "identifier is not DVDAUDIO-ATS");
    out->last_sector = load_be32(&f[ATS_OFF_LAST_SECTOR]);
    out->ifo_sectors = load_be32(&f[ATS_OFF_IFO_LAST_SECTOR]) + 1;

    // Format entries: as many as have a quantisation code.
    for (int i = 0; i < MAX_FORMATS_PER_GROUP; ++i) {
        const uint8_t* e = &f[ATS_OFF_FORMATS + ATS_FORMAT_ENTRY * static_cast<size_t>(i)];
        if (e[2] == 0)
            break;
        AudioFormat fmt{bits_from_quantisation_code(e[2]), channels_from_assignment(e[4]),
                        samplerate_from_code(e[3])};
        size_t at = ATS_OFF_FORMATS + ATS_FORMAT_ENTRY * static_cast<size_t>(i);
        if (fmt.bitspersample != 16 && fmt.bitspersample != 24)
            return fail(fault, at + 2, field("format entry %zu: quantisation code is not 16 or 24 bits", i));
        if (fmt.samplerate == 0)
            return fail(fault, at + 3, field("format entry %zu: unknown sampling frequency code", i));
        if (fmt.channels == 0)
            return fail(fault, at + 4, field("format entry %zu: channel assignment is not mono or stereo", i));
        out->formats[out->format_count++] = fmt;
    }
    if (out->format_count == 0)
        return fail(fault, ATS_OFF_FORMATS, "no format entries");

    out->ntitles = load_be16(&f[ATS_TITLE_TABLE]);
    if (ATS_OFF_TITLE_POINTERS + ATS_TITLE_POINTER * static_cast<size_t>(out->ntitles) > f.size() ||
        out->ntitles == 0)
        return fail(fault, ATS_TITLE_TABLE, field("title count %zu does not fit the file", out->ntitles));
    for (int t = 0; t < out->ntitles; ++t) {
        size_t ptr = ATS_OFF_TITLE_POINTERS + ATS_TITLE_POINTER * static_cast<size_t>(t);
        size_t rec = ATS_TITLE_TABLE + load_be32(&f[ptr + 4]);
        if (rec + ATS_RECORD_HEAD > f.size())
            return fail(fault, ptr + 4, field("title %zu: record offset points past the end of the file", t + 1));
        size_t n = f[rec + 2];
        size_t track_entries = rec + load_be16(&f[rec + 10]);
        size_t sector_entries = rec + load_be16(&f[rec + 12]);
        if (n == 0 || track_entries + ATS_TRACK_ENTRY * n > f.size() ||
            sector_entries + ATS_SECTOR_ENTRY * n > f.size())
            return fail(fault, rec + 2, field("title %zu: %zu tracks do not fit the file", t + 1, n));
        for (size_t s = 0; s < n; ++s) {
            const uint8_t* te = &f[track_entries + ATS_TRACK_ENTRY * s];
            const uint8_t* se = &f[sector_entries + ATS_SECTOR_ENTRY * s];
            AtsTrack track;
            track.title = t;
            track.format = (load_be16(te) >> 11) & 0x07;
            if (track.format >= out->format_count)
                return fail(fault, track_entries + ATS_TRACK_ENTRY * s,
                            field("title %zu track %zu: format index beyond the format entries", t + 1, s + 1));
            track.firstpts = load_be32(te + 6);
            track.ptslength = load_be32(te + 10);
            track.firstsector = load_be32(se + 4);
            track.lastsector = load_be32(se + 8);
            track.sector_entry = sector_entries + ATS_SECTOR_ENTRY * s;
            out->tracks.push_back(track);
        }
    }
    if (out->tracks.size() > static_cast<size_t>(MAX_TRACKS))
        return fail(fault, ATS_TITLE_TABLE, "more than 99 tracks");
    return true;
}

void ats_tracks_to_table(const AtsInfo& ats, TrackInfo* tracks)
{
    for (size_t i = 0; i < ats.tracks.size(); ++i) {
        const AtsTrack& a = ats.tracks[i];
        TrackInfo& t = tracks[i];
        t = TrackInfo{};
        t.filename = "";
        t.bitspersample = ats.formats[a.format].bitspersample;
        t.channels = ats.formats[a.format].channels;
        t.samplerate = ats.formats[a.format].samplerate;
        t.firstpts = a.firstpts;
        t.ptslength = a.ptslength;
        t.firstsector = static_cast<int32_t>(a.firstsector);
        t.lastsector = static_cast<int32_t>(a.lastsector);
    }
}

std::string describe_ats_offset(const ByteVector& f, size_t off)
{
    if (off < 12)
        return "identifier";
    if (off >= ATS_OFF_LAST_SECTOR && off < ATS_OFF_LAST_SECTOR + 4)
        return "last sector of the title set";
    if (off >= ATS_OFF_IFO_LAST_SECTOR && off < ATS_OFF_IFO_LAST_SECTOR + 4)
        return "last sector of the file";
    if (off >= 0xC4 && off < 0xC8)
        return "first sector of the audio objects";
    if (off >= ATS_OFF_FORMATS && off < ATS_OFF_FIXED_BLOCK)
        return field("format entry %zu", (off - ATS_OFF_FORMATS) / ATS_FORMAT_ENTRY);
    if (off >= ATS_OFF_FIXED_BLOCK && off < ATS_OFF_FIXED_BLOCK + 16)
        return "fixed block";
    if (off < ATS_TITLE_TABLE)
        return "header";
    if (off < ATS_OFF_TITLE_POINTERS)
        return "title table head";
    if (f.size() < 3 * SECTOR_SIZE)
        return "title table";
    size_t ntitles = load_be16(&f[ATS_TITLE_TABLE]);
    if (off < ATS_OFF_TITLE_POINTERS + ATS_TITLE_POINTER * ntitles)
        return field("title pointer %zu", (off - ATS_OFF_TITLE_POINTERS) / ATS_TITLE_POINTER + 1);
    size_t rec = ATS_OFF_TITLE_POINTERS + ATS_TITLE_POINTER * ntitles;
    for (size_t t = 0; t < ntitles && rec + ATS_RECORD_HEAD <= f.size(); ++t) {
        size_t n = f[rec + 2];
        size_t size = ATS_RECORD_HEAD + (ATS_TRACK_ENTRY + ATS_SECTOR_ENTRY) * n;
        if (off < rec + ATS_RECORD_HEAD)
            return field("title %zu record head", t + 1);
        if (off < rec + ATS_RECORD_HEAD + ATS_TRACK_ENTRY * n)
            return field("title %zu, track entry %zu", t + 1, (off - rec - ATS_RECORD_HEAD) / ATS_TRACK_ENTRY + 1);
        if (off < rec + size)
            return field("title %zu, sector entry %zu", t + 1,
                         (off - rec - ATS_RECORD_HEAD - ATS_TRACK_ENTRY * n) / ATS_SECTOR_ENTRY + 1);
        rec += size;
    }
    return "past the title table";
}

bool parse_amg_ifo(const ByteVector& f, AmgInfo* out, ReadFault* fault)
{
    *out = AmgInfo{};
    if (f.size() < 3 * SECTOR_SIZE)
        return fail(fault, f.size(), "file shorter than 6144 bytes");
    if (std::memcmp(f.data(), "DVDAUDIO-AMG", 12) != 0)
        return fail(fault, 0, "identifier is not DVDAUDIO-AMG");
    out->ngroups = load_be16(&f[AMG_OFF_NGROUPS]);
    if (out->ngroups > MAX_GROUPS)
        return fail(fault, AMG_OFF_NGROUPS, field("%zu title sets, at most 9 are possible", out->ngroups));
    size_t ntitles = load_be16(&f[AMG_TITLE_TABLE]);
    if (ntitles > static_cast<size_t>(MAX_DISC_TITLES))
        return fail(fault, AMG_TITLE_TABLE, field("%zu titles do not fit the title table", ntitles));
    for (size_t i = 0; i < ntitles; ++i) {
        const uint8_t* r = &f[AMG_OFF_RECORDS + AMG_RECORD * i];
        AmgTitle t;
        t.group_code = r[0];
        t.ntracks = r[1];
        t.length = load_be32(r + 4);
        t.group = r[8];
        t.title = r[9];
        t.start_sector = load_be32(r + 10);
        out->titles.push_back(t);
    }
    return true;
}

std::string describe_amg_offset(size_t off)
{
    if (off < 12)
        return "identifier";
    if (off >= AMG_OFF_NGROUPS && off < AMG_OFF_NGROUPS + 2)
        return "number of title sets";
    if (off < AMG_TITLE_TABLE)
        return "header";
    const char* copy = off >= 2 * SECTOR_SIZE ? " (copy of the title table)" : "";
    size_t o = AMG_TITLE_TABLE + (off - AMG_TITLE_TABLE) % SECTOR_SIZE;
    if (o < AMG_OFF_RECORDS)
        return std::string("title table head") + copy;
    size_t i = (o - AMG_OFF_RECORDS) / AMG_RECORD;
    size_t at = (o - AMG_OFF_RECORDS) % AMG_RECORD;
    const char* name = at == 0 ? "group" : at == 1 ? "number of tracks" : at < 4 ? "reserved" : at < 8 ? "length"
                     : at == 8 ? "group number" : at == 9 ? "title number" : "title set start sector";
    return field("title record %zu", i + 1) + ", " + name + copy;
}

bool parse_sapp_ifo(const ByteVector& f, SappInfo* out, ReadFault* fault)
{
    *out = SappInfo{};
    if (f.size() < 16384)
        return fail(fault, f.size(), "file shorter than one 16384-byte block");
    if (std::memcmp(f.data(), "DVDAUDIOSAPP", 12) != 0)
        return fail(fault, 0, "identifier is not DVDAUDIOSAPP");
    out->ntracks = load_be16(&f[SAPP_OFF_NTRACKS]);
    if (out->ntracks > MAX_DISC_TRACKS)
        return fail(fault, SAPP_OFF_NTRACKS, field("%zu track records do not fit the block", out->ntracks));
    for (int i = 0; i < out->ntracks; ++i) {
        const uint8_t* r = &f[SAPP_OFF_RECORDS + SAPP_RECORD * static_cast<size_t>(i)];
        SappTrack t;
        t.group = r[2];
        t.track = r[3];
        t.firstpts = load_be32(r + 4);
        t.ptslength = load_be32(r + 8);
        t.mark = r[16];
        t.quantisation = r[17];
        t.sampling_frequency = r[18];
        t.channel_assignment = r[19];
        t.first_sector = load_be32(r + 40);
        t.first_sector_again = load_be32(r + 44);
        t.last_sector = load_be32(r + 48);
        out->tracks.push_back(t);
    }
    return true;
}

std::string describe_sapp_offset(size_t off)
{
    const size_t block = off / 16384;
    const size_t o = off % 16384;
    std::string where = block ? field(" (block %zu)", block + 1) : "";
    if (o < 12)
        return "identifier" + where;
    if (o < SAPP_OFF_RECORDS)
        return (o < 0x00E ? "number of tracks" : "fixed value") + where;
    size_t r = (o - SAPP_OFF_RECORDS) / SAPP_RECORD;
    size_t at = (o - SAPP_OFF_RECORDS) % SAPP_RECORD;
    const char* name = at < 2 ? "reserved" : at == 2 ? "group number" : at == 3 ? "track number"
                     : at < 8 ? "first PTS" : at < 12 ? "PTS length" : at < 16 ? "reserved"
                     : at == 16 ? "first-track mark" : at == 17 ? "quantisation code"
                     : at == 18 ? "sampling frequency code" : at == 19 ? "channel assignment"
                     : at < 40 ? "reserved" : at < 48 ? "first sector" : "last sector";
    return field("track record %zu", r + 1) + ", " + name + where;
}
