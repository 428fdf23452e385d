// A small DVD-Video reader for the tests, through libdvdread: the titles of
// a VIDEO_TS directory or disc image, their chapters and cells, the audio
// attributes of each title set, and the LPCM audio of the title cells
// decoded from the packs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DvdCell {
    uint32_t first_sector = 0, last_sector = 0;
    int64_t frames = 0;  // playback time as video frames (BCD time at 30 or 25 frames per second)
};

struct DvdTitle {
    int title_set = 0;
    int chapters = 0;
    int frame_rate = 0;  // 30 (NTSC) or 25 (PAL), from the cell times
    int width = 0, height = 0;
    int audio_streams = 0;
    int audio_format = -1;       // 4: LPCM
    int audio_rate = 0;          // Hz
    int audio_bits = 0;          // 16, 20, 24
    int audio_channels = 0;
    std::vector<DvdCell> cells;  // one per chapter here
    int64_t pgc_frames = 0;
    // Every LPCM packet's payload of the title's cells, decoded: interleaved
    // samples at the stream's depth.
    std::vector<int32_t> samples;
    // The header fields of the LPCM packets, when they disagree: a text.
    std::string lpcm_fault;
};

// Empty on success, else what failed.
std::string read_dvd_video(const std::string& path, std::vector<DvdTitle>* titles);

// What a viewer does once the disc is playing: a title search, a chapter
// search, the Title or Menu key of the remote, or "next" (in a title's last
// chapter: the next title).
struct DvdNavAction {
    enum Kind { NONE, TITLE_PLAY, PART_PLAY, TITLE_MENU, ROOT_MENU, NEXT } kind = NONE;
    int title = 0, part = 0;  // the target of TITLE_PLAY and PART_PLAY
    int at_title = 1;         // done on entering this title
    int at_part = 0;          // and this chapter of it (0: its first cell)
};

// Plays the disc through libdvdnav from its first play, skipping stills
// and waits, as a player without input would, until it stops (or after
// `max_blocks` blocks). `visited` gets (title, chapter) at every cell change;
// with an action, it holds only what played after it.
// Empty on success, else what failed.
std::string play_dvd_navigation(const std::string& path, std::vector<std::pair<int, int>>* visited,
                                bool* stopped, int max_blocks = 200000, DvdNavAction action = {});
