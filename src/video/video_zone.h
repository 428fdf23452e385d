// The video zone: the same album in VIDEO_TS as DVD-Video, one title set
// per group, for the players that read only DVD-Video. quorvel writes the
// audio (DVD-Video LPCM) and the still video's GOPs itself and has ffmpeg
// (title cards), mplex (the program stream with navigation packs) and
// dvdauthor (the navigation files) make the rest, in a private temporary
// directory.
#pragma once

#include <cstdint>

#include "common/track_table.h"
#include "video/card_picture.h"

// Before any directory is made: the cover there, the programs on PATH.
// Does nothing without --video-zone.
void check_video_options(const RunValues* run);

// Once VIDEO_TS is the run's: it holds nothing but an earlier video zone
// (which the run replaces). Ends the run with an "ERR: " line otherwise.
void check_video_ts(const RunValues* run);

// Before anything is written, once VIDEO_TS is the run's: the cards'
// pictures decoded and scaled into `pictures` (in a work directory in the
// output directory); a --cover that can not be used ends the run. Does
// nothing without --video-zone.
void check_card_pictures(const TrackTable* table, const RunValues* run, CardPictures* pictures);

// After the audio zone: builds the video zone from the audio objects this
// run wrote, in a work directory in the output directory, and hands its
// files to the run's set (VIDEO_TS). Does nothing without --video-zone.
void write_video_zone(TrackTable* table, const RunValues* run, const CardPictures* pictures);

struct VideoZoneSize {
    int64_t bytes = 0;       // the zone on the disc
    int64_t work_bytes = 0;  // what its work files take at most, beside it
};

// The video zone's size, estimated from the groups' formats and lengths
// (audio at the chosen format plus the pack overhead, still video and
// navigation).
VideoZoneSize estimate_video_zone(const TrackTable* table);

// The video zone's work for the run's estimate, in bytes of the audio zone
// (whose pass the estimate's rate is taken from): per audio byte, reading
// it back, converting and multiplexing it costs about ten times what the
// audio zone pays, and 25 times where it is resampled (libsoxr at its very
// high quality), as measured with bench/video-zone.
int64_t video_zone_progress_bytes(const TrackTable* table);
