// The packs of a set, read once. A reader thread reads every audio object
// in 64 KiB reads; the pack check parses each pack and hands the packs with
// their fields on to the audio check, on a thread of its own, through a
// small bounded queue. Buffers go round from the reader to the pack check,
// the audio check and back, so the memory is fixed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "aob/aob_reader.h"
#include "common/bounded_queue.h"

namespace verifier {

constexpr size_t FEED_BATCH_PACKS = 32;  // 64 KiB of packs per read: larger reads fall out of the cache
constexpr size_t FEED_BATCHES = 4;       // batches in flight between two threads

// Consecutive packs of one group as read, with their fields as parsed.
struct PackBatch {
    int group = 0;  // index into Disc::groups
    std::vector<uint8_t> packs;
    std::vector<PackFields> fields;
    std::vector<char> parsed;  // per pack: parse_pack succeeded
    size_t count = 0;
    size_t file_index = 0;     // the first pack's file, among the group's
    int64_t first_offset = 0;  // and its offset in it
    bool group_end = false;    // after the group's last pack (count is 0)
};

struct PackFeed {
    BoundedQueue<PackBatch> read{FEED_BATCHES};   // reader -> pack check
    BoundedQueue<PackBatch> full{FEED_BATCHES};   // pack check -> audio check
    BoundedQueue<PackBatch> empty{FEED_BATCHES + 2};  // back to the reader
    std::thread reader;
    bool on = false;                   // pack check side: the audio check takes batches
    std::atomic<bool> stopped{false};  // the run is ending: the audio check stops at once

    PackFeed() = default;
    PackFeed(const PackFeed&) = delete;
    PackFeed& operator=(const PackFeed&) = delete;
    ~PackFeed();
};

// Thrown by feed_next once the feed is stopped.
struct FeedStopped {};

// Pack check side. Starts reading the groups' audio objects, in order;
// `audio` says whether an audio check takes the batches.
void feed_start(PackFeed* feed, const std::vector<std::vector<AobFileInfo>>& groups, bool audio);
// The next batch as read (a group_end batch after each group's packs);
// false at the end.
bool feed_read(PackFeed* feed, PackBatch* batch);
// Hands a parsed batch on to the audio check, or back to the reader.
void feed_pass_on(PackFeed* feed, PackBatch* batch);
// After the last group; waits for the reader.
void feed_close(PackFeed* feed);

// Audio check side: the next pack of group `group` (and its fields, and
// whether it parsed), or false at the group's end (or when the pack check
// has ended). Batches of earlier groups are skipped; one of a later group
// waits for it.
struct FeedReader {
    PackFeed* feed = nullptr;
    PackBatch batch;
    bool have = false;
    size_t at = 0;
};
bool feed_next(FeedReader* reader, int group, uint8_t** pack, const PackFields** fields, bool* parsed);
// The audio check wants no more.
void feed_cancel(PackFeed* feed);

}  // namespace verifier
