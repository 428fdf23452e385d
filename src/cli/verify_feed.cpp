/*
 * Carries the packs from the reader thread to the pack check and on to the audio check, and brings
 * the buffers back. The pack check calls feed_start, then feed_read and feed_pass_on for each
 * batch, then feed_close. The audio check calls feed_next group by group in rising order, and
 * feed_cancel when it wants no more. Batches that mark a group's end own no buffer and so stay out
 * of the empty queue.
 */
#include "cli/verify_feed.h"

#include "common/constants.h"
#include "common/worker_thread.h"

namespace verifier {

namespace {

void read_groups(PackFeed* feed, const std::vector<std::vector<AobFileInfo>>& groups)
{
    for (size_t g = 0; g < groups.size(); ++g) {
        PackCursor cursor;
        cursor_start(&cursor, groups[g]);
        PackBatch b;
        while (queue_pop(&feed->empty, &b)) {
            b.count = cursor_read(&cursor, b.packs.data(), FEED_BATCH_PACKS, &b.file_index, &b.first_offset);
            if (b.count == 0) {
                // This buffer took no packs. Without its return each group would use up one of the
                // six, and the reader would soon wait for ever.
                queue_push(&feed->empty, &b);
                break;
            }
            b.group = static_cast<int>(g);
            b.group_end = false;
            if (!queue_push(&feed->read, &b))
                return;
        }
        PackBatch end;
        end.group = static_cast<int>(g);
        end.group_end = true;
        if (!queue_push(&feed->read, &end))
            return;
    }
}

}  // namespace

PackFeed::~PackFeed()
{
    // Cancel both queues before the join: the reader may be waiting on either one.
    queue_cancel(&read);
    queue_cancel(&empty);
    if (reader.joinable())
        reader.join();
}

void feed_start(PackFeed* feed, const std::vector<std::vector<AobFileInfo>>& groups, bool audio)
{
    feed->on = audio;
    // Six buffers for a queue that holds six, so giving one back never has to wait.
    for (size_t i = 0; i < FEED_BATCHES + 2; ++i) {
        PackBatch b;
        b.packs.resize(FEED_BATCH_PACKS * SECTOR_SIZE);
        b.fields.resize(FEED_BATCH_PACKS);
        b.parsed.resize(FEED_BATCH_PACKS);
        queue_push(&feed->empty, &b);
    }
    // The lambda takes its own copy of the groups, so the caller's vector may go away while the
    // thread runs.
    feed->reader = start_worker_thread([feed, groups] {
        read_groups(feed, groups);
        queue_close(&feed->read);
    });
}

bool feed_read(PackFeed* feed, PackBatch* batch)
{
    return queue_pop(&feed->read, batch);
}

void feed_pass_on(PackFeed* feed, PackBatch* batch)
{
    if (feed->on) {
        if (queue_push(&feed->full, batch))
            return;
        feed->on = false;  // the audio check has ended; `batch` is still ours
    }
    if (!batch->group_end)
        queue_push(&feed->empty, batch);
}

void feed_close(PackFeed* feed)
{
    queue_close(&feed->full);
    if (feed->reader.joinable())
        feed->reader.join();
}

bool feed_next(FeedReader* r, int group, uint8_t** pack, const PackFields** fields, bool* parsed)
{
    for (;;) {
        if (r->have) {
            if (r->batch.group > group)
                return false;  // the group has ended; the batch waits for its own
            if (r->batch.group == group && r->at < r->batch.count) {
                *pack = r->batch.packs.data() + SECTOR_SIZE * r->at;
                *fields = &r->batch.fields[r->at];
                *parsed = r->batch.parsed[r->at] != 0;
                ++r->at;
                return true;
            }
            // The end marker is kept, so asking again for this group gives false again; the call
            // for the next group drops it.
            if (r->batch.group == group && r->batch.group_end)
                return false;
            // Used up, or a batch of an earlier group: back to the reader.
            r->have = false;
            if (!r->batch.group_end)
                queue_push(&r->feed->empty, &r->batch);
        }
        if (!queue_pop(&r->feed->full, &r->batch)) {
            if (r->feed->stopped)
                throw FeedStopped{};
            return false;
        }
        r->have = true;
        r->at = 0;
    }
}

void feed_cancel(PackFeed* feed)
{
    // What the audio check did not take goes back to the reader.
    std::deque<PackBatch> left;
    {
        // Cancelling and emptying under one lock loses no buffer: a push that comes before is
        // swapped out here, and one that comes after is refused, so feed_pass_on returns that
        // batch to the reader itself.
        std::lock_guard<std::mutex> hold(feed->full.lock);
        feed->full.cancelled = true;
        left.swap(feed->full.items);
        feed->full.changed.notify_all();
    }
    for (PackBatch& b : left)
        if (!b.group_end)
            queue_push(&feed->empty, &b);
}

}  // namespace verifier
