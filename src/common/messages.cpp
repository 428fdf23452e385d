/*
 * Formats each message and routes it to one of three ends: nowhere when quiet, the calling
 * thread's sink when it has one, or standard error. The printf-style functions all pass through
 * emit, while msg_replay and msg_print take text that is already formatted. The exit status is
 * shared by all threads, the sink is per thread.
 */
#include "common/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

std::atomic<int> g_exit_status{0};
bool g_quiet = false;
void (*g_hook)() = nullptr;
// Borrowed, not owned: the sink must stay alive until the thread replaces it.
thread_local const MessageSink* t_sink = nullptr;

void print(const char* prefix, const char* text)
{
    if (g_hook)
        g_hook();
    if (prefix)
        std::fputs(prefix, stderr);
    // The text is finished, so fputs is used: a percent sign in it must not be read as a format.
    std::fputs(text, stderr);
}

void emit(const char* prefix, const char* fmt, va_list ap)
{
    if (g_quiet)
        return;
    if (t_sink) {
        va_list copy;
        // Measuring uses up an argument list, so it works on a copy and leaves ap for the real
        // formatting.
        va_copy(copy, ap);
        const int n = std::vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        // The extra byte is the terminating null, which lands on the string's own terminator.
        if (n > 0)
            std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
        t_sink->accept(t_sink->context, prefix, std::move(text));
        return;
    }
    if (g_hook)
        g_hook();
    if (prefix)
        std::fputs(prefix, stderr);
    std::vfprintf(stderr, fmt, ap);
}

constexpr const char* ERROR_PREFIX = "ERR: ";

}  // namespace

#define QUORVEL_EMIT(prefix)       \
    do {                           \
        va_list ap;                \
        va_start(ap, fmt);         \
        emit(prefix, fmt, ap);     \
        va_end(ap);                \
    } while (0)

void msg_text(const char* fmt, ...) { QUORVEL_EMIT(nullptr); }

// A thread whose messages are replayed leaves the exit status to the thread
// that replays them.
void msg_error(const char* fmt, ...)
{
    // Comes before the quiet test in emit, so a silenced error still makes the run fail.
    if (!t_sink || !t_sink->replayed)
        g_exit_status = 1;
    QUORVEL_EMIT(ERROR_PREFIX);
}

void fatal(const char* fmt, ...)
{
    if (!t_sink || !t_sink->replayed)
        g_exit_status = 1;
    QUORVEL_EMIT(ERROR_PREFIX);
    throw RunAborted{};
}

void msg_warning(const char* fmt, ...) { QUORVEL_EMIT("WARNING: "); }
void msg_warn(const char* fmt, ...) { QUORVEL_EMIT("WARN: "); }
void msg_info(const char* fmt, ...) { QUORVEL_EMIT("INFO: "); }

int run_exit_status() { return g_exit_status; }
void reset_run_status() { g_exit_status = 0; }
void set_messages_quiet(bool quiet) { g_quiet = quiet; }
bool messages_quiet() { return g_quiet; }
void set_message_hook(void (*hook)()) { g_hook = hook; }

const MessageSink* set_thread_message_sink(const MessageSink* sink)
{
    // Handing back the old sink lets a caller restore it, so redirections can nest.
    const MessageSink* previous = t_sink;
    t_sink = sink;
    return previous;
}

void msg_replay(const char* prefix, const std::string& text)
{
    // Compares the text of the prefix, so an equal string from elsewhere counts as an error too.
    if (prefix && std::strcmp(prefix, ERROR_PREFIX) == 0)
        g_exit_status = 1;
    if (g_quiet)
        return;
    if (t_sink)
        t_sink->accept(t_sink->context, prefix, text);
    else
        print(prefix, text.c_str());
}

void msg_print(const char* prefix, const std::string& text)
{
    if (!g_quiet)
        print(prefix, text.c_str());
}
