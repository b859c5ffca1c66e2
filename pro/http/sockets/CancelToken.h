#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Cancellation of the requests that use it: an atomic flag and a descriptor
// that becomes readable once the flag is set, so a thread blocked in poll on
// a socket (connect, send, receive) or in a retry pause wakes at once.
//
// Any thread may call Cancel; the flag stays set until Reset. A token is
// shared by the canceller and the requests (std::shared_ptr), so neither has
// to outlive the other. Without a descriptor (the system refused one) the
// waits look at the flag every few tens of milliseconds instead.
class CCancelToken {
public:
    CCancelToken();
    ~CCancelToken();
    CCancelToken(const CCancelToken&) = delete;
    CCancelToken& operator=(const CCancelToken&) = delete;

    // Sets the flag and wakes every wait on the token. Idempotent.
    void Cancel();
    bool IsCancelled() const { return m_bCancelled.load(); }
    // Clears the flag for a fresh run; only while no request uses the token.
    void Reset();

    // Readable while the token is cancelled; -1 when there is none.
    int WaitDescriptor() const { return m_fds[0]; }

    // Waits `milliseconds` unless cancelled first; true when the whole time
    // passed, false (at once) when the token is or becomes cancelled.
    bool SleepFor(long long milliseconds) const;

    // Wait slice used when a token has no descriptor.
    static const int kPollSliceMs = 20;

private:
    std::atomic<bool> m_bCancelled;
    int m_fds[2];  // pipe: [0] watched, [1] written by Cancel
};

// Cancels a token as soon as a condition stops holding. One process-wide
// thread looks at every live watch every few tens of milliseconds, so a
// worker blocked in a connect, send or receive leaves promptly when another
// thread makes the condition false.
class XPCancelWatch {
public:
    // `holds` is asked on the watch thread until this object is destroyed.
    XPCancelWatch(std::function<bool()> holds, std::shared_ptr<CCancelToken> token);
    // Once it returns, `holds` is never asked again.
    ~XPCancelWatch();
    XPCancelWatch(const XPCancelWatch&) = delete;
    XPCancelWatch& operator=(const XPCancelWatch&) = delete;

    static constexpr int kIntervalMs = 50;

    struct Entry;

private:
    Entry* m_pEntry;
};
