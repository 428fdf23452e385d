// The packs of a set, read once: the pack check reads every audio object
// in large reads and parses each pack; the audio check, on a thread of its
// own, takes the same packs and their fields from it through a small
// bounded queue. Buffers go back and forth between two queues, so the
// memory is fixed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aob/aob_reader.h"
#include "common/bounded_queue.h"

namespace verifier {

constexpr size_t FEED_BATCH_PACKS = 32;  // 64 KiB of packs per read: larger reads fall out of the cache
constexpr size_t FEED_BATCHES = 4;        // batches in flight

// Consecutive packs of one group as read, with their fields as parsed.
struct PackBatch {
    int group = 0;  // index into Disc::groups
    std::vector<uint8_t> packs;
    std::vector<PackFields> fields;
    std::vector<char> parsed;  // per pack: parse_pack succeeded
    size_t count = 0;
    bool group_end = false;  // after the group's last pack (count is 0)
};

struct PackFeed {
    BoundedQueue<PackBatch> full{FEED_BATCHES};
    BoundedQueue<PackBatch> empty{FEED_BATCHES + 2};
    bool on = true;  // producer side: the consumer still takes batches
    std::atomic<bool> stopped{false};  // the run is ending: the consumer stops at once
};

// Thrown by feed_next once the feed is stopped.
struct FeedStopped {};

// Fills the free queue: FEED_BATCHES + 2 batches in all.
void feed_start(PackFeed* feed);

// Producer side. A batch to read into: the feed's next free one, or the
// caller's own when the consumer has gone (or without a feed).
void feed_take_batch(PackFeed* feed, PackBatch* batch);
// Hands a read batch over; afterwards `batch` is a free one to read into.
void feed_give_batch(PackFeed* feed, PackBatch* batch);
void feed_end_group(PackFeed* feed, int group);
void feed_close(PackFeed* feed);

// Consumer side: the next pack of group `group` (and its fields, and
// whether it parsed), or false at the group's end (or when the pack check
// has ended). Batches of earlier
// groups are skipped; one of a later group waits for it.
struct FeedReader {
    PackFeed* feed = nullptr;
    PackBatch batch;
    bool have = false;
    size_t at = 0;
};
bool feed_next(FeedReader* reader, int group, const uint8_t** pack, const PackFields** fields, bool* parsed);
// The consumer wants no more.
void feed_cancel(PackFeed* feed);

}  // namespace verifier
