// Recognising input files and filling a track's format, length and derived
// quantities: WAV (RIFF/WAVE and RF64), FLAC, and headerless 16-bit stereo
// PCM at 44100 Hz as the fallback.
#pragma once

#include <string>

#include "common/track_table.h"

// Every probe fills the track's format and length fields and returns 0 when
// it accepts the file. A file that announces its kind but cannot be authored
// (a format other than 16/24-bit mono/stereo PCM, a sample rate DVD-Audio does
// not know, no audio, damaged headers) ends the run with an "ERR: " line
// naming the file and the reason.
//
// 1: not a RIFF/RF64 file. WAV data is found by walking the RIFF chunks.
int probe_wav(TrackInfo* track);
// The same, but 2 (the reason in `deferred`) for a WAV file whose samples are
// not 16- or 24-bit integer PCM, which libavcodec may still read.
int probe_wav(TrackInfo* track, std::string* deferred);
// 1: not a FLAC file. A stream of unknown length is measured by decoding it.
int probe_flac(TrackInfo* track);
// The same, but 2 (the reason in `deferred`) for a bit depth other than 16
// or 24, which libavcodec reads exactly where it fits in 24 bits.
int probe_flac(TrackInfo* track, std::string* deferred);
// 1: the file cannot be opened or is not a regular file.
int probe_raw(TrackInfo* track);
// 1: libavformat does not recognise the file's content as audio. A lossy
// codec, or samples DVD-Audio cannot hold, end the run naming them.
int probe_av(TrackInfo* track);

// Derives sampleunitsize, bytesperframe, bytespersecond, numsamples (from
// numbytes) and ptslength; pads odd 24-bit stereo tracks by one frame.
void compute_track_params(TrackInfo* track);

// With --mlp, after probing: a group is written either wholly as MLP or
// wholly as LPCM. A group where a track stays LPCM (a layout MLP cannot
// code) is written as LPCM when LPCM holds every track; otherwise the
// tracks it cannot hold are refused with an "ERR: " line each.
void settle_group_coding(TrackTable* table);

// The whole probing sequence for one track: WAV, then FLAC (with
// flac_error_messages lowered around it), then raw for files whose first
// bytes announce no other format. Returns when the track is accepted;
// otherwise prints an "ERR: " line and ends the run.
void probe_track(TrackInfo* track);
