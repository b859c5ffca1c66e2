#pragma once

#include <map>
#include <utility>
#include <vector>

#include "pro/common/thread/Mutex.h"

namespace transfer {

// The speed of a task: bytes it moved over the wall-clock time they took,
// over the last few seconds. The time between bytes (a reply awaited, a
// socket backed up) counts, so a task that moves nothing reads 0 once the
// window has passed. Any thread may call it; its lock is a leaf.
//
// An upload counts a chunk as moved only once the service's reply confirms
// it, spread over the time the chunk took: a socket that took the bytes
// may only have filled a buffer on the way (a proxy, a VPN client), and a
// reply says what the service holds. Until the reply, the chunk on its way
// is estimated at the rate the file's last confirmed chunk moved at (never
// more than the socket took, nor than the chunk), so the speed neither
// drops to 0 between replies nor jumps at each. Before any chunk of the
// file was confirmed nothing is known: the first chunk counts only once its
// reply has come, so a hop that took it whole never reads as a burst, and
// until then the meter has no figure (kNoFigure), never a 0 that reads as
// a stall while the first chunk moves.
class RateMeter {
public:
    // Bytes older than this no longer count: 2 s after the last byte the
    // speed reads 0.
    static constexpr long long kWindowMs = 2000;
    // Bytes are summed in slots of this length.
    static constexpr long long kSlotMs = 100;

    // `bytes` moved now (ignored unless positive).
    void Add(long long bytes);
    // `bytes` moved evenly over [from, to] (milliseconds of Now()).
    void AddSpan(long long bytes, long long from, long long to);
    // Forgets what was measured and the chunk on its way: the next bytes
    // start a new run. The rate of the last confirmed chunk is kept.
    void Reset();
    // What Rate gives while no reply has confirmed bytes yet: nothing moved
    // before, or nothing but a first chunk on its way that no confirmed
    // chunk can estimate (a file's, or one of `others`).
    static constexpr long long kNoFigure = -1;
    // Bytes per second now, the chunk on its way included; kNoFigure while
    // nothing is known.
    long long Rate() const;
    // Whether the rate says how fast the run goes: confirmed bytes measured
    // over at least kMinSpanMs. Until then a time left reckoned from it may
    // be far off (a run younger than that is measured over that much time).
    bool IsSound() const;
    // A run younger than this is measured over this much time, so its first
    // piece (which only filled a socket buffer) does not read as a burst.
    static constexpr long long kMinSpanMs = 1000;
    // The same with other chunks on their way (bytes and when each began),
    // as a folder counts those of its running files; a chunk of 0 bytes
    // since a time (>= 0) is a file's first chunk, which nothing estimates.
    long long Rate(const std::vector<std::pair<long long, long long>>& others) const;

    // ---- the chunk on its way ----
    // A chunk of `length` bytes starts out now.
    void BeginChunk(long long length);
    // The socket took `bytes` more of it.
    void TakeChunkBytes(long long bytes);
    // The service confirmed `bytes` of it: they count as moved since the
    // chunk began, and their rate estimates the next chunk. False (and
    // nothing counted) when no chunk was on its way; else from and to give
    // the span they count over.
    bool EndChunk(long long bytes, long long& from, long long& to);
    // The chunk failed: none of it counts.
    void AbortChunk();
    // What the service is estimated to hold by now of the chunk on its way
    // (0 when none), and since when (`from`) it moves.
    long long ChunkInFlight(long long& from) const;
    // A chunk is on its way and none was confirmed before it: what it moves
    // cannot be estimated until its reply.
    bool FirstChunkOnItsWay() const;

    // Milliseconds of the meter's clock.
    static long long Now();

    // ---- test seams ----
    // Milliseconds of a monotonic clock the test sets (null: the real one).
    static void SetClockForTest(long long (*clock)());

private:
    void Drop(long long now) const;
    void AddLocked(long long bytes, long long from, long long to);
    long long InFlightLocked(long long now, long long& from) const;

    mutable Mutex m_mutex;  // a leaf
    long long m_start = -1;  // when the run's first bytes came; -1: none yet
    bool m_everMoved = false;  // bytes were counted, in this run or an earlier one
    mutable std::map<long long, double> m_slots;  // slot start, bytes
    // The chunk on its way.
    long long m_chunkStart = -1;  // -1: none
    long long m_chunkLength = 0;
    long long m_chunkTaken = 0;
    double m_chunkRate = 0;  // bytes per ms of the last confirmed chunks
    double m_rateBytes = 0;  // their bytes and time, older ones weighing less
    double m_rateMs = 0;
};

}  // namespace transfer
