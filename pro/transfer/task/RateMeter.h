#pragma once

#include <deque>
#include <utility>

#include "pro/common/thread/Mutex.h"

namespace transfer {

// The speed of a task: bytes it moved over the wall-clock time they took,
// over the last few seconds. The time between bytes (a reply awaited, a
// socket backed up) counts, so a task that moves nothing reads 0 once the
// window has passed. Any thread may call it; its lock is a leaf.
class RateMeter {
public:
    // Bytes older than this no longer count: 2 s after the last byte the
    // speed reads 0.
    static constexpr long long kWindowMs = 2000;
    // Bytes are summed in slots of this length.
    static constexpr long long kSlotMs = 100;

    // `bytes` moved now (ignored unless positive).
    void Add(long long bytes);
    // Forgets what was measured: the next bytes start a new run.
    void Reset();
    // Bytes per second now.
    long long Rate() const;

    // ---- test seams ----
    // Milliseconds of a monotonic clock the test sets (null: the real one).
    static void SetClockForTest(long long (*clock)());

private:
    void Drop(long long now) const;

    mutable Mutex m_mutex;  // a leaf
    long long m_start = -1;  // when the run's first bytes came; -1: none yet
    mutable std::deque<std::pair<long long, long long>> m_slots;  // slot start, bytes
};

}  // namespace transfer
