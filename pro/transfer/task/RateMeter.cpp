#include "pro/transfer/task/RateMeter.h"

#include <algorithm>
#include <atomic>

#include "pro/common/Utils.h"

namespace transfer {

namespace {

std::atomic<long long (*)()> g_clock{nullptr};

// A chunk whose reply is this much later than its rate let expect (beyond
// twice the time) no longer counts as moving.
const long long kLateMs = RateMeter::kWindowMs;

}  // namespace

long long RateMeter::Now()
{
    long long (*clock)() = g_clock.load();
    return clock ? clock() : Utils::GetTickTime();
}

void RateMeter::Add(long long bytes)
{
    if (bytes <= 0) return;
    const long long now = Now();
    MutexLocker lock(m_mutex);
    AddLocked(bytes, now, now);
    Drop(now);
}

void RateMeter::AddSpan(long long bytes, long long from, long long to)
{
    if (bytes <= 0) return;
    const long long now = Now();
    MutexLocker lock(m_mutex);
    AddLocked(bytes, std::min(from, to), to);
    Drop(now);
}

void RateMeter::AddLocked(long long bytes, long long from, long long to)
{
    m_everMoved = true;
    m_start = m_start < 0 ? from : std::min(m_start, from);
    if (to <= from) {
        m_slots[to - to % kSlotMs] += double(bytes);
        return;
    }
    // Only the slots that can still lie in the window are kept.
    const long long keepFrom = std::max(from, to - kWindowMs - kSlotMs);
    const double perMs = double(bytes) / double(to - from);
    for (long long slot = keepFrom - keepFrom % kSlotMs; slot < to; slot += kSlotMs) {
        const long long overlap = std::min(to, slot + kSlotMs) - std::max(keepFrom, slot);
        if (overlap > 0) m_slots[slot] += perMs * double(overlap);
    }
}

void RateMeter::Reset()
{
    MutexLocker lock(m_mutex);
    m_start = -1;
    m_slots.clear();
    m_chunkStart = -1;
    m_chunkLength = 0;
    m_chunkTaken = 0;
}

long long RateMeter::Rate() const { return Rate({}); }

bool RateMeter::IsSound() const
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    return m_start >= 0 && now - m_start >= kMinSpanMs;
}

long long RateMeter::Rate(const std::vector<std::pair<long long, long long>>& others) const
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    Drop(now);
    std::vector<std::pair<long long, long long>> moving;
    long long ownFrom = 0;
    const long long own = InFlightLocked(now, ownFrom);
    if (own > 0) moving.emplace_back(own, ownFrom);
    bool firstChunk = m_chunkStart >= 0 && m_chunkRate <= 0;
    for (const auto& other : others) {
        if (other.first > 0) moving.push_back(other);
        else if (other.second >= 0) firstChunk = true;
    }
    // Nothing counted: 0 only where bytes moved before and no first chunk,
    // which nothing could estimate, is on its way.
    if (m_slots.empty() && moving.empty()) return m_everMoved && !firstChunk ? 0 : kNoFigure;
    long long runStart = m_start;
    for (const auto& chunk : moving) runStart = runStart < 0 ? chunk.second : std::min(runStart, chunk.second);
    // Over the time the counted slots cover (the window, less the part of
    // a slot cut off at its start), or over the run when it is younger.
    const long long windowStart = now - kWindowMs;
    const long long firstSlot = windowStart - windowStart % kSlotMs + (windowStart % kSlotMs ? kSlotMs : 0);
    const long long from = std::max(firstSlot, runStart);
    double bytes = 0;
    for (const auto& slot : m_slots) bytes += slot.second;
    // A chunk on its way counts evenly since it began, for the part of
    // that time the window covers.
    for (const auto& chunk : moving) {
        const long long began = std::min(chunk.second, now);
        const long long inside = now - std::max(began, from);
        bytes += now > began ? double(chunk.first) * double(std::max(inside, 0LL)) / double(now - began)
                             : double(chunk.first);
    }
    const long long span = std::max(now - from, kMinSpanMs);
    return static_cast<long long>(bytes * 1000.0 / static_cast<double>(span));
}

void RateMeter::BeginChunk(long long length)
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    m_chunkStart = now;
    m_chunkLength = std::max(length, 0LL);
    m_chunkTaken = 0;
}

void RateMeter::TakeChunkBytes(long long bytes)
{
    if (bytes <= 0) return;
    MutexLocker lock(m_mutex);
    if (m_chunkStart < 0) return;
    m_chunkTaken = std::min(m_chunkTaken + bytes, m_chunkLength);
}

bool RateMeter::EndChunk(long long bytes, long long& from, long long& to)
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    if (m_chunkStart < 0) return false;
    from = m_chunkStart;
    to = now;
    m_chunkStart = -1;
    m_chunkTaken = 0;
    if (bytes <= 0) return true;
    AddLocked(bytes, from, to);
    Drop(now);
    // Over the last chunks, each weighed by its bytes: one reply may come
    // late by chance, and a short last chunk is mostly the reply's wait.
    m_rateBytes = m_rateBytes / 2 + double(bytes);
    m_rateMs = m_rateMs / 2 + double(std::max(to - from, 1LL));
    m_chunkRate = m_rateBytes / m_rateMs;
    return true;
}

void RateMeter::AbortChunk()
{
    MutexLocker lock(m_mutex);
    m_chunkStart = -1;
    m_chunkTaken = 0;
}

long long RateMeter::ChunkInFlight(long long& from) const
{
    const long long now = Now();
    MutexLocker lock(m_mutex);
    return InFlightLocked(now, from);
}

bool RateMeter::FirstChunkOnItsWay() const
{
    MutexLocker lock(m_mutex);
    return m_chunkStart >= 0 && m_chunkRate <= 0;
}

long long RateMeter::InFlightLocked(long long now, long long& from) const
{
    from = m_chunkStart;
    if (m_chunkStart < 0 || m_chunkTaken <= 0) return 0;
    const long long elapsed = std::max(now - m_chunkStart, 0LL);
    // No chunk confirmed yet: what the socket took says nothing of what
    // the service holds (a hop may hold all of it).
    if (m_chunkRate <= 0) return 0;
    const double expected = double(m_chunkLength) / m_chunkRate;
    if (double(elapsed) > 2 * expected + double(kLateMs)) return 0;
    const double estimate = m_chunkRate * double(elapsed);
    return std::min(m_chunkTaken, static_cast<long long>(estimate));
}

void RateMeter::Drop(long long now) const
{
    // A slot counts while its start lies inside the window.
    while (!m_slots.empty() && m_slots.begin()->first < now - kWindowMs) m_slots.erase(m_slots.begin());
}

void RateMeter::SetClockForTest(long long (*clock)()) { g_clock = clock; }

}  // namespace transfer
