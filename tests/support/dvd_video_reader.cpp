/*
 * Reads a DVD-Video structure back through libdvdread and libdvdnav, so its contents are seen as
 * those libraries see them. read_dvd_video walks the title table, takes attributes and timing from
 * each title set, joins the sectors of the cells into one buffer and has decode_lpcm turn that
 * into samples. play_dvd_navigation instead runs the navigation engine and records the title and
 * part at cell changes. Both return an empty string on success and a message on failure.
 */
#include "dvd_video_reader.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdnav/dvdnav.h>

#include <memory>

namespace {

// One decimal digit per nibble: 0x59 gives 5 * 10 + 9 = 59.
int bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 0x0F);
}

// dvd_time_t: hours, minutes, seconds in BCD; frame_u: the rate in the top
// two bits (3: 30 fps, 1: 25 fps) and the frames in BCD below.
int64_t time_frames(const dvd_time_t& t, int* rate)
{
    *rate = (t.frame_u >> 6) == 3 ? 30 : (t.frame_u >> 6) == 1 ? 25 : 0;
    // With minute 0x01, second 0x02 and frame_u 0xC5, the rate is 30 and the result 62 * 30 + 5 =
    // 1865. Any other rate code leaves *rate at 0, so only the frame digits count.
    return ((int64_t{bcd(t.hour)} * 60 + bcd(t.minute)) * 60 + bcd(t.second)) * *rate + bcd(t.frame_u & 0x3F);
}

struct DvdDeleter {
    void operator()(dvd_reader_t* d) const { DVDClose(d); }
    void operator()(ifo_handle_t* i) const { ifoClose(i); }
    void operator()(dvd_file_t* f) const { DVDCloseFile(f); }
};

// LPCM packets (private stream 1, sub-streams 0xA0-0xA7) of the packs.
void decode_lpcm(const std::vector<uint8_t>& packs, DvdTitle* title)
{
    // Payloads are joined across packs before decoding, so a sample group may begin in one pack
    // and end in the next.
    std::vector<uint8_t> data;
    int header_q = -1, header_f = -1, header_c = -1;
    for (size_t pack = 0; pack + 2048 <= packs.size(); pack += 2048) {
        const uint8_t* p = &packs[pack];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA)
            continue;
        // The pack header is 14 bytes plus the stuffing count in the low three bits of byte 13;
        // packets follow directly.
        size_t pos = 14 + (p[13] & 7);
        while (pos + 6 <= 2048 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) {
            const uint8_t id = p[pos + 3];
            const size_t len = (size_t{p[pos + 4]} << 8) | p[pos + 5];
            const size_t body = pos + 6;
            if (id == 0xBD && body + 3 <= 2048) {
                // Two flag bytes and a length byte precede the optional header fields: a length of
                // 5 puts the payload at body + 8.
                const size_t payload = body + 3 + p[body + 2];
                if (payload + 7 <= body + len && (p[payload] & 0xF8) == 0xA0) {
                    const uint8_t attr = p[payload + 5];
                    // For example, 0x81 gives q = 2 (24 bits), f = 0 (48 kHz) and c = 2 channels.
                    const int q = attr >> 6, f = (attr >> 4) & 3, c = (attr & 7) + 1;
                    // The first LPCM header becomes the reference for the later ones; -1 means
                    // none has been seen.
                    if (header_q < 0) {
                        header_q = q;
                        header_f = f;
                        header_c = c;
                    } else if (q != header_q || f != header_f || c != header_c) {
                        title->lpcm_fault = "LPCM header fields change at pack " + std::to_string(pack / 2048);
                    }
                    // The 7 bytes skipped are the sub-stream id and the LPCM header, which must
                    // not reach the samples.
                    data.insert(data.end(), p + payload + 7, p + body + len);
                }
            }
            pos = body + len;
        }
    }
    // Without LPCM packets, samples stays empty and no fault is set.
    if (header_q < 0)
        return;
    const int bits = header_q == 0 ? 16 : header_q == 1 ? 20 : 24;
    const int ch = header_c;
    if (bits != title->audio_bits || ch != title->audio_channels ||
        (header_f == 0 ? 48000 : 96000) != title->audio_rate)
        title->lpcm_fault = "the LPCM headers do not match the title set's audio attributes";
    if (bits == 16) {
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            title->samples.push_back(static_cast<int16_t>((data[i] << 8) | data[i + 1]));
    } else if (bits == 24) {
        // Per two sample frames: the upper 16 bits of all samples, then the
        // low bytes.
        const size_t unit = static_cast<size_t>(6 * ch);
        // A stereo unit is 12 bytes: 8 with the upper halves of four samples, then their 4 low
        // bytes. An incomplete unit at the end is dropped.
        for (size_t u = 0; u + unit <= data.size(); u += unit)
            for (int k = 0; k < 2 * ch; ++k) {
                const uint32_t v = (uint32_t{data[u + 2 * k]} << 24) | (uint32_t{data[u + 2 * k + 1]} << 16) |
                                   (uint32_t{data[u + 4 * ch + k]} << 8);
                // The value sits in the top 24 bits so that the shift back extends the sign: FF FF
                // FE becomes -2.
                title->samples.push_back(static_cast<int32_t>(v) >> 8);
            }
    }
}

}  // namespace

// Titles are appended one by one as they complete, so after an error `titles` still holds those
// read before it.
std::string read_dvd_video(const std::string& path, std::vector<DvdTitle>* titles)
{
    // Declared first, hence closed last, after the IFO and VOB handles opened from it.
    std::unique_ptr<dvd_reader_t, DvdDeleter> dvd(DVDOpen(path.c_str()));
    if (!dvd)
        return "libdvdread can not open " + path;
    std::unique_ptr<ifo_handle_t, DvdDeleter> vmg(ifoOpen(dvd.get(), 0));
    if (!vmg || !vmg->tt_srpt)
        return "no VIDEO_TS.IFO with a title table";
    for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
        const title_info_t& info = vmg->tt_srpt->title[i];
        DvdTitle t;
        t.title_set = info.title_set_nr;
        t.chapters = info.nr_of_ptts;
        std::unique_ptr<ifo_handle_t, DvdDeleter> vts(ifoOpen(dvd.get(), info.title_set_nr));
        if (!vts || !vts->vtsi_mat || !vts->vts_pgcit)
            return "title set " + std::to_string(info.title_set_nr) + " can not be read";
        const vtsi_mat_t& mat = *vts->vtsi_mat;
        const video_attr_t& va = mat.vts_video_attr;
        t.height = va.video_format == 0 ? 480 : 576;
        // 0 stands for any picture size other than the full 720.
        t.width = va.picture_size == 0 ? 720 : 0;
        t.audio_streams = mat.nr_of_vts_audio_streams;
        const audio_attr_t& a = mat.vts_audio_attr[0];
        t.audio_format = a.audio_format;
        t.audio_rate = a.sample_frequency == 0 ? 48000 : 96000;
        t.audio_bits = a.quantization == 0 ? 16 : a.quantization == 1 ? 20 : 24;
        t.audio_channels = a.channels + 1;
        // Only the first program chain of the title set is read.
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        t.pgc_frames = time_frames(pgc->playback_time, &t.frame_rate);
        std::unique_ptr<dvd_file_t, DvdDeleter> vob(DVDOpenFile(dvd.get(), info.title_set_nr, DVD_READ_TITLE_VOBS));
        if (!vob)
            return "the title VOBs of title set " + std::to_string(info.title_set_nr) + " can not be opened";
        std::vector<uint8_t> packs;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            const cell_playback_t& cp = pgc->cell_playback[c];
            DvdCell cell;
            int rate = 0;
            cell.first_sector = cp.first_sector;
            cell.last_sector = cp.last_sector;
            cell.frames = time_frames(cp.playback_time, &rate);
            t.cells.push_back(cell);
            // Both sector numbers are inclusive: 100 to 109 is 10 blocks, or 20480 bytes.
            const size_t n = cp.last_sector - cp.first_sector + 1;
            const size_t at = packs.size();
            packs.resize(at + n * 2048);
            // A short read counts as a failure too, since the buffer would keep zeros in place of
            // the missing sectors.
            if (DVDReadBlocks(vob.get(), static_cast<int>(cp.first_sector), n, &packs[at]) != static_cast<ssize_t>(n))
                return "the sectors of cell " + std::to_string(c + 1) + " can not be read";
        }
        decode_lpcm(packs, &t);
        titles->push_back(std::move(t));
    }
    return "";
}

// Carries out `action` at most once, on reaching its title and part. Running out of max_blocks is
// not an error: the result is still empty, and *stopped stays false.
std::string play_dvd_navigation(const std::string& path, std::vector<std::pair<int, int>>* visited, bool* stopped,
                                int max_blocks, DvdNavAction action)
{
    dvdnav_t* raw = nullptr;
    if (dvdnav_open(&raw, path.c_str()) != DVDNAV_STATUS_OK)
        return "libdvdnav can not open " + path;
    std::unique_ptr<dvdnav_t, int (*)(dvdnav_t*)> nav(raw, [](dvdnav_t* n) { return static_cast<int>(dvdnav_close(n)); });
    *stopped = false;
    std::vector<uint8_t> block(DVD_VIDEO_LB_LEN);
    for (int i = 0; i < max_blocks && !*stopped; ++i) {
        int32_t event = 0, len = 0;
        if (dvdnav_get_next_block(nav.get(), block.data(), &event, &len) != DVDNAV_STATUS_OK)
            return std::string("libdvdnav: ") + dvdnav_err_to_string(nav.get());
        switch (event) {
        case DVDNAV_CELL_CHANGE: {
            int32_t title = 0, part = 0;
            if (dvdnav_current_title_info(nav.get(), &title, &part) != DVDNAV_STATUS_OK || title <= 0)
                break;
            // at_part 0 matches any part of the title.
            if (action.kind != DvdNavAction::NONE && title == action.at_title &&
                (action.at_part == 0 || part == action.at_part)) {
                dvdnav_status_t done = DVDNAV_STATUS_OK;
                switch (action.kind) {
                case DvdNavAction::TITLE_PLAY: done = dvdnav_title_play(nav.get(), action.title); break;
                case DvdNavAction::PART_PLAY: done = dvdnav_part_play(nav.get(), action.title, action.part); break;
                case DvdNavAction::TITLE_MENU: done = dvdnav_menu_call(nav.get(), DVD_MENU_Title); break;
                case DvdNavAction::ROOT_MENU: done = dvdnav_menu_call(nav.get(), DVD_MENU_Root); break;
                case DvdNavAction::NEXT: done = dvdnav_next_pg_search(nav.get()); break;
                case DvdNavAction::NONE: break;
                }
                if (done != DVDNAV_STATUS_OK)
                    return std::string("libdvdnav: ") + dvdnav_err_to_string(nav.get());
                // Disarms the local copy of the action; otherwise a jump leading back to the same
                // title and part would trigger it again.
                action.kind = DvdNavAction::NONE;
                // From here the list holds only what is reached after the action.
                visited->clear();
                break;
            }
            visited->push_back({title, part});
            break;
        }
        // Still and wait events must be skipped explicitly, or the engine would keep returning
        // them and use up max_blocks.
        case DVDNAV_STILL_FRAME:
            dvdnav_still_skip(nav.get());
            break;
        case DVDNAV_WAIT:
            dvdnav_wait_skip(nav.get());
            break;
        case DVDNAV_STOP:
            *stopped = true;
            break;
        default:
            break;
        }
    }
    return "";
}
