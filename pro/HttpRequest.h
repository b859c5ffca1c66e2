#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/SessionManager.h"
#include "pro/common/thread/Mutex.h"
#include "pro/http/XPHttpClient.h"

namespace pro {

// 1: parameters in a form body; 2: in the query string. Anything but 2 is
// sent as POST.
enum HttpMethod { HTTP_POST = 1, HTTP_GET = 2 };

// Parameters by key, plain (unencoded) values.
using ParamMap = std::map<std::string, std::string>;

class CHttpRequest;

// The type of HttpError's second argument; always passed as null.
class CHttpError {};

// The way from a send into an observer or a policy that may go away while
// the send runs on its own thread. Every call passes through Enter/Leave;
// after Detach no call is running on another thread and none will start.
class CCallbackGate {
public:
    CCallbackGate() = default;
    CCallbackGate(const CCallbackGate&) = delete;
    CCallbackGate& operator=(const CCallbackGate&) = delete;

    // False once detached: the call must not be made.
    bool Enter();
    void Leave();
    // Waits for calls in progress on other threads; a call on the calling
    // thread itself (an observer that goes away from within its callback)
    // is not waited for.
    void Detach();
    bool IsDetached();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_bDetached = false;
    std::vector<std::thread::id> m_callers;
};

// Observers of an asynchronous send, called on the sending thread.
class IHttpObserver {
public:
    virtual void HttpError(CHttpRequest* request, CHttpError* error) = 0;
    // `response` lives for the call only; copy what is needed.
    virtual void HttpResponse(CHttpRequest* request, CHttpResponse* response) = 0;
    virtual void HttpCancel(CHttpRequest* request) = 0;

    // Shared with every request the observer is added to.
    const std::shared_ptr<CCallbackGate>& httpObserverGate() const { return m_gate; }

protected:
    IHttpObserver() : m_gate(std::make_shared<CCallbackGate>()) {}
    IHttpObserver(const IHttpObserver&) : m_gate(std::make_shared<CCallbackGate>()) {}
    IHttpObserver& operator=(const IHttpObserver&) { return *this; }
    ~IHttpObserver() { DetachHttpObserver(); }
    // Leaves every request the observer was added to: waits for a call in
    // progress on another thread, and no call follows. An observer whose
    // requests may still be in flight calls it first in its destructor,
    // before its own members go.
    void DetachHttpObserver() { m_gate->Detach(); }

private:
    std::shared_ptr<CCallbackGate> m_gate;
};

// Retry policy: true after a network failure means pause and send again
// (CRetryRule). A policy knows what it decides for (a send's policy object
// is made for its task), so nothing else is handed to it.
class INetError {
public:
    virtual bool NetError() = 0;

    const std::shared_ptr<CCallbackGate>& netErrorGate() const { return m_gate; }

protected:
    INetError() : m_gate(std::make_shared<CCallbackGate>()) {}
    INetError(const INetError&) : m_gate(std::make_shared<CCallbackGate>()) {}
    INetError& operator=(const INetError&) { return *this; }
    ~INetError() { DetachNetErrorPolicy(); }
    // As DetachHttpObserver, for a policy: a detached policy is not asked
    // again, and the send gives up at its next network failure.
    void DetachNetErrorPolicy() { m_gate->Detach(); }

private:
    std::shared_ptr<CCallbackGate> m_gate;
};

// The one rule of every send loop after a network failure (the web-API
// send and the chunk send): the policy is asked through its gate (a
// detached one is not: the send gives up); without a policy the send goes
// kRetriesWithoutPolicy more times. Never once the client was cancelled.
// Another attempt follows a pause of kPauseMs. A policy ends the retries of
// a sender whose bytes have not moved for longer than the idle limit.
class CRetryRule {
public:
    static constexpr long long kPauseMs = 1000;
    static constexpr int kRetriesWithoutPolicy = 3;

    CRetryRule(INetError* policy, std::shared_ptr<CCallbackGate> policyGate);

    // After a network failure of `client`'s call: true once the pause
    // before the next attempt is over. False: the send ends (the client was
    // cancelled, the policy said no, or `goOn` turned false in the pause).
    bool Again(const XPHttpClient& client, const std::function<bool()>& goOn = nullptr);

    // The pause alone; false as soon as the client is cancelled or `goOn`
    // no longer holds (looked at every kPauseStepMs).
    static bool Pause(const XPHttpClient& client, const std::function<bool()>& goOn = nullptr);
    static constexpr long long kPauseStepMs = 50;

    // Nothing of a sender has moved since `lastMovedTick` (Utils::GetTickTime)
    // for longer than the idle limit (the TransferIdleLimitMs setting; 0:
    // never too long).
    static bool IdleTooLong(long long lastMovedTick);

private:
    INetError* m_policy;
    std::shared_ptr<CCallbackGate> m_policyGate;
    int m_retriesLeft = kRetriesWithoutPolicy;
};

// Sending side of every request.
class CHttpClient {
public:
    CHttpClient();

    virtual std::string& url() = 0;
    virtual ParamMap& parameters() = 0;
    virtual HttpMethod method() = 0;
    virtual void onError() = 0;
    virtual void onResponse(std::string& body) = 0;
    virtual CHttpResponse* onResponseSync(std::string& body) = 0;
    virtual void onCancel() = 0;
    virtual ~CHttpClient();

    // Sends on the calling thread. The caller owns the response; null when
    // the send gave up.
    CHttpResponse* sendSync(INetError* policy);
    // Sends `request` on a thread of its own and reports to its observers
    // there. The send owns the request: it is deleted, with the response,
    // once the observers are told; the caller keeps no pointer to it.
    // Observers and the policy may go away meanwhile if they detach first
    // (IHttpObserver::DetachHttpObserver, INetError::DetachNetErrorPolicy).
    static void sendAsync(std::unique_ptr<CHttpClient> request, INetError* policy);
    // Tells every observer HttpCancel; a send in progress goes on.
    void cancel();

    // The token that stops this request's sends: a cancelled token ends an
    // attempt in progress and the pause before a retry within moments, and
    // the send gives up (a plain failure, never retried). Shared with the
    // canceller; null: the send cannot be stopped.
    void setCancelToken(std::shared_ptr<CCancelToken> token) { m_httpClient.SetCancelToken(std::move(token)); }

    // key=value pairs in map order joined by "&"; values form-encoded,
    // keys as they are.
    static std::string EncodeParameters(const ParamMap& parameters);

    XPHttpClient& httpClient() { return m_httpClient; }

protected:
    CHttpResponse* _send(bool async, INetError* policy, const std::shared_ptr<CCallbackGate>& policyGate);
    static unsigned long _sendThread(void* arg);

    XPHttpClient m_httpClient;
};

// Base of every web-API request. A concrete request supplies its URL,
// method and own parameters (buildParameters, plain values) and its
// response class; the framework adds "source", "user_id" and "api_version".
class CHttpRequest : public CHttpClient {
public:
    CHttpRequest();
    ~CHttpRequest() override;

    std::string& url() override;
    ParamMap& parameters() override;
    HttpMethod method() override;
    void onError() override;
    void onResponse(std::string& body) override;
    CHttpResponse* onResponseSync(std::string& body) override;
    void onCancel() override;

    virtual CHttpResponse* responseClass(std::string& body) = 0;
    virtual void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) = 0;

    void addObserver(IHttpObserver* observer);
    // Takes the observer off the list and waits for a call of this request
    // into it that is in progress on another thread: once it returns, the
    // request no longer touches the observer.
    void removeObserver(IHttpObserver* observer);
    void setCookie(const std::string& cookie);

    // The session values the request relies on together (user id, user
    // key, cookie, resource), read in one step when the request is made, so
    // a sign-in in between cannot mix two sessions in one request.
    const SessionIdentity& session() const { return m_session; }

protected:
    typedef std::pair<IHttpObserver*, std::shared_ptr<CCallbackGate>> ObserverEntry;
    std::vector<ObserverEntry> copyObservers();
    // Calls `call` on every observer still attached, outside every lock.
    template <typename Call>
    void forEachObserver(const std::vector<ObserverEntry>& observers, Call call);

    Mutex m_mutex;
    std::string m_strUrl;
    HttpMethod m_method;
    ParamMap m_params;
    std::vector<IHttpObserver*> m_observers;
    std::vector<std::shared_ptr<CCallbackGate>> m_gates;  // one per observer, same order
    SessionIdentity m_session;

private:
    // Calls of this request into its observers in progress, for the fence
    // of removeObserver.
    std::mutex m_callMutex;
    std::condition_variable m_callDone;
    std::vector<std::pair<IHttpObserver*, std::thread::id>> m_calls;
};

// The base of a request whose reply is read by `Response` (made from the
// reply's body): the request itself supplies its constructor and
// buildParameters.
template <class Response>
class CHttpRequestOf : public CHttpRequest {
public:
    CHttpResponse* responseClass(std::string& body) override { return new Response(body); }
};

}  // namespace pro
