#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/common/thread/Mutex.h"
#include "pro/http/XPHttpClient.h"

namespace pro {

// 1: parameters in a form body; 2: in the query string. Anything but 2 is
// sent as POST.
enum HttpMethod { HTTP_POST = 1, HTTP_GET = 2 };

class CHttpRequest;

// The type of HttpError's second argument; always passed as null.
class CHttpError {};

// Observers of an asynchronous send, called on the sending thread.
class IHttpObserver {
public:
    virtual void HttpError(CHttpRequest* request, CHttpError* error) = 0;
    // `response` lives for the call only; copy what is needed.
    virtual void HttpResponse(CHttpRequest* request, CHttpResponse* response) = 0;
    virtual void HttpCancel(CHttpRequest* request) = 0;

protected:
    ~IHttpObserver() = default;
};

// Retry policy: true after a network failure means wait 1 s and send again.
class INetError {
public:
    virtual bool NetError(void* userData) = 0;

protected:
    ~INetError() = default;
};

// Sending side of every request.
class CHttpClient {
public:
    // Network failures of a send without a policy are retried this often.
    static const int kRetriesWithoutPolicy = 3;

    CHttpClient();

    virtual std::string& url() = 0;
    virtual std::map<std::string, std::string>& parameters() = 0;
    virtual HttpMethod method() = 0;
    virtual void onError() = 0;
    virtual void onResponse(std::string& body) = 0;
    virtual CHttpResponse* onResponseSync(std::string& body) = 0;
    virtual void onCancel() = 0;
    virtual ~CHttpClient();

    // Sends on the calling thread. The caller owns the response; null when
    // the send gave up.
    CHttpResponse* sendSync(INetError* policy, void* userData);
    // Sends on a thread of its own and reports to the observers there. The
    // request must be allocated with new and belongs to the send from now
    // on: it is deleted, with the response, once the observers are told.
    void sendAsync(INetError* policy, void* userData);
    // Tells every observer HttpCancel; a send in progress goes on.
    void cancel();

    // The token that stops this request's sends: a cancelled token ends an
    // attempt in progress and the pause before a retry within moments, and
    // the send gives up (a plain failure, never retried). Shared with the
    // canceller; null: the send cannot be stopped.
    void setCancelToken(std::shared_ptr<CCancelToken> token) { m_httpClient.SetCancelToken(std::move(token)); }

    // key=value pairs in map order joined by "&"; values form-encoded,
    // keys as they are.
    static std::string EncodeParameters(const std::map<std::string, std::string>& parameters);

    XPHttpClient& httpClient() { return m_httpClient; }

protected:
    CHttpResponse* _send(bool async, INetError* policy, void* userData);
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
    std::map<std::string, std::string>& parameters() override;
    HttpMethod method() override;
    void onError() override;
    void onResponse(std::string& body) override;
    CHttpResponse* onResponseSync(std::string& body) override;
    void onCancel() override;

    virtual CHttpResponse* responseClass(std::string& body) = 0;
    virtual void buildParameters(std::string& url, HttpMethod& method,
                                 std::map<std::string, std::string>& params) = 0;

    void addObserver(IHttpObserver* observer);
    void removeObserver(IHttpObserver* observer);
    void setCookie(const std::string& cookie);

protected:
    std::vector<IHttpObserver*> copyObservers();

    Mutex m_mutex;
    std::string m_strUrl;
    HttpMethod m_method;
    std::map<std::string, std::string> m_params;
    std::vector<IHttpObserver*> m_observers;
};

}  // namespace pro
