/*
 * Decodes the bytes of three kinds of navigation file into plain structs and turns byte offsets
 * back into field names. read_file_head fills a buffer, and a parse function then walks it from
 * fixed header fields to the records they count. Each parser resets its output first and tests
 * length, identifier and counts before it indexes, so the order of the checks is what keeps the
 * reads inside the buffer. The first broken rule ends a parse through read_fault with the offset
 * concerned, and the output then holds whatever was decoded up to there. Nothing is kept between
 * calls.
 */
#include "ifo/ifo_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/bytes.h"
#include "ifo/ifo_layout.h"

namespace {

// Whether `off` lies in the field of `size` bytes at `start`.
bool within(size_t off, size_t start, size_t size) { return off >= start && off < start + size; }

// Both arguments are size_t, so `fmt` may use only %zu, at most twice; callers cast their int
// counts for this reason. A format with one %zu simply ignores `b`. Text beyond 95 characters is
// cut off by snprintf.
std::string field(const char* fmt, size_t a, size_t b = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// The checks every navigation file starts with: its size, then the
// identifier at its first byte.
bool check_head(const ByteVector& f, size_t size, const char* too_short, const char* identifier, ReadFault* fault)
{
    // The length must be tested before memcmp reads the identifier. A short file is reported at
    // f.size(), the offset of its first missing byte.
    if (f.size() < size)
        return read_fault(fault, f.size(), too_short);
    if (std::memcmp(f.data(), identifier, NAV_IDENTIFIER_SIZE) != 0)
        return read_fault(fault, 0, std::string("identifier is not ") + identifier);
    return true;
}

}  // namespace

// Compares the bare name exactly, without a directory and with case significant. Any name other
// than the three listed gets the title set size, so an unknown name is not reported.
size_t navigation_file_size(const std::string& name)
{
    return name == "AUDIO_PP.IFO" ? SAPP_IFO_SIZE : name == "AUDIO_TS.IFO" || name == "AUDIO_TS.BUP" ? AMG_IFO_SIZE
                                                                                                      : ATS_IFO_SIZE;
}

// When the open fails, `out` and `size` keep their old values. When fstat or a read fails, both
// have already been overwritten, so the buffer may be partly filled with zeros. An empty file
// succeeds with an empty buffer.
bool read_file_head(const std::string& path, size_t limit, ByteVector* out, uint64_t* size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    *size = ok ? static_cast<uint64_t>(st.st_size) : 0;
    // The minimum is taken in 64 bits before the cast, so a huge file costs no more than `limit`
    // bytes of memory. With a limit of 6144, a file of 10000 bytes gives a buffer of 6144 while
    // *size stays 10000.
    out->assign(static_cast<size_t>(std::min<uint64_t>(*size, limit)), 0);
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from `done`. An
    // interrupted call is repeated; a return of 0 means the file ended before the size fstat gave,
    // and counts as a failure.
    while (ok && done < out->size()) {
        const ssize_t n = pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

bool parse_ats_ifo(const ByteVector& f, AtsInfo* out, ReadFault* fault)
{
    *out = AtsInfo{};
    using namespace ats_layout;
    constexpr size_t pointers = OFF_TITLE_TABLE + TT_POINTERS;
    // The fixed offsets used below, up to the title count, are read without further checks and
    // rely on this one.
    if (!check_head(f, ATS_IFO_SIZE, "file shorter than 6144 bytes", IDENTIFIER, fault))
        return false;
    out->last_sector = load_be32(&f[OFF_TITLE_SET_LAST_SECTOR]);
    // The field holds the number of the last sector, counted from 0, hence the + 1: a file of
    // three sectors stores 2 and gives 3.
    out->ifo_sectors = load_be32(&f[OFF_IFO_LAST_SECTOR]) + 1;

    // Format entries: as many as have codes (a 16-bit 48 kHz format of two
    // channel groups has 0x00 for both its quantisation and its sampling
    // frequency; its channel assignment is 2 or more).
    for (size_t i = 0; i < static_cast<size_t>(MAX_FORMATS_PER_GROUP); ++i) {
        const size_t at = OFF_FORMATS + FORMAT_ENTRY_SIZE * i;
        const uint8_t* e = &f[at];
        // The first entry with all three codes zero ends the list, and later slots are not looked
        // at. Entries are therefore stored without gaps, which keeps the index in a track entry
        // equal to the index in out->formats.
        if (e[FE_QUANTISATION] == 0 && e[FE_SAMPLING_FREQUENCY] == 0 && e[FE_CHANNELS] == 0)
            break;
        AudioFormat fmt{};
        // MLP has its own code table and is finished here, before the LPCM channel limit is
        // applied to a byte that means something else for it.
        if (e[FE_CODING] == CODING_MLP) {
            if (!mlp_format_from_codes(e[FE_QUANTISATION], e[FE_SAMPLING_FREQUENCY], e[FE_CHANNELS], &fmt))
                return read_fault(fault, at + FE_QUANTISATION,
                                  field("format entry %zu: codes that name no MLP format", i));
            out->formats[out->format_count++] = fmt;
            continue;
        }
        if (e[FE_CODING] != CODING_LPCM)
            return read_fault(fault, at + FE_CODING, field("format entry %zu: coding is neither LPCM (00) nor MLP (01)", i));
        if (e[FE_CHANNELS] > MAX_CHANNEL_ASSIGNMENT)
            return read_fault(fault, at + FE_CHANNELS,
                              field("format entry %zu: unknown channel assignment", i));
        const bool known = format_from_codes(e[FE_QUANTISATION], e[FE_SAMPLING_FREQUENCY], e[FE_CHANNELS], &fmt);
        // The sample size is tested before `known`, so that a bad quantisation code is reported at
        // its own byte and the message about the sampling frequency is left for the remaining
        // failures.
        if (fmt.bitspersample != 16 && fmt.bitspersample != 24)
            return read_fault(fault, at + FE_QUANTISATION,
                              field("format entry %zu: quantisation code is not 16 or 24 bits", i));
        if (!known)
            return read_fault(fault, at + FE_SAMPLING_FREQUENCY,
                              field("format entry %zu: unknown sampling frequency code", i));
        out->formats[out->format_count++] = fmt;
    }
    if (out->format_count == 0)
        return read_fault(fault, OFF_FORMATS, "no format entries");

    // A title holds at least one track, and a group at most 99.
    out->ntitles = load_be16(&f[OFF_TITLE_TABLE + TT_TITLE_COUNT]);
    if (out->ntitles > MAX_TRACKS)
        return read_fault(fault, OFF_TITLE_TABLE + TT_TITLE_COUNT,
                          field("title count %zu: a title set holds at most 99 titles", static_cast<size_t>(out->ntitles)));
    // The whole pointer list has to lie in the file before the loop reads it. A count of zero is
    // refused here too, so a successful parse has at least one title.
    if (pointers + TITLE_POINTER_SIZE * static_cast<size_t>(out->ntitles) > f.size() || out->ntitles == 0)
        return read_fault(fault, OFF_TITLE_TABLE + TT_TITLE_COUNT,
                          field("title count %zu does not fit the file", static_cast<size_t>(out->ntitles)));
    for (size_t t = 0; t < static_cast<size_t>(out->ntitles); ++t) {
        const size_t ptr = pointers + TITLE_POINTER_SIZE * t;
        // The record offset counts from the start of the title table, while the two entry offsets
        // read below count from the record itself. With one title, 8 bytes of table head and 8 of
        // pointer put a directly following record at table offset 16.
        const size_t rec = OFF_TITLE_TABLE + load_be32(&f[ptr + TP_RECORD_OFFSET]);
        if (rec + TITLE_HEAD_SIZE > f.size())
            return read_fault(fault, ptr + TP_RECORD_OFFSET,
                              field("title %zu: record offset points past the end of the file", t + 1));
        const size_t n = f[rec + TR_TRACKS];
        const size_t track_entries = rec + load_be16(&f[rec + TR_TRACK_ENTRIES]);
        const size_t sector_entries = rec + load_be16(&f[rec + TR_SECTOR_ENTRIES]);
        // Both lists are checked for all n entries at once, so the track loop needs no bounds test
        // of its own.
        if (n == 0 || track_entries + TRACK_ENTRY_SIZE * n > f.size() ||
            sector_entries + SECTOR_ENTRY_SIZE * n > f.size())
            return read_fault(fault, rec + TR_TRACKS, field("title %zu: %zu tracks do not fit the file", t + 1, n));
        // Limits the sum over all titles, not just this one: 60 tracks in title 1 and 40 in title
        // 2 fail at the second. ats_tracks_to_table depends on it, since it writes one record per
        // track.
        if (out->tracks.size() + n > static_cast<size_t>(MAX_TRACKS))
            return read_fault(fault, rec + TR_TRACKS, "more than 99 tracks");
        for (size_t s = 0; s < n; ++s) {
            const uint8_t* te = &f[track_entries + TRACK_ENTRY_SIZE * s];
            const uint8_t* se = &f[sector_entries + SECTOR_ENTRY_SIZE * s];
            AtsTrack track;
            track.title = static_cast<int>(t);
            track.format = (load_be16(te + TE_FLAGS) >> TE_FORMAT_SHIFT) & TE_FORMAT_MASK;
            // Later code uses track.format as an index into out->formats without testing it again,
            // so an index at or past format_count must not get through.
            if (track.format >= out->format_count)
                return read_fault(fault, track_entries + TRACK_ENTRY_SIZE * s + TE_FLAGS,
                                  field("title %zu track %zu: format index beyond the format entries", t + 1, s + 1));
            track.firstpts = load_be32(te + TE_FIRST_PTS);
            track.ptslength = load_be32(te + TE_LENGTH);
            track.firstsector = load_be32(se + SE_FIRST_SECTOR);
            track.lastsector = load_be32(se + SE_LAST_SECTOR);
            // Both positions are kept as offsets from the start of the file, not from the record.
            track.sector_entry = sector_entries + SECTOR_ENTRY_SIZE * s;
            track.track_entry = track_entries + TRACK_ENTRY_SIZE * s;
            out->tracks.push_back(track);
        }
    }
    return true;
}

// `tracks` must have room for ats.tracks.size() records, at most 99 after parse_ats_ifo. Each
// record is reset before it is filled, so fields not set here do not keep earlier values.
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
        t.coding = ats.formats[a.format].coding;
        // A track record names the input's speakers by their LPCM code.
        t.channelassignment = t.coding == CODING_MLP ? lpcm_assignment_of_mlp(ats.formats[a.format].channelassignment)
                                                     : ats.formats[a.format].channelassignment;
        t.firstpts = a.firstpts;
        t.ptslength = a.ptslength;
        t.firstsector = static_cast<int32_t>(a.firstsector);
        t.lastsector = static_cast<int32_t>(a.lastsector);
    }
}

// The tests run in ascending order of offset, so each one can rely on the earlier ones having
// taken the lower bytes. Format entries are numbered from 0, titles and tracks from 1, as in the
// messages of parse_ats_ifo.
std::string describe_ats_offset(const ByteVector& f, size_t off)
{
    using namespace ats_layout;
    constexpr size_t pointers = OFF_TITLE_TABLE + TT_POINTERS;
    if (within(off, OFF_IDENTIFIER, NAV_IDENTIFIER_SIZE))
        return "identifier";
    if (within(off, OFF_TITLE_SET_LAST_SECTOR, 4))
        return "last sector of the title set";
    if (within(off, OFF_IFO_LAST_SECTOR, 4))
        return "last sector of the file";
    if (within(off, OFF_AOB_START_SECTOR, 4))
        return "first sector of the audio objects";
    if (off >= OFF_FORMATS && off < OFF_FIXED_BLOCK)
        return field("format entry %zu", (off - OFF_FORMATS) / FORMAT_ENTRY_SIZE);
    if (within(off, OFF_FIXED_BLOCK, sizeof FIXED_BLOCK))
        return "fixed block";
    if (off < OFF_TITLE_TABLE)
        return "header";
    if (off < pointers)
        return "title table head";
    // From here on the answer depends on counts stored in the file, so a shorter file gets only
    // the general name. The cases above never read `f`.
    if (f.size() < ATS_IFO_SIZE)
        return "title table";
    const size_t ntitles = load_be16(&f[OFF_TITLE_TABLE + TT_TITLE_COUNT]);
    if (off < pointers + TITLE_POINTER_SIZE * ntitles)
        return field("title pointer %zu", (off - pointers) / TITLE_POINTER_SIZE + 1);
    // Walks the records as if packed one after another behind the pointers, with track entries
    // before sector entries; the stored offsets are not consulted. A title of 3 tracks takes 16 +
    // (20 + 12) * 3 = 112 bytes, and byte 60 of it gives (60 - 16) / 20 = 2, which is track entry
    // 3.
    size_t rec = pointers + TITLE_POINTER_SIZE * ntitles;
    for (size_t t = 0; t < ntitles && rec + TITLE_HEAD_SIZE <= f.size(); ++t) {
        const size_t n = f[rec + TR_TRACKS];
        const size_t size = TITLE_HEAD_SIZE + (TRACK_ENTRY_SIZE + SECTOR_ENTRY_SIZE) * n;
        if (off < rec + TITLE_HEAD_SIZE)
            return field("title %zu record head", t + 1);
        if (off < rec + TITLE_HEAD_SIZE + TRACK_ENTRY_SIZE * n)
            return field("title %zu, track entry %zu", t + 1, (off - rec - TITLE_HEAD_SIZE) / TRACK_ENTRY_SIZE + 1);
        if (off < rec + size)
            return field("title %zu, sector entry %zu", t + 1,
                         (off - rec - TITLE_HEAD_SIZE - TRACK_ENTRY_SIZE * n) / SECTOR_ENTRY_SIZE + 1);
        rec += size;
    }
    return "past the title table";
}

bool parse_amg_ifo(const ByteVector& f, AmgInfo* out, ReadFault* fault)
{
    *out = AmgInfo{};
    using namespace amg_layout;
    if (!check_head(f, AMG_IFO_SIZE, "file shorter than 6144 bytes", IDENTIFIER, fault))
        return false;
    out->ngroups = load_be16(&f[OFF_TITLE_SETS]);
    if (out->ngroups > MAX_GROUPS)
        return read_fault(fault, OFF_TITLE_SETS, field("%zu title sets, at most 9 are possible", static_cast<size_t>(out->ngroups)));
    const size_t ntitles = load_be16(&f[OFF_TITLE_TABLE + TT_TITLE_COUNT]);
    // The loop below indexes the records without looking at f.size(), so this limit is what keeps
    // it inside the table. Zero titles are accepted, unlike in parse_ats_ifo.
    if (ntitles > static_cast<size_t>(MAX_DISC_TITLES))
        return read_fault(fault, OFF_TITLE_TABLE + TT_TITLE_COUNT,
                          field("%zu titles do not fit the title table", ntitles));
    for (size_t i = 0; i < ntitles; ++i) {
        const uint8_t* r = &f[OFF_TITLE_TABLE + TT_RECORDS + TITLE_RECORD_SIZE * i];
        AmgTitle t;
        t.group_code = r[TR_GROUP_MARK];
        t.ntracks = r[TR_TRACKS];
        t.length = load_be32(r + TR_LENGTH);
        t.group = r[TR_GROUP];
        t.title = r[TR_TITLE];
        t.start_sector = load_be32(r + TR_START_SECTOR);
        out->titles.push_back(t);
    }
    return true;
}

std::string describe_amg_offset(size_t off)
{
    using namespace amg_layout;
    if (within(off, OFF_IDENTIFIER, NAV_IDENTIFIER_SIZE))
        return "identifier";
    if (within(off, OFF_TITLE_SETS, 2))
        return "number of title sets";
    // Has to come before the subtraction below, which is unsigned and would wrap for a header
    // offset.
    if (off < OFF_TITLE_TABLE)
        return "header";
    const char* copy = off >= OFF_TITLE_TABLE_COPY ? " (copy of the title table)" : "";
    // The remainder maps an offset in the copy to the same place in the first table, so one set of
    // field tests serves both.
    const size_t o = (off - OFF_TITLE_TABLE) % TITLE_TABLE_SIZE;  // within the table
    if (o < TT_RECORDS)
        return std::string("title table head") + copy;
    const size_t i = (o - TT_RECORDS) / TITLE_RECORD_SIZE;
    const size_t at = (o - TT_RECORDS) % TITLE_RECORD_SIZE;
    // The `<` tests work only in this order: each covers the bytes left between the fields already
    // handled and its own bound.
    const char* name = at == TR_GROUP_MARK ? "group" : at == TR_TRACKS ? "number of tracks"
                     : at < TR_LENGTH ? "reserved" : at < TR_GROUP ? "length"
                     : at == TR_GROUP ? "group number" : at == TR_TITLE ? "title number" : "title set start sector";
    return field("title record %zu", i + 1) + ", " + name + copy;
}

bool parse_sapp_ifo(const ByteVector& f, SappInfo* out, ReadFault* fault)
{
    *out = SappInfo{};
    using namespace sapp_layout;
    if (!check_head(f, SAPP_BLOCK_SIZE, "file shorter than one 16384-byte block", IDENTIFIER, fault))
        return false;
    out->ntracks = load_be16(&f[OFF_TRACK_COUNT]);
    // Keeps every record inside the one block whose presence was checked. The codes and sectors
    // below are stored as read, without being checked against each other.
    if (out->ntracks > MAX_DISC_TRACKS)
        return read_fault(fault, OFF_TRACK_COUNT, field("%zu track records do not fit the block", static_cast<size_t>(out->ntracks)));
    for (int i = 0; i < out->ntracks; ++i) {
        const uint8_t* r = &f[OFF_RECORDS + TRACK_RECORD_SIZE * static_cast<size_t>(i)];
        SappTrack t;
        t.group = r[TR_GROUP];
        t.track = r[TR_TRACK];
        t.firstpts = load_be32(r + TR_FIRST_PTS);
        t.ptslength = load_be32(r + TR_LENGTH);
        t.mark = r[TR_MARK];
        t.quantisation = r[TR_QUANTISATION];
        t.sampling_frequency = r[TR_SAMPLING_FREQUENCY];
        t.channel_assignment = r[TR_CHANNELS];
        t.first_sector = load_be32(r + TR_FIRST_SECTOR);
        t.first_sector_again = load_be32(r + TR_FIRST_SECTOR_AGAIN);
        t.last_sector = load_be32(r + TR_LAST_SECTOR);
        out->tracks.push_back(t);
    }
    return true;
}

std::string describe_sapp_offset(size_t off)
{
    using namespace sapp_layout;
    // Offsets in all the blocks are reduced to one block, and only the later ones get a suffix.
    // Offset 16455 is block 2, byte 71; (71 - 16) / 52 gives record 2 and the remainder 3 its
    // track number.
    const size_t block = off / SAPP_BLOCK_SIZE;
    const size_t o = off % SAPP_BLOCK_SIZE;
    std::string where = block ? field(" (block %zu)", block + 1) : "";
    if (within(o, OFF_IDENTIFIER, NAV_IDENTIFIER_SIZE))
        return "identifier" + where;
    if (o < OFF_RECORDS)
        return (o < OFF_VERSION ? "number of tracks" : "fixed value") + where;
    const size_t r = (o - OFF_RECORDS) / TRACK_RECORD_SIZE;
    const size_t at = (o - OFF_RECORDS) % TRACK_RECORD_SIZE;
    const char* name = at < TR_GROUP ? "reserved" : at == TR_GROUP ? "group number" : at == TR_TRACK ? "track number"
                     : at < TR_LENGTH ? "first PTS" : at < TR_LENGTH + 4 ? "PTS length" : at < TR_MARK ? "reserved"
                     : at == TR_MARK ? "first-track mark" : at == TR_QUANTISATION ? "quantisation code"
                     : at == TR_SAMPLING_FREQUENCY ? "sampling frequency code"
                     : at == TR_CHANNELS ? "channel assignment" : at < TR_FIRST_SECTOR ? "reserved"
                     : at < TR_LAST_SECTOR ? "first sector" : "last sector";
    return field("track record %zu", r + 1) + ", " + name + where;
}
