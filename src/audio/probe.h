// Recognising input files and filling a track's format, length and derived
// quantities: WAV (RIFF/WAVE and RF64), FLAC, and headerless 16-bit stereo
// PCM at 44100 Hz as the fallback.
#pragma once

#include "cli/track_table.h"

// 0 accepted; 1 not a WAV file; 2 a WAV file that cannot be authored
// (the run ends with a message before that is returned: see probe_track).
int probe_wav(TrackInfo* track);
// 0 accepted; 1 otherwise.
int probe_flac(TrackInfo* track);
// 0 accepted; 1 the file does not exist.
int probe_raw(TrackInfo* track);

// Derives sampleunitsize, bytesperframe, bytespersecond, numsamples (from
// numbytes) and ptslength; pads odd 24-bit stereo tracks by one frame.
void compute_track_params(TrackInfo* track);

// The whole probing sequence for one track: WAV, then FLAC (with
// flac_error_messages lowered around it), then raw. Returns when the track
// is accepted; otherwise prints an "ERR: " line and ends the run.
void probe_track(TrackInfo* track);
