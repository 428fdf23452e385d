// The one place where the program talks to the user. Everything goes to the
// standard error stream, one line per message, with the prefixes the user
// sees: "ERR: ", "WARNING: ", "WARN: ", "INFO: ".
#pragma once

#include <exception>
#include <string>

// Thrown after a fatal "ERR: " line has been printed; the run driver catches
// it and ends with exit status 1. Nothing else is carried: the message is out.
struct RunAborted : std::exception {
    const char* what() const noexcept override { return "run aborted"; }
};

// Plain report text (layout table, totals, final table).
void msg_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "ERR: ..." for an error that does not end the run at once; the run's final
// exit status becomes 1.
void msg_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "ERR: ..." and the end of the run (throws RunAborted).
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void msg_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // "WARNING: " (run driver)
void msg_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));     // "WARN: " (input)
void msg_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));     // "INFO: "

// 0 unless an "ERR: " line has been printed during the run.
int run_exit_status();
void reset_run_status();

// Set to silence every message (the fuzz targets use it).
void set_messages_quiet(bool quiet);
bool messages_quiet();

// A hook the progress display installs: called before any message is
// printed, so that a progress line can be erased first.
void set_message_hook(void (*hook)());

// The messages of a thread that works ahead of the order they belong in:
// while a capture is set, the calling thread's messages go into it as they
// would be printed, and are printed when it is replayed.
struct MessageCapture {
    std::string text;
    bool error = false;  // it holds an "ERR: " line
};
void set_message_capture(MessageCapture* capture);  // nullptr: print again
void replay_messages(MessageCapture* capture);      // prints and empties it
