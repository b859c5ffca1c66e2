#include "pro/transfer/task/RateMeter.h"

#include <algorithm>
#include <atomic>

#include "pro/common/Utils.h"

namespace transfer {

namespace {

std::atomic<long long (*)()> g_clock{nullptr};

long long Now()
{
    long long (*clock)() = g_clock.load();
    return clock ? clock() : Utils::GetTickTime();
}

// A run younger than this is measured over this much time, so its first
// piece (which only filled a socket buffer) does not read as a burst.
const long long kMinSpanMs = 1000;

}  // namespace

void RateMeter::Add(long long bytes)
{
    if (bytes <= 0) return;
    const long long now = Now();
    MutexLocker lock(m_mutex);
    if (m_start < 0) m_start = now;
    const long long slot = now - now % kSlotMs;
    if (!m_slots.empty() && m_slots.back().first == slot)
        m_slots.back().second += bytes;
    else
        m_slots.emplace_back(slot, bytes);
    Drop(now);
}

void RateMeter::Reset()
{
    MutexLocker lock(m_mutex);
    m_start = -1;
    m_slots.clear();
}

long long RateMeter::Rate() const
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    Drop(now);
    if (m_slots.empty()) return 0;
    long long bytes = 0;
    for (const auto& slot : m_slots) bytes += slot.second;
    // Over the time the counted slots cover (the window, less the part of
    // a slot cut off at its start), or over the run when it is younger.
    const long long windowStart = now - kWindowMs;
    const long long firstSlot = windowStart - windowStart % kSlotMs + (windowStart % kSlotMs ? kSlotMs : 0);
    const long long from = std::max(firstSlot, m_start);
    const long long span = std::max(now - from, kMinSpanMs);
    return static_cast<long long>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(span));
}

void RateMeter::Drop(long long now) const
{
    // A slot counts while its start lies inside the window.
    while (!m_slots.empty() && m_slots.front().first < now - kWindowMs) m_slots.pop_front();
}

void RateMeter::SetClockForTest(long long (*clock)()) { g_clock = clock; }

}  // namespace transfer
