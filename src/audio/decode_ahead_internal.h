// The records the read-ahead's parts share: the pool and the reading thread
// (decode_ahead.cpp), and the ranges of a FLAC stream and their MD5
// (decode_ranges.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/decode_ahead.h"
#include "common/messages.h"
#include "common/track_table.h"

namespace decode_ahead_detail {

constexpr int32_t BLOCK_BYTES = 256 * 1024;
// Decoded audio per range of a long FLAC stream: a range decodes in about
// 40 ms on one core, and a seek costs a few frames.
constexpr int64_t RANGE_BYTES = 4 * 1024 * 1024;
// Blocks one job may hold: a whole range, and a little more of a track read
// whole. WAV and raw input is only read a little ahead: reading is several
// times faster than writing.
constexpr int FLAC_JOB_BLOCKS = static_cast<int>(RANGE_BYTES / BLOCK_BYTES) + 2;
constexpr int WAV_BLOCKS = 8;

struct Message {
    int64_t position;    // in bytes of the track's delivered stream
    const char* prefix;  // as the sink received it
    std::string text;
};

struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size = 0;
    bool delivered = false;  // handed to the reader in all
    bool hashed = false;     // taken into the track's MD5
    bool busy = false;       // being hashed: stays where it is
};

struct Job {
    int track = 0;
    int64_t first = 0;  // sample frames [first, end) of a range; a whole track: 0, 0
    int64_t end = 0;
    bool whole = true;
    bool last = true;   // the track's last job
    bool flac = false;
    int64_t start = 0;  // byte position of the job's first byte in the track's stream
    // Shared with the reading thread, under the mutex:
    std::deque<Block> blocks;    // published, not yet delivered (or not yet hashed)
    int64_t popped = 0;          // blocks gone from the front of `blocks`
    bool hashing = false;        // its blocks go into the track's MD5 before they are released
    int64_t published = 0;       // bytes published in all
    bool done = false;
    bool clean = true;           // false: nothing beyond `published` can be trusted
    bool abandoned = false;      // the reader went past the job
    int held = 0;                // blocks taken, published or being filled
    std::vector<Message> messages;  // the reader's messages while reading, in order
};

struct TrackEntry {
    TrackInfo probed{};
    int firstjob = 0;
    int njobs = 1;
    // Under the mutex:
    bool opened = false;
    int openresult = 1;
    TrackInfo afteropen{};
    std::vector<Message> openmessages;
    std::vector<Message> closemessages;
    // A track read in ranges: the MD5 of its audio, taken in track order by
    // the hashing thread, against the one its STREAMINFO carries.
    bool hashing = false;
    bool hashdone = false;
    bool hashok = true;
};

// The reading thread's place; only that thread uses it.
struct Reading {
    int track = -1;
    int job = 0;             // the job being delivered from (index into jobs)
    int64_t consumed = 0;    // bytes of the track delivered
    int64_t block = 0;       // the block being delivered from, counted from the job's first
    int32_t blockoffset = 0; // bytes of it delivered
    size_t nextmessage = 0;  // first message of the current job not yet replayed
    bool ended = false;
    bool takenover = false;  // the sequential reader on this thread reads the rest
    TrackInfo sequential{};
};

}  // namespace decode_ahead_detail

struct DecodeAhead {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<decode_ahead_detail::TrackEntry> tracks;
    std::deque<decode_ahead_detail::Job> jobs;  // never moved once made
    int nextjob = 0;          // the next job a worker takes
    int head = 0;             // the job being delivered: it may always take a block
    bool stop = false;
    int flacheld = 0, wavheld = 0;
    int flaccap = 0;
    std::vector<std::unique_ptr<uint8_t[]>> spare;
    std::vector<std::thread> workers;
    std::vector<std::thread> hashers;
    size_t nexthashed = 0;   // the next track a hashing thread takes
    decode_ahead_detail::Reading reading;
    int takeovers = 0;
};

namespace decode_ahead_detail {

// ---- blocks (decode_ahead.cpp) -------------------------------------------

Block take_block(DecodeAhead* p, int j);
void drop_spent_locked(DecodeAhead* p, Job& job);
void release_abandoned_locked(DecodeAhead* p, Job& job);
void publish(DecodeAhead* p, int j, Block* b);
void finish_job(DecodeAhead* p, int j, bool clean);

// ---- messages of the workers (decode_ahead.cpp) --------------------------

struct Capture {
    DecodeAhead* p;
    std::vector<Message>* into;  // null: a message makes the job unclean
    const TrackInfo* track;      // whose position a message has
    int64_t position = -1;       // or this fixed position
    int job = 0;
    bool reading = false;        // messages of a read: the track is open
};

void capture_message(void* context, const char* prefix, std::string text);
void drop_message(void*, const char*, std::string);

// Takes this thread's messages while it lasts.
struct SinkScope {
    MessageSink sink;
    const MessageSink* previous;
    explicit SinkScope(void (*accept)(void*, const char*, std::string), void* context)
        : sink{accept, context, true}, previous(set_thread_message_sink(&sink))
    {
    }
    ~SinkScope() { set_thread_message_sink(previous); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
};

int open_for_record(DecodeAhead* p, int t, TrackInfo* info);

// ---- a range of a FLAC stream, the MD5 of tracks read in ranges
// (decode_ranges.cpp) ------------------------------------------------------

void run_range(DecodeAhead* p, int j);
void hasher(DecodeAhead* p);

}  // namespace decode_ahead_detail
