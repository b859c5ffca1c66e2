#pragma once

#include <map>
#include <string>

#include "pro/HttpRequest.h"

namespace Json {
class Value;
}

namespace pro {

// Applies a successful sign-in reply to the session store while it is built.
class CUserLoginResponse : public CHttpResponse {
public:
    explicit CUserLoginResponse(std::string& body);
    ~CUserLoginResponse() override;
};

// The signed sign-in call: proves the account with a digest, never sends
// the password or its hash.
class CUserLoginRequest : public CHttpRequestOf<CUserLoginResponse> {
public:
    // `credentialHash`: the password is the remembered credential hash
    // already; otherwise it is the password as typed and is hashed.
    CUserLoginRequest(const std::string& account, const std::string& password, bool credentialHash = false);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters) override;

private:
    std::string m_strAccount;
    std::string m_strPassword;
    bool m_bCredentialHash;
    std::string m_strSignKey;
    std::string m_strVersion;
};

// Which keys of a sign-in reply apply: those of the sign-in response, or
// those that a reply handed over as text sets (CLoginManager::SetLoginResponse).
enum LoginReplyUse { LOGIN_REPLY_RESPONSE, LOGIN_REPLY_TEXT };

// Applies a sign-in reply's root keys to the session store, all in one
// update of the store, so no reader sees half of it.
void ApplyLoginReply(const Json::Value& root, LoginReplyUse use);

}  // namespace pro
