/*
 * Passes file work as orders through a first-in, first-out queue to a single writing thread. A
 * buffer circulates from the free list to the caller, into a WRITE order and back to the free
 * list. One mutex guards the queue, the free list and both flags, and one condition variable
 * announces their changes. After a failure the thread keeps taking orders without carrying them
 * out, so the queue still empties and waiting callers wake.
 */
#include "common/write_behind.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/progress.h"
#include "common/worker_thread.h"

namespace {

enum class Task { OPEN, WRITE, CLOSE, MESSAGE, STOP };

// A default Order is a STOP, which the deleter relies on. The file is held by bare pointer, so it
// must outlive the order.
struct Order {
    Task task = Task::STOP;
    OutputFile* file = nullptr;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    int group = 0;
    int track = 0;
    int64_t audio = 0;
    const char* prefix = nullptr;  // MESSAGE; OPEN: unused
    std::string text;              // MESSAGE; OPEN: the path
};

}  // namespace

struct WriteBehind {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Order> orders;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    // Points into buffers, which keeps ownership.
    std::vector<uint8_t*> free;
    bool busy = false;    // the writing thread is doing an order
    bool failed = false;
    MessageSink sink{};
    std::thread thread;
};

namespace {

void queue(WriteBehind* w, Order order)
{
    std::lock_guard<std::mutex> lock(w->mutex);
    w->orders.push_back(std::move(order));
    // Waits for an order, for a buffer and for idleness share this condition variable, so every
    // waiter is woken to test its own condition.
    w->changed.notify_all();
}

void queue_message(void* context, const char* prefix, std::string text)
{
    Order order;
    order.task = Task::MESSAGE;
    order.prefix = prefix;
    order.text = std::move(text);
    queue(static_cast<WriteBehind*>(context), std::move(order));
}

void writing_thread(WriteBehind* w)
{
    for (;;) {
        Order order;
        bool skip;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->changed.wait(lock, [&] { return !w->orders.empty(); });
            order = std::move(w->orders.front());
            w->orders.pop_front();
            // Set under the same lock as the pop; otherwise write_behind_wait could find the queue
            // empty and return while the last order is still running.
            w->busy = true;
            skip = w->failed;
        }
        if (order.task == Task::STOP) {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->busy = false;
            w->changed.notify_all();
            return;
        }
        bool failed = false;
        if (!skip) {
            try {
                switch (order.task) {
                case Task::OPEN:
                    output_open(order.file, order.text);
                    break;
                case Task::WRITE:
                    output_write(order.file, order.buffer, order.size);
                    progress_advance(order.group, order.track, order.audio);
                    break;
                case Task::CLOSE:
                    output_close(order.file);
                    break;
                case Task::MESSAGE:
                    msg_print(order.prefix, order.text);
                    break;
                case Task::STOP:
                    break;
                }
            } catch (const RunAborted&) {
                // An exception leaving the thread's function would terminate the program, so it
                // becomes a flag that callers read later.
                failed = true;
            }
        }
        std::lock_guard<std::mutex> lock(w->mutex);
        // The buffer goes back even when its write failed or was skipped.
        if (order.buffer)
            w->free.push_back(order.buffer);
        w->failed = w->failed || failed;
        w->busy = false;
        w->changed.notify_all();
    }
}

}  // namespace

void WriteBehindDeleter::operator()(WriteBehind* w) const
{
    // The sink is removed before STOP is queued, so no later message lands behind STOP, where
    // nothing would take it.
    set_thread_message_sink(nullptr);
    // STOP is obeyed even after a failure, so the join below ends once the earlier orders are
    // drained.
    queue(w, Order{});
    w->thread.join();
    delete w;
}

WriteBehindPtr write_behind_start(int buffers, size_t buffersize)
{
    WriteBehindPtr w(new WriteBehind);
    for (int i = 0; i < buffers; ++i) {
        w->buffers.emplace_back(new uint8_t[buffersize]);
        w->free.push_back(w->buffers.back().get());
    }
    w->thread = start_worker_thread(writing_thread, w.get());
    w->sink = MessageSink{queue_message, w.get(), false};
    set_thread_message_sink(&w->sink);
    return w;
}

uint8_t* write_behind_buffer(WriteBehind* w)
{
    std::unique_lock<std::mutex> lock(w->mutex);
    // Failure also ends the wait, and is tested first below, so a caller stops even when buffers
    // are free.
    w->changed.wait(lock, [&] { return w->failed || !w->free.empty(); });
    if (w->failed)
        throw RunAborted{};
    uint8_t* buffer = w->free.back();
    w->free.pop_back();
    return buffer;
}

void write_behind_open(WriteBehind* w, OutputFile* file, const std::string& path)
{
    Order order;
    order.task = Task::OPEN;
    order.file = file;
    order.text = path;
    queue(w, std::move(order));
}

void write_behind_write(WriteBehind* w, OutputFile* file, uint8_t* buffer, size_t size, int group, int track,
                        int64_t audio)
{
    Order order;
    order.task = Task::WRITE;
    order.file = file;
    order.buffer = buffer;
    order.size = size;
    order.group = group;
    order.track = track;
    order.audio = audio;
    queue(w, std::move(order));
}

void write_behind_close(WriteBehind* w, OutputFile* file)
{
    Order order;
    order.task = Task::CLOSE;
    order.file = file;
    queue(w, std::move(order));
}

bool write_behind_wait(WriteBehind* w)
{
    std::unique_lock<std::mutex> lock(w->mutex);
    // An empty queue is not enough: the last order may already be popped but unfinished.
    w->changed.wait(lock, [&] { return w->orders.empty() && !w->busy; });
    return !w->failed;
}
