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

// Where the messages of the calling thread go instead of standard error: a
// worker thread keeps them for the thread that reports in order, and the
// audio object writer's ordering puts them behind the writes before them.
// `accept` gets the prefix (one of the literals above, or null for plain
// text) and the formatted text. With `replayed`, an "ERR: " line sets the
// exit status only when msg_replay emits it again. Null: print (the default).
struct MessageSink {
    void (*accept)(void* context, const char* prefix, std::string text);
    void* context;
    bool replayed;
};
// Returns the sink it replaces.
const MessageSink* set_thread_message_sink(const MessageSink* sink);

// A message taken by a sink, emitted again on this thread as if it were made
// here and now ("ERR: " lines set the exit status).
void msg_replay(const char* prefix, const std::string& text);
// Prints a message at once, past any sink; no exit status (the thread that
// made it has set it).
void msg_print(const char* prefix, const std::string& text);
