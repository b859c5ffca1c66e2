#pragma once

// Responses of the account API besides sign-in. Two of them write what they
// read into the session store and keep nothing; the others are status-only.

#include <string>

#include "pro/HttpResponse.h"

namespace pro {

// Stores the question of "data" under its "key" in the session store;
// an error verdict stores nothing.
class CUserSecureQuestionResponse : public CHttpResponse {
public:
    explicit CUserSecureQuestionResponse(std::string& body);
    ~CUserSecureQuestionResponse() override;
};

// Writes the quota of "space" into the session store, every field even
// when its key is missing; an error verdict writes nothing.
class CUserSpaceResponse : public CHttpResponse {
public:
    explicit CUserSpaceResponse(std::string& body);
    ~CUserSpaceResponse() override;
};

// Status-only responses: the verdict and nothing else.

class CUserRegisterResponse : public CHttpResponse {
public:
    explicit CUserRegisterResponse(std::string& body);
    ~CUserRegisterResponse() override;
};

class CUserValiCodeResponse : public CHttpResponse {
public:
    explicit CUserValiCodeResponse(std::string& body);
    ~CUserValiCodeResponse() override;
};

class CUserUpdatePasswordResponse : public CHttpResponse {
public:
    explicit CUserUpdatePasswordResponse(std::string& body);
    ~CUserUpdatePasswordResponse() override;
};

class CUserUpdateNicknameResponse : public CHttpResponse {
public:
    explicit CUserUpdateNicknameResponse(std::string& body);
    ~CUserUpdateNicknameResponse() override;
};

class CUserMobileBindGetCodeResponse : public CHttpResponse {
public:
    explicit CUserMobileBindGetCodeResponse(std::string& body);
    ~CUserMobileBindGetCodeResponse() override;
};

class CUserMobileBindResponse : public CHttpResponse {
public:
    explicit CUserMobileBindResponse(std::string& body);
    ~CUserMobileBindResponse() override;
};

class CUserUpdateInfoResponse : public CHttpResponse {
public:
    explicit CUserUpdateInfoResponse(std::string& body);
    ~CUserUpdateInfoResponse() override;
};

class CUserAreaResponse : public CHttpResponse {
public:
    explicit CUserAreaResponse(std::string& body);
    ~CUserAreaResponse() override;
};

class CUserValiSmsCodeResponse : public CHttpResponse {
public:
    explicit CUserValiSmsCodeResponse(std::string& body);
    ~CUserValiSmsCodeResponse() override;
};

}  // namespace pro
