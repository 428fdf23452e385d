// Reading a group's tracks ahead on worker threads, handed out in track
// order exactly as the sample reader would hand them out on one thread.
//
// Each track becomes one job, or, for a long FLAC stream whose stated length
// holds, several jobs of consecutive sample ranges: each range's worker opens
// its own decoder and seeks to the range's first sample, and the ranges meet
// exactly; the MD5 of such a track is taken over its ranges in track order
// on a thread of its own. A pool of workers takes the jobs in order and
// keeps each one a bounded amount ahead of the reader. The caller reads as
// from track_read (same deliveries, same bytes), and every message of the reader appears in
// the delivery where the sequential read makes it: the workers keep their
// messages with the stream position they belong to (track_position). A read
// that fails, or a range that does not decode cleanly, is not reported from
// the worker: the caller's thread takes the track over with the sequential
// reader at the point reached, so every error shows as it does on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/track_table.h"

struct DecodeAhead;
struct DecodeAheadDeleter {
    void operator()(DecodeAhead* p) const;
};
using DecodeAheadPtr = std::unique_ptr<DecodeAhead, DecodeAheadDeleter>;

// The sample frames at which each track's ranges start (the first 0); one
// element: the track is read whole.
using RangePlan = std::vector<std::vector<int64_t>>;

// Cuts every long FLAC track that can be read in ranges into ranges of about
// equal length; all other tracks are read whole.
RangePlan plan_ranges(const TrackInfo* tracks, int ntracks);

// Starts `workers` threads reading the tracks (as probed; the records are
// copied) as `plan` says.
DecodeAheadPtr decode_ahead_start(const TrackInfo* tracks, int ntracks, int workers, const RangePlan& plan);

// As track_open, track_read and track_close for track `index` of the
// group, whose record is `track`; tracks are opened in order.
int decode_ahead_open(DecodeAhead* p, TrackInfo* track, int index);
int decode_ahead_read(DecodeAhead* p, TrackInfo* track, uint8_t* destination, int32_t request);
void decode_ahead_close(DecodeAhead* p, TrackInfo* track);
// Tracks that the calling thread read on by itself after a worker's read
// failed or a range did not decode cleanly.
int decode_ahead_takeovers(const DecodeAhead* p);
