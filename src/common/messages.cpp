#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

int g_exit_status = 0;
bool g_quiet = false;
void (*g_hook)() = nullptr;
thread_local MessageCapture* g_capture = nullptr;

void emit(const char* prefix, const char* fmt, va_list ap)
{
    if (g_quiet)
        return;
    if (g_capture) {
        va_list copy;
        va_copy(copy, ap);
        const int n = std::vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        if (prefix)
            g_capture->text += prefix;
        if (n > 0) {
            std::string line(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(line.data(), line.size(), fmt, ap);
            line.pop_back();
            g_capture->text += line;
        }
        return;
    }
    if (g_hook)
        g_hook();
    if (prefix)
        std::fputs(prefix, stderr);
    std::vfprintf(stderr, fmt, ap);
}

}  // namespace

#define QUORVEL_EMIT(prefix)       \
    do {                           \
        va_list ap;                \
        va_start(ap, fmt);         \
        emit(prefix, fmt, ap);     \
        va_end(ap);                \
    } while (0)

void msg_text(const char* fmt, ...) { QUORVEL_EMIT(nullptr); }

void msg_error(const char* fmt, ...)
{
    if (g_capture)
        g_capture->error = true;
    else
        g_exit_status = 1;
    QUORVEL_EMIT("ERR: ");
}

void fatal(const char* fmt, ...)
{
    if (g_capture)
        g_capture->error = true;
    else
        g_exit_status = 1;
    QUORVEL_EMIT("ERR: ");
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
void set_message_capture(MessageCapture* capture) { g_capture = capture; }

void replay_messages(MessageCapture* capture)
{
    if (capture->error)
        g_exit_status = 1;
    if (!capture->text.empty()) {
        if (g_hook)
            g_hook();
        std::fputs(capture->text.c_str(), stderr);
    }
    *capture = MessageCapture{};
}
