/*
 * Turns a host name into an IPv4 address without tying the caller to the length of the lookup.
 * Resolve answers dotted text itself, makes an unlimited request directly, and otherwise hands the
 * name to LookupThread through a Lookout that both threads own. The helper stores its answer there
 * under the mutex and signals, while Resolve wakes up in between to test the token, the deadline
 * and its own limit. Both routes go through Lookup, so a function set for tests applies to either.
 */
#include "pro/http/sockets/NameResolver.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "pro/common/Utils.h"
#include "pro/http/sockets/CancelToken.h"
#include "pro/http/sockets/RequestDeadline.h"

namespace {

// Null selects SystemLookup. Atomic because helper threads read it while another thread may be
// setting it.
std::atomic<CNameResolver::LookupFunction> g_lookup{nullptr};

// getaddrinfo, reduced to its first IPv4 address; the result is copied out
// before the list is freed. Answers 0, EAI_NONAME-like codes or another
// getaddrinfo error.
int SystemLookup(const char* host, int socketType, in_addr* address)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = socketType;
    struct addrinfo* result = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        if (result) freeaddrinfo(result);
        return rc != 0 ? rc : EAI_NONAME;
    }
    rc = EAI_NONAME;
    for (struct addrinfo* entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            rc = 0;
            break;
        }
    }
    freeaddrinfo(result);
    return rc;
}

int Lookup(const char* host, int socketType, in_addr* address)
{
    CNameResolver::LookupFunction lookup = g_lookup.load();
    return lookup ? lookup(host, socketType, address) : SystemLookup(host, socketType, address);
}

// Both "no such name" codes become RESOLVE_NOT_FOUND, while a passing failure such as EAI_AGAIN
// becomes RESOLVE_FAILED, so a caller can tell them apart.
CNameResolver::Result FromCode(int rc)
{
    if (rc == 0) return CNameResolver::RESOLVE_OK;
    if (rc == EAI_NONAME
#ifdef EAI_NODATA
        || rc == EAI_NODATA
#endif
    )
        return CNameResolver::RESOLVE_NOT_FOUND;
    return CNameResolver::RESOLVE_FAILED;
}

// Shared by the waiting caller and the helper; whoever lets go last frees it.
struct Lookout {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = EAI_FAIL;
    in_addr address{};
    std::string host;
    int socketType = SOCK_STREAM;
};

unsigned long LookupThread(void* raw)
{
    std::unique_ptr<std::shared_ptr<Lookout>> holder(static_cast<std::shared_ptr<Lookout>*>(raw));
    std::shared_ptr<Lookout> lookout = *holder;
    // The answer goes to a local first, since the lookup may take long and must run without the
    // mutex: Resolve needs that mutex to wake up and leave.
    in_addr address{};
    int rc = Lookup(lookout->host.c_str(), lookout->socketType, &address);
    {
        std::lock_guard<std::mutex> lock(lookout->mutex);
        lookout->rc = rc;
        lookout->address = address;
        lookout->finished = true;
    }
    lookout->done.notify_all();
    return 0;
}

}  // namespace

void CNameResolver::SetLookupForTest(LookupFunction lookup) { g_lookup = lookup; }

CNameResolver::Result CNameResolver::Resolve(const char* host, int socketType, const CCancelToken* token,
                                             CRequestDeadline* deadline, long long limitMs, in_addr& address)
{
    if (host == nullptr || host[0] == '\0') return RESOLVE_NOT_FOUND;
    // Dotted text needs no lookup at all.
    if (inet_pton(AF_INET, host, &address) == 1) return RESOLVE_OK;
    if (token && token->IsCancelled()) return RESOLVE_CANCELLED;
    if (token == nullptr && deadline == nullptr && limitMs <= 0) return FromCode(Lookup(host, socketType, &address));

    std::shared_ptr<Lookout> lookout = std::make_shared<Lookout>();
    lookout->host = host;
    lookout->socketType = socketType;
    // The thread takes one raw pointer, so it gets a heap-held shared_ptr of its own. Once the
    // thread has started, LookupThread frees it; if the start fails, it is still ours to delete.
    std::shared_ptr<Lookout>* handed = new std::shared_ptr<Lookout>(lookout);
    if (Utils::CreateThreadEx(LookupThread, handed) != 0) {
        // No helper thread: look it up here, unbounded, rather than not at all.
        delete handed;
        return FromCode(Lookup(host, socketType, &address));
    }

    const long long end = limitMs > 0 ? CRequestDeadline::NowMs() + limitMs : -1;
    // Held from before the first test of `finished` until the wait releases it, so the helper
    // cannot finish and notify unseen in between.
    std::unique_lock<std::mutex> lock(lookout->mutex);
    for (;;) {
        // Tested ahead of the cancel and the limits, so an answer that is already there is still
        // delivered.
        if (lookout->finished) {
            address = lookout->address;
            return FromCode(lookout->rc);
        }
        if (token && token->IsCancelled()) return RESOLVE_CANCELLED;
        // With 300 ms left in the deadline and 500 ms of limitMs, the wait is 300 ms; a token then
        // cuts it to kPollSliceMs if that is shorter. -1 means that nothing bounds the wait.
        long long wait = deadline ? deadline->WaitBudgetMs(-1) : -1;
        if (deadline && deadline->Check() != CRequestDeadline::EXPIRY_NONE) return RESOLVE_TIMEDOUT;
        if (end >= 0) {
            long long left = end - CRequestDeadline::NowMs();
            if (left <= 0) return RESOLVE_TIMEDOUT;
            if (wait < 0 || left < wait) wait = left;
        }
        // A cancel does not signal the condition: look at the token often.
        if (token && (wait < 0 || wait > CCancelToken::kPollSliceMs)) wait = CCancelToken::kPollSliceMs;
        if (wait < 0) {
            lookout->done.wait(lock);
        } else {
            lookout->done.wait_for(lock, std::chrono::milliseconds(wait > 0 ? wait : 1));
        }
    }
}
