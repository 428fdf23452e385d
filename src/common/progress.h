// One progress line for a pass of the run ("audio zone", "video zone:
// converting", "mastering"), redrawn in place on a terminal: the pass, the group and
// track being written, bytes done of the total, percent, MB/s, the time this
// pass has left and, when passes follow it, the whole run's. Nothing of it is printed when standard
// error is not a terminal, and it is erased before any other message.
#pragma once

#include <cstdint>

// Starts the display of the pass `pass` for `total` audio bytes (when
// standard error is a terminal, or when `force` is set). `later` is the
// audio bytes of the passes after it, taken at this pass's rate for the
// run's estimate (0: the run ends with this pass).
void progress_begin(int64_t total, const char* pass = "audio zone", int64_t later = 0, bool force = false);
// `done` more bytes of group g, track t (both 1-based) have been written;
// with group 0 the line names no group or track (the mastering of an
// image).
// Cheap to call often: the line is redrawn at most a few times a second.
void progress_advance(int group, int track, int64_t done);
// Erases the line and ends the display.
void progress_end();
// True while a progress line is on the screen (safe to ask from any thread).
bool progress_line_shown();
