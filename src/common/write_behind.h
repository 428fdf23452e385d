// Writing output files on a thread of their own, in the order asked, from a
// small ring of buffers: the caller fills one buffer while the last is being
// written. While it runs, the messages of the thread that started it go
// through the same queue, so each is printed after the writes asked for
// before it; once a write fails, its "ERR: " line is the last thing printed
// and nothing queued after it is done, as when the caller writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/output_file.h"

struct WriteBehind;
struct WriteBehindDeleter {
    void operator()(WriteBehind* w) const;  // finishes what is queued
};
using WriteBehindPtr = std::unique_ptr<WriteBehind, WriteBehindDeleter>;

WriteBehindPtr write_behind_start(int buffers, size_t buffersize);

// A buffer to fill for the next write (waits until one is free). Ends the
// run (RunAborted, the message already out) once a write has failed.
uint8_t* write_behind_buffer(WriteBehind* w);
// As output_open, output_write and output_close, done in order on the
// writing thread; the buffer of a write comes from write_behind_buffer and
// goes back to the ring once written. After each write, the progress line
// advances by `audio` bytes of group g, track t.
void write_behind_open(WriteBehind* w, OutputFile* file, const std::string& path);
void write_behind_write(WriteBehind* w, OutputFile* file, uint8_t* buffer, size_t size, int group, int track,
                        int64_t audio);
void write_behind_close(WriteBehind* w, OutputFile* file);
// Waits until everything queued is done; false when a write failed.
bool write_behind_wait(WriteBehind* w);
