/*
 * Turns 2048-byte packs back into their fields and walks the packs of a group file by file. For
 * the pack, system and PES headers, parsing decodes the variable fields, has the writer's own
 * functions rebuild the header from them, and compares the two byte by byte, so a change to the
 * writer changes what is accepted here. The sub-header and padding are checked field by field.
 * restore_pack_audio depends on the audio_offset and audio_bytes that a successful parse_pack
 * filled in.
 */
#include "aob/aob_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "aob/aob_files.h"
#include "aob/audio_pack.h"
#include "aob/mlp_files.h"
#include "aob/ps_headers.h"
#include "aob/sample_order.h"
#include "common/bytes.h"
#include "common/constants.h"

namespace {

std::string hex_bytes(const uint8_t* p, size_t n)
{
    std::string s;
    // Holds a space, two hex digits and the terminating NUL; the first byte gets no space, giving
    // "00 01 BA".
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// Compares `found` with the bytes the writer produces for the same fields;
// names the first byte that differs.
bool same_as_written(const uint8_t* found, const uint8_t* expected, size_t n, size_t base, const char* structure,
                     ReadFault* fault)
{
    for (size_t i = 0; i < n; ++i) {
        if (found[i] != expected[i]) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s byte %zu is 0x%02X, expected 0x%02X", structure, i, found[i],
                          expected[i]);
            // `i` counts from the start of the structure; adding `base` makes the reported
            // position relative to the pack.
            return read_fault(fault, base + i, buf);
        }
    }
    return true;
}

// `count` bits of `byte` from bit `low` upward.
uint64_t bits(uint8_t byte, unsigned low, unsigned count)
{
    // Widened to 64 bits first, so that callers can shift the result left by 30 without losing
    // bits. Example: bits(0x6C, 3, 3) is 13 & 7 = 5.
    return (uint64_t{byte} >> low) & ((uint64_t{1} << count) - 1);
}

}  // namespace

// Mask 0xC4 tests the 01 prefix and the first marker together. `scr` is written only when every
// check has passed.
bool decode_scr(const uint8_t* f, uint64_t* scr)
{
    // '01' base[32..30] marker base[29..28] | base[27..20] |
    // base[19..15] marker base[14..13] | base[12..5] |
    // base[4..0] marker ext[8..7] | ext[6..0] marker
    if ((f[0] & 0xC4) != 0x44 || (f[2] & 0x04) == 0 || (f[4] & 0x04) == 0 || (f[5] & 0x01) == 0)
        return false;
    // Example: 44 00 04 04 94 AB gives base (4 << 5) | 18 = 146 and ext 0xAB >> 1 = 85, so the SCR
    // is 146 * 300 + 85 = 43885.
    uint64_t base = (bits(f[0], 3, 3) << 30) | (bits(f[0], 0, 2) << 28) | (bits(f[1], 0, 8) << 20) |
                    (bits(f[2], 3, 5) << 15) | (bits(f[2], 0, 2) << 13) | (bits(f[3], 0, 8) << 5) | bits(f[4], 3, 5);
    uint64_t ext = (bits(f[4], 0, 2) << 7) | bits(f[5], 1, 7);
    // ext is the remainder of a division by 300. A larger value would give one time two encodings:
    // base 0 with ext 300 equals base 1 with ext 0.
    if (ext >= 300)
        return false;
    *scr = base * 300 + ext;
    return true;
}

bool decode_pts(const uint8_t* f, int64_t* pts)
{
    // '0010' pts[32..30] marker | pts[29..22] | pts[21..15] marker |
    // pts[14..7] | pts[6..0] marker
    if ((f[0] & 0xF1) != 0x21 || (f[2] & 0x01) == 0 || (f[4] & 0x01) == 0)
        return false;
    // The pieces are 3 + 8 + 7 + 8 + 7 = 33 bits, so the signed result is never negative. Example:
    // 21 00 05 BF 21 gives 2 * 32768 + 191 * 128 + 16 = 90000.
    uint64_t v = (bits(f[0], 1, 3) << 30) | (bits(f[1], 0, 8) << 22) | (bits(f[2], 1, 7) << 15) |
                 (bits(f[3], 0, 8) << 7) | bits(f[4], 1, 7);
    *pts = static_cast<int64_t>(v);
    return true;
}

namespace {

// The padding packet up to the end of the pack (2.5.3.4: padding stream).
bool check_padding(const uint8_t* pack, size_t pes_end, size_t end_of_pack, PackFields* out, ReadFault* fault)
{
    // The caller has already made sure that pes_end is not past the end of the pack; otherwise
    // this unsigned difference would wrap.
    const size_t rest = end_of_pack - pes_end;
    if (rest == 0)
        return true;
    // The writer puts a gap this small into the pack header as stuffing, so it never appears
    // behind the PES packet.
    if (rest < MIN_PADDING_PACKET)
        return read_fault(fault, pes_end,
                          std::to_string(rest) + " bytes after the PES packet, too few for a padding packet");
    const uint8_t* pad = pack + pes_end;
    if (!has_start_code(pad, STREAM_ID_PADDING))
        return read_fault(fault, pes_end,
                          "packet start code is " + hex_bytes(pad, START_CODE_SIZE) +
                          ", expected 00 00 01 BE (padding)");
    // The length field leaves out the packet's own first 6 bytes: with 106 bytes left in the pack
    // it must say 100.
    const size_t padding_length = load_be16(pad + PES_PACKET_LENGTH);
    if (padding_length != rest - MIN_PADDING_PACKET)
        return read_fault(fault, pes_end + PES_PACKET_LENGTH,
                          "padding length " + std::to_string(padding_length) + ", expected " +
                          std::to_string(rest - MIN_PADDING_PACKET));
    for (size_t i = MIN_PADDING_PACKET; i < rest; ++i)
        if (pad[i] != STUFFING_BYTE)
            return read_fault(fault, pes_end + i, "padding byte is " + hex_bytes(pad + i, 1) + ", expected FF");
    out->padding_bytes = rest;
    return true;
}

}  // namespace

// `pos` moves over one structure after the other, and each check makes the next read meaningful,
// so the order matters. Fields are stored as they are found: after a fault, `out` holds those read
// up to that point.
bool parse_pack(const uint8_t* pack, PackFields* out, ReadFault* fault)
{
    *out = PackFields{};
    const size_t end_of_pack = SECTOR_SIZE;
    // Large enough for each rebuilt header: 14 + 7 bytes for a fully stuffed pack header, 18 for
    // the system header, 17 for a PES header with its extension.
    uint8_t expected[32];

    // Pack header (ISO/IEC 13818-1, 2.5.3.3).
    if (!has_start_code(pack, STREAM_ID_PACK))
        return read_fault(fault, 0,
                          "pack start code is " + hex_bytes(pack, START_CODE_SIZE) + ", expected 00 00 01 BA");
    if (!decode_scr(pack + PACK_SCR, &out->scr))
        return read_fault(fault, PACK_SCR, "SCR field " + hex_bytes(pack + PACK_SCR, 6) + " has a wrong marker bit");
    // The bits masked off here are not ignored: the comparison below covers the whole byte.
    out->stuffing = pack[PACK_STUFFING_LENGTH] & MAX_PACK_STUFFING;
    size_t header = write_pack_header(expected, out->scr, out->stuffing);
    if (!same_as_written(pack, expected, header, 0, "pack header", fault))
        return false;
    // Stuffing shifts everything behind it, so later positions are counted from here and not from
    // fixed offsets.
    size_t pos = header;

    // System header, in a stream's first pack (2.5.3.5).
    if (has_start_code(pack + pos, STREAM_ID_SYSTEM_HEADER)) {
        // The system header has no variable fields, so nothing needs decoding before the
        // comparison.
        size_t n = write_system_header(expected);
        if (!same_as_written(pack + pos, expected, n, pos, "system header", fault))
            return false;
        out->system_header = true;
        pos += n;
    }

    // PES packet of private stream 1 (2.4.3.6).
    if (!has_start_code(pack + pos, STREAM_ID_PRIVATE_1))
        return read_fault(fault, pos,
                          "packet start code is " + hex_bytes(pack + pos, START_CODE_SIZE) +
                          ", expected 00 00 01 BD (private stream 1)");
    out->pes_length = load_be16(pack + pos + PES_PACKET_LENGTH);
    // In an ordinary pack this is 14 + 6 + 2028 = 2048, exactly the end of the pack.
    const size_t pes_end = pos + PES_LENGTH_END + out->pes_length;
    if (pes_end > end_of_pack) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "PES packet length %u runs %zu bytes past the end of the pack",
                      unsigned{out->pes_length}, pes_end - end_of_pack);
        return read_fault(fault, pos + PES_PACKET_LENGTH, buf);
    }
    const uint8_t flags = pack[pos + PES_FLAGS];
    if ((flags & PES_PTS_DTS_MASK) != PES_PTS_ONLY)
        return read_fault(fault, pos + PES_FLAGS, "PES header has no PTS (flags " + hex_bytes(&flags, 1) + ")");
    out->pes_extension = (flags & PES_EXTENSION_FLAG) != 0;
    if (!decode_pts(pack + pos + PES_PTS, &out->pts))
        return read_fault(fault, pos + PES_PTS,
                          "PTS field " + hex_bytes(pack + pos + PES_PTS, 5) + " has a wrong marker bit");
    // The length depends on the extension: 14 bytes without it, 17 with it.
    size_t n = write_pes_header(expected, out->pes_length, out->pes_extension, out->pts);
    // Guarantees that the sub-stream id, counter and length field read below lie inside the PES
    // packet.
    if (pes_end < pos + n + LPCM_LENGTH_END)
        return read_fault(fault, pos + PES_PACKET_LENGTH, "PES packet too short for its headers");
    if (!same_as_written(pack + pos, expected, n, pos, "PES header", fault))
        return false;
    pos += n;

    // DVD-Audio LPCM sub-header.
    const uint8_t* lpcm = pack + pos;
    out->lpcm_offset = pos;
    // The size test keeps the audio_bytes subtraction from wrapping. A shorter packet with this id
    // falls through to the LPCM id check, which rejects it.
    if (lpcm[LPCM_SUBSTREAM] == MLP_SUBSTREAM_ID && pos + LPCM_LENGTH_END + MLP_SUBHEADER_H <= pes_end) {
        out->mlp = true;
        out->counter = lpcm[LPCM_COUNTER];
        out->lpcm_header_length = load_be16(lpcm + LPCM_HEADER_LENGTH);
        out->first_access_unit = load_be16(lpcm + LPCM_FIRST_ACCESS_UNIT);
        if (out->lpcm_header_length != MLP_SUBHEADER_H)
            return read_fault(fault, pos + LPCM_HEADER_LENGTH,
                              "MLP header length " + std::to_string(out->lpcm_header_length) + ", expected 6");
        // With H = 6 these are bytes 6 to 9, behind the access unit pointer.
        for (size_t i = LPCM_FIRST_ACCESS_UNIT + 2; i < LPCM_LENGTH_END + MLP_SUBHEADER_H; ++i)
            if (lpcm[i] != 0)
                return read_fault(fault, pos + i, "MLP header byte " + std::to_string(i) + " is not 00");
        out->audio_offset = pos + LPCM_LENGTH_END + MLP_SUBHEADER_H;
        out->audio_bytes = pes_end - out->audio_offset;
        return check_padding(pack, pes_end, end_of_pack, out, fault);
    }
    if (lpcm[LPCM_SUBSTREAM] != LPCM_SUBSTREAM_ID)
        return read_fault(fault, pos + LPCM_SUBSTREAM,
                          "sub-stream id is " + hex_bytes(lpcm + LPCM_SUBSTREAM, 1) + ", expected A0 (LPCM)");
    out->counter = lpcm[LPCM_COUNTER];
    if (out->counter > MAX_CONTINUITY_COUNTER)
        return read_fault(fault, pos + LPCM_COUNTER,
                          "continuity counter " + std::to_string(out->counter) + " is above 31");
    out->lpcm_header_length = load_be16(lpcm + LPCM_HEADER_LENGTH);
    const size_t lpcm_size = LPCM_LENGTH_END + static_cast<size_t>(out->lpcm_header_length);
    // The lower limit covers the fixed part of the sub-header, up to byte 11; the upper one keeps
    // audio_offset from passing pes_end.
    if (out->lpcm_header_length < LPCM_FIXED_BYTES || pos + lpcm_size > pes_end)
        return read_fault(fault, pos + LPCM_HEADER_LENGTH,
                          "LPCM header length " + std::to_string(out->lpcm_header_length) + " does not fit the packet");
    out->first_access_unit = load_be16(lpcm + LPCM_FIRST_ACCESS_UNIT);
    out->group_byte = lpcm[LPCM_GROUPS];
    if (out->group_byte != 0x10 && out->group_byte != 0x00)
        return read_fault(fault, pos + LPCM_GROUPS,
                          "LPCM header byte 6 is " + hex_bytes(lpcm + LPCM_GROUPS, 1) + ", expected 10 or 00");
    out->quantisation = lpcm[LPCM_QUANTISATION];
    out->sampling_frequency = lpcm[LPCM_SAMPLING_FREQUENCY];
    out->channel_assignment = lpcm[LPCM_CHANNELS];
    // The writer fills these bytes from the same table, so both sides change together.
    for (const LpcmFixedByte& f : LPCM_FIXED)
        if (lpcm[f.at] != f.value)
            return read_fault(fault, pos + f.at,
                              "LPCM header byte " + std::to_string(f.at) + " is " + hex_bytes(lpcm + f.at, 1) +
                              ", expected " + hex_bytes(&f.value, 1));
    // A last pack with H = 10 has 14 sub-header bytes, so bytes 12 and 13 are filler; with H = 8
    // there are none.
    for (size_t i = LPCM_FILLER; i < lpcm_size; ++i)
        if (lpcm[i] != 0)
            return read_fault(fault, pos + i, "LPCM header filler byte " + std::to_string(i) + " is not 00");
    // Example: an ordinary 16-bit pack has its sub-header at 28 and H = 16, so audio starts at 28
    // + 20 = 48 and takes 2000 bytes.
    out->audio_offset = pos + lpcm_size;
    out->audio_bytes = pes_end - out->audio_offset;

    return check_padding(pack, pes_end, end_of_pack, out, fault);
}

void restore_pack_audio(uint8_t* pack, const PackFields& fields, const AudioFormat& format)
{
    const size_t unit = static_cast<size_t>(sample_unit_bytes(format));
    // A zero unit would divide by zero below. In either case the pack is left unchanged.
    if (fields.audio_offset + fields.audio_bytes > SECTOR_SIZE || unit == 0)
        return;
    // Only whole units are reordered: with a 12-byte unit, 2001 bytes are cut to 1992 and the last
    // 9 stay put.
    restore_sample_order(pack + fields.audio_offset, fields.audio_bytes - fields.audio_bytes % unit, format);
}

// Numbers run from 1 and the first gap ends the search: with files 1, 2 and 4 present, only 1 and
// 2 are returned. A missing directory gives an empty list.
std::vector<AobFileInfo> find_aob_files(const std::string& audio_ts_dir, int group)
{
    std::vector<AobFileInfo> files;
    for (int m = 1;; ++m) {
        AobFileInfo f;
        f.name = aob_file_name(group, m);
        f.path = audio_ts_dir + "/" + f.name;
        struct stat st;
        if (stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            break;
        f.size = st.st_size;
        files.push_back(f);
    }
    return files;
}

// The cursor owns `fp`, which is null before the first read and after the last file.
PackCursor::~PackCursor()
{
    if (fp)
        std::fclose(fp);
}

// Also rewinds a cursor already in use. The list is copied, so the caller's may go away; no file
// is opened until the first cursor_read.
void cursor_start(PackCursor* cursor, const std::vector<AobFileInfo>& files)
{
    if (cursor->fp)
        std::fclose(cursor->fp);
    cursor->fp = nullptr;
    cursor->files = files;
    cursor->file_index = 0;
    cursor->offset = 0;
    cursor->pack_number = 0;
}

// One call never mixes packs of two files, so the reported index and offset hold for the whole
// batch. `max` must be at least 1: with 0 every file would look finished.
size_t cursor_read(PackCursor* cursor, uint8_t* packs, size_t max, size_t* file_index, int64_t* file_offset)
{
    while (cursor->file_index < cursor->files.size()) {
        const AobFileInfo& file = cursor->files[cursor->file_index];
        if (!cursor->fp) {
            cursor->fp = std::fopen(file.path.c_str(), "rb");
            if (cursor->fp && file.base != 0 && fseeko(cursor->fp, static_cast<off_t>(file.base), SEEK_SET) != 0) {
                std::fclose(cursor->fp);
                cursor->fp = nullptr;
            }
            cursor->offset = 0;
        }
        // Only the file's own `size` bytes: in an image, other files follow.
        const int64_t left = file.size - cursor->offset;
        // Example: with 5000 bytes left and max 16, two packs are read; the next call finds 904
        // bytes left and moves on to the next file.
        const size_t want = left < SECTOR_SIZE ? 0 : std::min<size_t>(max, static_cast<size_t>(left / SECTOR_SIZE));
        const size_t got = cursor->fp && want > 0 ? std::fread(packs, SECTOR_SIZE, want, cursor->fp) : 0;
        if (got > 0) {
            *file_index = cursor->file_index;
            *file_offset = cursor->offset;
            cursor->offset += static_cast<int64_t>(got) * SECTOR_SIZE;
            // Unlike `offset`, this keeps counting across file boundaries.
            cursor->pack_number += static_cast<int64_t>(got);
            return got;
        }
        // Reached when a file yields no more packs, including one that could not be opened or
        // positioned.
        if (cursor->fp)
            std::fclose(cursor->fp);
        cursor->fp = nullptr;
        ++cursor->file_index;
    }
    return 0;
}
