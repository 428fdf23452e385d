// A group's audio as one DVD-Video LPCM stream: each run of same-format
// tracks converted as one piece (so that the joins stay gapless), resampled
// with libsoxr at its very-high-quality setting where the rate changes,
// widened to the group's depth, mono made two equal channels, and stored in
// DVD-Video byte order (16 bits: big-endian samples; 24 bits: per pair of
// sample frames the upper 16 bits of every sample, then their low bytes),
// the form mplex copies into the program stream as it is.
#pragma once

#include <cstdint>
#include <string>

#include "common/track_table.h"
#include "video/video_format.h"

// Writes the stream to the descriptor `fd` (a pipe into the multiplexer):
// the sum of the runs' round(frames x out / in) sample frames, then
// silence up to a whole LPCM audio frame (1/600 s). Returns false when the
// pipe's reader went away before the end. The samples are read back from the group's audio
// objects in `audio_ts_dir`, as this run wrote them, so that both zones
// hold the same audio; the tracks' lengths come from the track table. Ends
// the run with an "ERR: " line when they cannot be read or the pipe cannot
// be written.
bool write_video_lpcm(int fd, const std::string& audio_ts_dir, int group, TrackInfo* tracks, int ntracks,
                      const VideoAudioFormat& format);

// Samples (values at the format's depth, interleaved) in DVD-Video byte
// order, whole frames; at 24 bits an even number of frames. Appends to `out`.
void pack_dvd_video_lpcm(const int32_t* samples, int64_t frames, const VideoAudioFormat& format,
                         std::string* out);
