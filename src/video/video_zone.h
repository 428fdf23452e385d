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

// Before anything is written: the options are usable, VIDEO_TS holds
// nothing but an earlier video zone, the programs are there and both zones
// fit a dual-layer disc, and the cards' pictures are decoded and scaled into
// `pictures`. Ends the run with an "ERR: " line otherwise. Does nothing
// without --video-zone.
// `audio_zone_bytes` is the size of the audio zone this run writes.
void check_video_zone(const TrackTable* table, const RunValues* run, int64_t audio_zone_bytes,
                      CardPictures* pictures);

// After the audio zone: builds VIDEO_TS (replacing an earlier video zone).
// Does nothing without --video-zone.
void write_video_zone(TrackTable* table, const RunValues* run, const CardPictures* pictures);

// The names an earlier video zone leaves in VIDEO_TS: VIDEO_TS.IFO/BUP/VOB
// and VTS_nn_m.IFO/BUP/VOB.
bool is_video_zone_file(const char* name);

// Bytes the video zone will take on the disc, estimated from the groups'
// formats and lengths (audio at the chosen format plus the pack overhead,
// still video and navigation).
uint64_t estimate_video_zone_bytes(const TrackTable* table);
