#include "common/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {

int g_exit_status = 0;
bool g_quiet = false;
void (*g_hook)() = nullptr;

void emit(const char* prefix, const char* fmt, va_list ap)
{
    if (g_quiet)
        return;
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
    g_exit_status = 1;
    QUORVEL_EMIT("ERR: ");
}

void fatal(const char* fmt, ...)
{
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
