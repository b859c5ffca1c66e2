#pragma once

#include <netinet/in.h>

class CCancelToken;
class CRequestDeadline;

// IPv4 name resolution that a caller can bound and cancel. getaddrinfo
// itself cannot be interrupted, so a name (not dotted text) is looked up on
// a helper thread of its own; the caller waits for it at most until the
// time limit, the request's deadline or a cancel, and then leaves the
// helper to finish and free its result alone.
class CNameResolver {
public:
    enum Result { RESOLVE_OK, RESOLVE_NOT_FOUND, RESOLVE_FAILED, RESOLVE_TIMEDOUT, RESOLVE_CANCELLED };

    // The first IPv4 address of `host` into `address`. `token` and
    // `deadline` may be null; `limitMs` <= 0 sets no limit of its own.
    static Result Resolve(const char* host, int socketType, const CCancelToken* token, CRequestDeadline* deadline,
                          long long limitMs, in_addr& address);

    // ---- test seams ----
    // Replaces getaddrinfo for names (never for dotted text); null restores
    // it.
    typedef int (*LookupFunction)(const char* host, int socketType, in_addr* address);
    static void SetLookupForTest(LookupFunction lookup);
};
