// Threads a run starts besides its main one. They leave the signals that
// end a run (SIGINT, SIGTERM, SIGHUP) to the main thread, whose handler
// removes the partial file set.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

template <class F, class... Args>
std::thread start_worker_thread(F&& f, Args&&... args)
{
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread t(std::forward<F>(f), std::forward<Args>(args)...);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}
