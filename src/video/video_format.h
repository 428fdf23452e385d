// The DVD-Video LPCM format a group is brought to, and where its tracks
// begin in the converted audio and in the still video.
//
// DVD-Video LPCM is 48 or 96 kHz at 16, 20 or 24 bits, at most 6.144 Mbit/s
// per stream. A group takes the highest DVD-Video rate and the highest depth
// among its tracks (44.1 kHz becomes 48 kHz; 88.2, 176.4 and 192 kHz become
// 96 kHz; 16 bits widen exactly to 24), mono becomes two equal channels, and
// a group of 3 to 6 channels gives up depth (24, 20, 16 bits) and then rate
// (96, 48 kHz) until it fits the bit rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_table.h"

constexpr int64_t DVD_VIDEO_MAX_LPCM_BITRATE = 6144000;

struct VideoAudioFormat {
    int32_t samplerate;     // 48000 or 96000
    int32_t bitspersample;  // 16, 20 or 24
    int32_t channels;       // 2 to 6
};

// The TV system of the still video.
struct TvSystem {
    const char* name;  // "ntsc" or "pal"
    int32_t width, height;
    int32_t fps_num, fps_den;  // 30000/1001 or 25/1
    int32_t timecode_fps;      // 30 or 25: the counting base of GOP time codes and cell times
    int32_t gop_frames;        // pictures per GOP of the still video
};

const TvSystem* tv_system(const char* name);  // null for an unknown name

// The group's format; each lossy step it takes (resampling, mono to two
// channels, fewer bits) is described in `lossy`, one text per step. Ends the
// run with an "ERR: " line for a group that mixes 3 to 6 channels with other
// channel counts.
VideoAudioFormat choose_video_format(int group, const TrackInfo* tracks, int ntracks, std::vector<std::string>* lossy);

// The DVD-Video rate for an input rate: 48000 for 44.1/48 kHz, else 96000.
int32_t dvd_video_rate(int32_t samplerate);

// Sample frames the track's file holds (without the padding frame the audio
// zone may add).
int64_t track_frames(const TrackInfo* track);

// round(frames x out_rate / in_rate).
int64_t resampled_frames(int64_t frames, int32_t in_rate, int32_t out_rate);

// Where each track begins in the converted audio, in output sample frames,
// and (entry ntracks) the total. Each run of same-format tracks is converted
// as one piece, so a start is round(frames before it in its run x out / in)
// after the start of its run.
std::vector<int64_t> audio_track_starts(const TrackInfo* tracks, int ntracks, int32_t out_rate);

// The video frame nearest to an audio position (output sample frames).
int64_t video_frame_at(int64_t audio_frames, int32_t out_rate, const TvSystem* tv);

// Which tracks start a chapter of their own, from the video frame at each
// track's start and (entry ntracks) at the group's end: a track that covers
// no frame joins the chapter before it (the one after it, for a first
// track); when no track covers a frame, the first one holds the group's
// single chapter.
std::vector<bool> tracks_with_chapters(const std::vector<int64_t>& frame_starts);
