// One progress line for the audio object phase, redrawn in place on a
// terminal: bytes done of the total, percent, MB/s and time left, with the
// group and track being written. Nothing of it is printed when standard
// error is not a terminal, and it is erased before any other message.
#pragma once

#include <cstdint>

// Starts the display for `total` audio bytes (when standard error is a
// terminal, or when `force` is set).
void progress_begin(int64_t total, bool force = false);
// `done` more bytes of group g, track t (both 1-based) have been written.
// Cheap to call often: the line is redrawn at most a few times a second.
void progress_advance(int group, int track, int64_t done);
// Erases the line and ends the display.
void progress_end();
// True while a progress line is on the screen (safe to ask from any thread).
bool progress_line_shown();
