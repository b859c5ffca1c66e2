/*
 * Carries a web-API request from its parameters to its observers. A send builds the URL and text
 * once, then loops over Get or Post; the retry rule decides after a network failure whether to
 * pause and go round again. The reply body becomes a response object, returned to a synchronous
 * caller or shown to the observers on the sending thread. Calls into observers and retry policies
 * pass through a gate, a mutex-guarded list of the threads now inside, so that either can detach
 * while a send is running.
 */
#include "pro/HttpRequest.h"

#include <algorithm>
#include <new>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace pro {
namespace {

// Owned by the sending thread once it has started. Holding the gate by shared_ptr keeps it usable
// after the policy itself is gone.
struct SendArgs {
    std::unique_ptr<CHttpClient> client;
    INetError* policy;
    std::shared_ptr<CCallbackGate> policyGate;
};

}  // namespace

bool CCallbackGate::Enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bDetached) return false;
    // One entry per call, not per thread: a nested call from the same thread adds its id twice,
    // and each Leave takes one off.
    m_callers.push_back(std::this_thread::get_id());
    return true;
}

void CCallbackGate::Leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id());
    if (it != m_callers.end()) m_callers.erase(it);
    m_idle.notify_all();
}

void CCallbackGate::Detach()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bDetached = true;
    const std::thread::id self = std::this_thread::get_id();
    // Waits until no other thread's id is listed. The flag is set first, so the list cannot gain
    // new callers during the wait.
    m_idle.wait(lock, [&] {
        for (const std::thread::id& caller : m_callers)
            if (caller != self) return false;
        return true;
    });
}

bool CCallbackGate::IsDetached()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDetached;
}

CRetryRule::CRetryRule(INetError* policy, std::shared_ptr<CCallbackGate> policyGate)
    : m_policy(policy), m_policyGate(std::move(policyGate))
{
}

bool CRetryRule::Again(const XPHttpClient& client, const std::function<bool()>& goOn)
{
    if (client.IsCancelled()) return false;
    bool again = false;
    if (m_policy == nullptr) {
        // Starting from 3, the tests see 3, 2, 1 and then 0, so a send without a policy makes at
        // most four attempts in all.
        again = m_retriesLeft-- > 0;
    } else if (m_policyGate && m_policyGate->Enter()) {
        // A policy that has gone (detached) is not asked: give up.
        again = m_policy->NetError();
        m_policyGate->Leave();
    }
    return again && Pause(client, goOn);
}

bool CRetryRule::Pause(const XPHttpClient& client, const std::function<bool()>& goOn)
{
    if (!goOn) return client.RetryPause(kPauseMs);
    // The 1000 ms go by in 20 steps of 50 ms, with goOn asked before each step and once more at
    // the end.
    for (long long slept = 0; slept < kPauseMs; slept += kPauseStepMs) {
        if (!goOn()) return false;
        if (!client.RetryPause(std::min(kPauseStepMs, kPauseMs - slept))) return false;
    }
    return goOn();
}

bool CRetryRule::IdleTooLong(long long lastMovedTick)
{
    const long long limit = Settings::TransferIdleLimitMs();
    // A limit of 0 or less switches the check off; an idle time exactly equal to the limit is
    // still accepted.
    return limit > 0 && Utils::GetTickTime() - lastMovedTick > limit;
}

CHttpClient::CHttpClient() {}

CHttpClient::~CHttpClient() {}

std::string CHttpClient::EncodeParameters(const ParamMap& parameters)
{
    std::string text;
    // For example, a=1 and b=2 give "a=1&b=2"; an empty map gives an empty string.
    for (const auto& entry : parameters) {
        if (!text.empty()) text += "&";
        text += entry.first + "=" + Utils::FormEncode(entry.second);
    }
    return text;
}

CHttpResponse* CHttpClient::sendSync(INetError* policy)
{
    return _send(false, policy, policy ? policy->netErrorGate() : std::shared_ptr<CCallbackGate>());
}

void CHttpClient::sendAsync(std::unique_ptr<CHttpClient> request, INetError* policy)
{
    if (!request) return;
    // The policy's gate is taken now, while the caller vouches for it.
    SendArgs* args = new (std::nothrow)
        SendArgs{std::move(request), policy, policy ? policy->netErrorGate() : std::shared_ptr<CCallbackGate>()};
    if (args == nullptr) {
        // Not moved yet: told of the failure, the request goes with `request`.
        request->onError();
        return;
    }
    // Taken before the thread starts, because after a successful start the arguments belong to the
    // thread and may already be deleted.
    CHttpClient* client = args->client.get();
    if (Utils::CreateThreadEx(_sendThread, args) == 0) return;
    // No thread: the observers hear of it here rather than never, and the
    // request is released as the thread would have.
    client->onError();
    delete args;
}

unsigned long CHttpClient::_sendThread(void* arg)
{
    // Frees the arguments, and with them the request, on return, after _send has told the
    // observers.
    std::unique_ptr<SendArgs> args(static_cast<SendArgs*>(arg));
    args->client->_send(true, args->policy, args->policyGate);
    return 0;
}

void CHttpClient::cancel() { onCancel(); }

CHttpResponse* CHttpClient::_send(bool async, INetError* policy, const std::shared_ptr<CCallbackGate>& policyGate)
{
    // Must come before url() and method(): in CHttpRequest it is this call that fills in both,
    // through buildParameters.
    const ParamMap params = parameters();
    const std::string target = url();
    const HttpMethod how = method();
    const std::string text = EncodeParameters(params);
    const bool get = how == HTTP_GET;
    const std::string sendUrl = get && !text.empty() ? target + "?" + text : target;

    CRetryRule retry(policy, policyGate);
    for (;;) {
        std::string reply;
        bool networkError = false;
        bool ok = get ? m_httpClient.Get(sendUrl, reply, networkError)
                      : m_httpClient.Post(sendUrl, text, reply, networkError);
        if (ok) {
            if (!async) return onResponseSync(reply);
            onResponse(reply);
            return nullptr;
        }
        // Only network failures are retried; another kind of failure ends the loop without asking
        // the policy.
        if (!networkError || !retry.Again(m_httpClient)) break;
    }
    // A synchronous caller learns of the failure from the null return alone; no observer is
    // called.
    if (async) onError();
    return nullptr;
}

CHttpRequest::CHttpRequest() : m_method(static_cast<HttpMethod>(0)), m_session(CSessionManager::GetIdentity())
{
    m_httpClient.SetCookie(m_session.cookie);
}

CHttpRequest::~CHttpRequest() {}

std::string& CHttpRequest::url() { return m_strUrl; }

HttpMethod CHttpRequest::method() { return m_method; }

ParamMap& CHttpRequest::parameters()
{
    buildParameters(m_strUrl, m_method, m_params);
    // From the one view of the session the request was made with, so the
    // user id always matches the cookie.
    if (!m_session.resource.empty()) m_params["source"] = m_session.resource;
    if (!m_session.userId.empty()) m_params["user_id"] = m_session.userId;
    m_params["api_version"] = "2.0";
    return m_params;
}

std::vector<CHttpRequest::ObserverEntry> CHttpRequest::copyObservers()
{
    // Copied under the lock so that the callbacks can run without it and may themselves add or
    // remove observers.
    MutexLocker lock(m_mutex);
    std::vector<ObserverEntry> copy;
    for (size_t i = 0; i < m_observers.size(); ++i)
        if (!m_gates[i]->IsDetached()) copy.emplace_back(m_observers[i], m_gates[i]);
    return copy;
}

template <typename Call>
void CHttpRequest::forEachObserver(const std::vector<ObserverEntry>& observers, Call call)
{
    const std::thread::id self = std::this_thread::get_id();
    for (const ObserverEntry& entry : observers) {
        {
            // Taken off the list meanwhile: removeObserver has returned, or
            // is waiting for calls that started before it.
            MutexLocker lock(m_mutex);
            if (std::find(m_observers.begin(), m_observers.end(), entry.first) == m_observers.end()) continue;
            std::lock_guard<std::mutex> calls(m_callMutex);
            // Recorded while m_mutex is still held: a removal either comes first and the observer
            // is skipped, or comes later and finds this call to wait for.
            m_calls.emplace_back(entry.first, self);
        }
        // Refused if the observer detached after the copy was made; the record of the call is
        // still taken off below.
        if (entry.second->Enter()) {
            call(entry.first);
            entry.second->Leave();
        }
        std::lock_guard<std::mutex> calls(m_callMutex);
        auto it = std::find(m_calls.begin(), m_calls.end(), std::make_pair(entry.first, self));
        if (it != m_calls.end()) m_calls.erase(it);
        m_callDone.notify_all();
    }
}

void CHttpRequest::onError()
{
    forEachObserver(copyObservers(), [this](IHttpObserver* observer) { observer->HttpError(this, nullptr); });
}

void CHttpRequest::onResponse(std::string& body)
{
    std::vector<ObserverEntry> observers = copyObservers();
    // With nobody to tell, the body is not parsed at all.
    if (observers.empty()) return;
    std::unique_ptr<CHttpResponse> response(responseClass(body));
    forEachObserver(observers, [this, &response](IHttpObserver* observer) { observer->HttpResponse(this, response.get()); });
}

CHttpResponse* CHttpRequest::onResponseSync(std::string& body) { return responseClass(body); }

void CHttpRequest::onCancel()
{
    forEachObserver(copyObservers(), [this](IHttpObserver* observer) { observer->HttpCancel(this); });
}

void CHttpRequest::addObserver(IHttpObserver* observer)
{
    if (observer == nullptr) return;
    MutexLocker lock(m_mutex);
    // Adding an observer twice has no effect, so it is called once per event and one removal is
    // enough.
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
        m_gates.push_back(observer->httpObserverGate());
    }
}

void CHttpRequest::removeObserver(IHttpObserver* observer)
{
    {
        MutexLocker lock(m_mutex);
        auto it = std::find(m_observers.begin(), m_observers.end(), observer);
        if (it == m_observers.end()) return;
        // The gate goes first, since its index is worked out from `it`, which erasing the observer
        // would invalidate.
        m_gates.erase(m_gates.begin() + (it - m_observers.begin()));
        m_observers.erase(it);
    }
    // The fence: a call into it that began before the removal ends first.
    const std::thread::id self = std::this_thread::get_id();
    // m_mutex is already released here, so a callback still running can take it and finish instead
    // of deadlocking with this wait.
    std::unique_lock<std::mutex> calls(m_callMutex);
    m_callDone.wait(calls, [&] {
        for (const auto& call : m_calls)
            if (call.first == observer && call.second != self) return false;
        return true;
    });
}

void CHttpRequest::setCookie(const std::string& cookie) { m_httpClient.SetCookie(cookie); }

}  // namespace pro
