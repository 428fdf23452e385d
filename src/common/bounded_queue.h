// A queue of at most `capacity` items between one producing and one
// consuming thread. The producer closes it when it has no more; the
// consumer cancels it when it wants no more, which releases a producer
// waiting for room.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <class T>
struct BoundedQueue {
    explicit BoundedQueue(size_t room) : capacity(room) {}

    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> items;
    size_t capacity;
    bool closed = false;     // no more pushes
    bool cancelled = false;  // no more pops
};

// Waits for room; false (and `item` stays with the caller) once the
// consumer has cancelled.
template <class T>
bool queue_push(BoundedQueue<T>* q, T* item)
{
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [&] { return q->cancelled || q->items.size() < q->capacity; });
    if (q->cancelled)
        return false;
    q->items.push_back(std::move(*item));
    q->changed.notify_all();
    return true;
}

// Waits for an item; false once the queue is closed and empty, or
// cancelled.
template <class T>
bool queue_pop(BoundedQueue<T>* q, T* item)
{
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [&] { return q->cancelled || q->closed || !q->items.empty(); });
    if (q->cancelled || q->items.empty())
        return false;
    *item = std::move(q->items.front());
    q->items.pop_front();
    q->changed.notify_all();
    return true;
}

template <class T>
void queue_close(BoundedQueue<T>* q)
{
    std::lock_guard<std::mutex> hold(q->lock);
    q->closed = true;
    q->changed.notify_all();
}

template <class T>
void queue_cancel(BoundedQueue<T>* q)
{
    std::lock_guard<std::mutex> hold(q->lock);
    q->cancelled = true;
    q->changed.notify_all();
}
