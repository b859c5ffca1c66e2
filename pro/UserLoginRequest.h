#pragma once

#include <map>
#include <string>

#include "pro/HttpRequest.h"

namespace Json {
class Value;
}

namespace pro {

// The signed sign-in call: proves the account with a digest, never sends
// the password or its hash.
class CUserLoginRequest : public CHttpRequest {
public:
    CUserLoginRequest(const std::string& account, const std::string& password);
    ~CUserLoginRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method,
                         std::map<std::string, std::string>& parameters) override;

private:
    std::string m_strAccount;
    std::string m_strPassword;
    std::string m_strSignKey;
    std::string m_strVersion;
};

// Applies a successful sign-in reply to the session store while it is built.
class CUserLoginResponse : public CHttpResponse {
public:
    explicit CUserLoginResponse(std::string& body);
    ~CUserLoginResponse() override;
};

// Applies the named root keys of a sign-in reply to the session store, in
// the order given. Shared by the response and by replies handed over as
// text; unknown names are ignored.
void ApplyLoginReplyKeys(const Json::Value& root, const char* const* keys, int count);

}  // namespace pro
