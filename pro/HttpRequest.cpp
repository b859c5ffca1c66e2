#include "pro/HttpRequest.h"

#include <algorithm>
#include <new>

#include "pro/SessionManager.h"
#include "pro/common/Utils.h"

namespace pro {
namespace {

struct SendArgs {
    CHttpClient* client;
    INetError* policy;
    void* userData;
};

}  // namespace

CHttpClient::CHttpClient() {}

CHttpClient::~CHttpClient() {}

std::string CHttpClient::EncodeParameters(const std::map<std::string, std::string>& parameters)
{
    std::string text;
    for (const auto& entry : parameters) {
        if (!text.empty()) text += "&";
        text += entry.first + "=" + Utils::FormEncode(entry.second);
    }
    return text;
}

CHttpResponse* CHttpClient::sendSync(INetError* policy, void* userData) { return _send(false, policy, userData); }

void CHttpClient::sendAsync(INetError* policy, void* userData)
{
    SendArgs* args = new (std::nothrow) SendArgs{this, policy, userData};
    if (args != nullptr && Utils::CreateThreadEx(_sendThread, args) == 0) return;
    // No thread: the observers hear of it here rather than never, and the
    // request handed to us is released as the thread would have.
    delete args;
    onError();
    delete this;
}

unsigned long CHttpClient::_sendThread(void* arg)
{
    SendArgs* args = static_cast<SendArgs*>(arg);
    CHttpClient* client = args->client;
    client->_send(true, args->policy, args->userData);
    delete args;
    delete client;
    return 0;
}

void CHttpClient::cancel() { onCancel(); }

CHttpResponse* CHttpClient::_send(bool async, INetError* policy, void* userData)
{
    const std::map<std::string, std::string> params = parameters();
    const std::string target = url();
    const HttpMethod how = method();
    const std::string text = EncodeParameters(params);
    const bool get = how == HTTP_GET;
    const std::string sendUrl = get && !text.empty() ? target + "?" + text : target;

    int retriesLeft = kRetriesWithoutPolicy;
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
        bool again = false;
        if (networkError && !m_httpClient.IsCancelled())
            again = policy != nullptr ? policy->NetError(userData) : retriesLeft-- > 0;
        // The pause ends early, and the send with it, once cancelled.
        if (!again || !m_httpClient.RetryPause(1000)) break;
    }
    if (async) onError();
    return nullptr;
}

CHttpRequest::CHttpRequest() : m_method(static_cast<HttpMethod>(0))
{
    m_httpClient.SetCookie(CSessionManager::GetUserCookie());
}

CHttpRequest::~CHttpRequest() {}

std::string& CHttpRequest::url() { return m_strUrl; }

HttpMethod CHttpRequest::method() { return m_method; }

std::map<std::string, std::string>& CHttpRequest::parameters()
{
    buildParameters(m_strUrl, m_method, m_params);
    const std::string resource = CSessionManager::GetResource();
    if (!resource.empty()) m_params["source"] = resource;
    const std::string userId = CSessionManager::GetUserId();
    if (!userId.empty()) m_params["user_id"] = userId;
    m_params["api_version"] = "2.0";
    return m_params;
}

std::vector<IHttpObserver*> CHttpRequest::copyObservers()
{
    MutexLocker lock(m_mutex);
    return m_observers;
}

void CHttpRequest::onError()
{
    for (IHttpObserver* observer : copyObservers()) observer->HttpError(this, nullptr);
}

void CHttpRequest::onResponse(std::string& body)
{
    std::vector<IHttpObserver*> observers = copyObservers();
    if (observers.empty()) return;
    CHttpResponse* response = responseClass(body);
    for (IHttpObserver* observer : observers) observer->HttpResponse(this, response);
    delete response;
}

CHttpResponse* CHttpRequest::onResponseSync(std::string& body) { return responseClass(body); }

void CHttpRequest::onCancel()
{
    for (IHttpObserver* observer : copyObservers()) observer->HttpCancel(this);
}

void CHttpRequest::addObserver(IHttpObserver* observer)
{
    MutexLocker lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CHttpRequest::removeObserver(IHttpObserver* observer)
{
    MutexLocker lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end()) m_observers.erase(it);
}

void CHttpRequest::setCookie(const std::string& cookie) { m_httpClient.SetCookie(cookie); }

}  // namespace pro
