/*
 * Measures a request against a total deadline, an idle limit and a minimum speed. Start sets the
 * limits, Progress records moved bytes, and Check and WaitBudgetMs test them; nothing runs by
 * itself, so a rule fails only when one of these two is called. The first failure is kept until
 * the next Start.
 */
#include "pro/http/sockets/RequestDeadline.h"

#include <ctime>

CRequestDeadline::CRequestDeadline()
    : m_bStarted(false),
      m_expired(EXPIRY_NONE),
      m_nDeadline(-1),
      m_nIdleMs(0),
      m_nFloor(0),
      m_nWindowMs(0),
      m_nLastActive(0),
      m_nWindowStart(0),
      m_nWindowBytes(0)
{
}

long long CRequestDeadline::NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CRequestDeadline::Start(long long totalMs, long long idleMs, long long floorBytesPerSecond, long long windowMs)
{
    const long long now = NowMs();
    m_bStarted = true;
    m_expired = EXPIRY_NONE;
    m_nDeadline = totalMs > 0 ? now + totalMs : -1;
    m_nIdleMs = idleMs > 0 ? idleMs : 0;
    // The floor needs both a rate and a window; lacking either, both are zeroed and Check skips
    // the rule.
    m_nFloor = floorBytesPerSecond > 0 && windowMs > 0 ? floorBytesPerSecond : 0;
    m_nWindowMs = m_nFloor > 0 ? windowMs : 0;
    m_nLastActive = now;
    m_nWindowStart = now;
    m_nWindowBytes = 0;
}

void CRequestDeadline::BeginTransfer()
{
    const long long now = NowMs();
    m_nLastActive = now;
    m_nWindowStart = now;
    m_nWindowBytes = 0;
}

void CRequestDeadline::Progress(long long bytes)
{
    if (bytes <= 0) return;
    m_nLastActive = NowMs();
    m_nWindowBytes += bytes;
}

CRequestDeadline::Expiry CRequestDeadline::Check()
{
    if (m_expired != EXPIRY_NONE || !m_bStarted) return m_expired;
    const long long now = NowMs();
    if (m_nDeadline >= 0 && now >= m_nDeadline) {
        m_expired = EXPIRY_DEADLINE;
    } else if (m_nIdleMs > 0 && now - m_nLastActive >= m_nIdleMs) {
        m_expired = EXPIRY_IDLE;
    } else if (m_nWindowMs > 0 && now - m_nWindowStart >= m_nWindowMs) {
        // The window is over: it either met the floor and the next one
        // starts, or the peer is too slow.
        if (m_nWindowBytes * 1000 < m_nFloor * m_nWindowMs) {
            m_expired = EXPIRY_SLOW;
        } else {
            m_nWindowStart = now;
            m_nWindowBytes = 0;
        }
    }
    return m_expired;
}

long long CRequestDeadline::WaitBudgetMs(long long capMs)
{
    long long budget = capMs > 0 ? capMs : -1;
    if (!m_bStarted) return budget;
    // Check runs first because it may also start a new speed window, which the limits below must
    // count from.
    if (Check() != EXPIRY_NONE) return 0;
    const long long now = NowMs();
    auto limit = [&budget](long long left) {
        if (left < 0) left = 0;
        if (budget < 0 || left < budget) budget = left;
    };
    if (m_nDeadline >= 0) limit(m_nDeadline - now);
    if (m_nIdleMs > 0) limit(m_nLastActive + m_nIdleMs - now);
    // The shortest limit wins: with 800 ms to the deadline, 300 ms of idle time and a cap of 500,
    // the budget is 300.
    if (m_nWindowMs > 0) limit(m_nWindowStart + m_nWindowMs - now);
    return budget;
}

long long CRequestDeadline::RemainingMs() const
{
    if (!m_bStarted || m_nDeadline < 0) return -1;
    long long left = m_nDeadline - NowMs();
    return left > 0 ? left : 0;
}
