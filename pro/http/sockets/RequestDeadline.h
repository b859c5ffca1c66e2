#pragma once

// The time rules of one request, on the monotonic clock (a stepped wall
// clock changes nothing):
// - one deadline for the whole request (name lookup, connect, send, reply,
//   a redirect included);
// - an idle limit: no single wait for the peer lasts longer;
// - a low-speed floor: in every window of `windowMs` at least
//   floor × window bytes move (sent or received), so a peer that trickles
//   a byte now and then cannot hold a request for ever.
// A limit of 0 or less is off. Used by one thread at a time.
class CRequestDeadline {
public:
    enum Expiry { EXPIRY_NONE = 0, EXPIRY_DEADLINE, EXPIRY_IDLE, EXPIRY_SLOW };

    CRequestDeadline();

    // Starts the clock of a new request with these limits.
    void Start(long long totalMs, long long idleMs, long long floorBytesPerSecond, long long windowMs);
    // Idle limit and speed window start again, e.g. once a connection is
    // made; the overall deadline stays.
    void BeginTransfer();
    // `bytes` moved just now.
    void Progress(long long bytes);

    // Which rule has failed by now (and stays failed); EXPIRY_NONE while
    // every rule holds.
    Expiry Check();
    // How long a wait that starts now may last before a rule fails: at most
    // `capMs` when that is positive; -1 when nothing limits it.
    long long WaitBudgetMs(long long capMs = -1);
    // Milliseconds left until the overall deadline; -1 without one.
    long long RemainingMs() const;
    bool Started() const { return m_bStarted; }

    static long long NowMs();

private:
    bool m_bStarted;
    Expiry m_expired;
    long long m_nDeadline;      // absolute ms, or -1
    long long m_nIdleMs;
    long long m_nFloor;         // bytes per second
    long long m_nWindowMs;
    long long m_nLastActive;    // last progress (or transfer start)
    long long m_nWindowStart;
    long long m_nWindowBytes;
};
