#include "cli/verify_feed.h"

#include "common/constants.h"

namespace verifier {

namespace {

void size_batch(PackBatch* batch)
{
    batch->packs.resize(FEED_BATCH_PACKS * SECTOR_SIZE);
    batch->fields.resize(FEED_BATCH_PACKS);
    batch->parsed.resize(FEED_BATCH_PACKS);
    batch->count = 0;
    batch->group_end = false;
}

}  // namespace

void feed_start(PackFeed* feed)
{
    for (size_t i = 0; i < FEED_BATCHES + 2; ++i) {
        PackBatch b;
        size_batch(&b);
        queue_push(&feed->empty, &b);
    }
}

void feed_take_batch(PackFeed* feed, PackBatch* batch)
{
    if (feed && feed->on && !queue_pop(&feed->empty, batch))
        feed->on = false;
    size_batch(batch);
}

void feed_give_batch(PackFeed* feed, PackBatch* batch)
{
    if (!feed || !feed->on)
        return;  // keeps reading into the same batch
    if (!queue_push(&feed->full, batch)) {
        feed->on = false;
        return;
    }
    feed_take_batch(feed, batch);
}

void feed_end_group(PackFeed* feed, int group)
{
    if (!feed || !feed->on)
        return;
    PackBatch end;
    end.group = group;
    end.group_end = true;
    if (!queue_push(&feed->full, &end))
        feed->on = false;
}

void feed_close(PackFeed* feed)
{
    if (feed)
        queue_close(&feed->full);
}

bool feed_next(FeedReader* r, int group, const uint8_t** pack, const PackFields** fields, bool* parsed)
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
    queue_cancel(&feed->full);
    queue_cancel(&feed->empty);
}

}  // namespace verifier
