#include "common/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/messages.h"

namespace {

struct Progress {
    bool active = false;
    bool shown = false;     // a line is on the screen
    const char* pass = "";
    int64_t total = 0;
    int64_t later = 0;  // bytes of the passes after this one
    int64_t done = 0;
    double start = 0;       // seconds, monotonic clock
    double last_draw = 0;
    int32_t calls = 0;
    int columns = 0;        // width of the terminal, 0 when unknown
};

Progress g_progress;
std::atomic<int> g_line_shown{0};  // g_progress.shown, for the thread that takes signals

constexpr double REDRAW_SECONDS = 0.25;

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void erase_line()
{
    if (g_progress.shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        g_progress.shown = false;
        g_line_shown = 0;
    }
}

void draw(int group, int track, double t)
{
    const Progress& p = g_progress;
    const double elapsed = t - p.start;
    // Repeated frames that complete a track's last sample unit go beyond the total.
    const int64_t done = p.done < p.total ? p.done : p.total;
    const double mb = static_cast<double>(done) / 1e6;
    const double rate = elapsed > 0 ? mb / elapsed : 0;
    const double percent = p.total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(p.total) : 100;
    const double left = rate > 0 ? (static_cast<double>(p.total - done) / 1e6) / rate : 0;
    const double run_left = rate > 0 ? left + (static_cast<double>(p.later) / 1e6) / rate : 0;
    const auto hms = [](double seconds) {
        const long s = static_cast<long>(seconds + 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        return std::string(text);
    };
    const std::string run = p.later > 0 ? ", the run about " + hms(run_left) : "";
    char where[48] = "";
    if (group > 0)
        std::snprintf(where, sizeof where, "group %d track %02d: ", group, track);
    char line[200];
    int n = std::snprintf(line, sizeof line, "%s: %s%.1f of %.1f MB (%.0f%%), %.1f MB/s, %s left%s", p.pass, where,
                          mb, static_cast<double>(p.total) / 1e6, percent, rate, hms(left).c_str(), run.c_str());
    if (n < 0)
        return;
    if (n >= static_cast<int>(sizeof line))
        n = static_cast<int>(sizeof line) - 1;
    // A line that wrapped could not be erased with a carriage return.
    if (p.columns > 1 && n > p.columns - 1)
        n = p.columns - 1;
    std::fprintf(stderr, "\r%.*s\033[K", n, line);
    std::fflush(stderr);
    g_progress.shown = true;
    g_line_shown = 1;
}

}  // namespace

void progress_begin(int64_t total, const char* pass, int64_t later, bool force)
{
    g_progress = Progress{};
    if (messages_quiet() || (!force && !isatty(STDERR_FILENO)))
        return;
    g_progress.active = true;
    g_progress.total = total;
    g_progress.pass = pass;
    g_progress.later = later;
    g_progress.start = now_seconds();
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0)
        g_progress.columns = ws.ws_col;
    set_message_hook(erase_line);
}

void progress_advance(int group, int track, int64_t done)
{
    if (!g_progress.active)
        return;
    g_progress.done += done;
    // The first call draws at once; after that, look at the clock only every
    // few calls: callers pass batches of packs.
    const bool first = g_progress.calls++ == 0;
    if (!first && g_progress.calls % 8 != 0 && g_progress.done < g_progress.total)
        return;
    const double t = now_seconds();
    if (!first && t - g_progress.last_draw < REDRAW_SECONDS)
        return;
    g_progress.last_draw = t;
    draw(group, track, t);
}

void progress_end()
{
    if (!g_progress.active)
        return;
    erase_line();
    set_message_hook(nullptr);
    g_progress = Progress{};
}

bool progress_line_shown() { return g_line_shown != 0; }
