#pragma once

// Requests of the account API besides sign-in (which is the service
// client's, in pro/UserLoginRequest.h). Each operation has its own path;
// there is no selector key.

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/UserLoginRequest.h"
#include "pro/UserResponse.h"

namespace pro {

// Creates an account. Only the SHA-1 of the password is sent (as "passwd");
// the password is never sent, logged or written anywhere.
class CUserRegisterRequest : public CHttpRequestOf<CUserRegisterResponse> {
public:
    CUserRegisterRequest(const std::string& account, const std::string& password, const std::string& code);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAccount;
    std::string m_strPassword;
    std::string m_strCode;
};

// Asks for a verification code, by SMS to a mobile number or by e-mail.
class CUserValiCodeRequest : public CHttpRequestOf<CUserValiCodeResponse> {
public:
    CUserValiCodeRequest(const std::string& address, bool is_mobile);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAddress;
    bool m_bIsMobile;
};

// Changes the password. The service takes the new password as typed and the
// old one as its SHA-1 in lower case; with an empty old password nothing of
// the four is sent. Passwords, the digest and the answer travel in the form
// body only: never logged or written anywhere.
//
// A second send after a setter rebuilds into the same map, so a key written
// by the earlier build and not by the later one is sent again.
class CUserUpdatePasswordRequest : public CHttpRequestOf<CUserUpdatePasswordResponse> {
public:
    CUserUpdatePasswordRequest(const std::string& old_password, const std::string& new_password,
                               const std::string& question, const std::string& answer);
    void SetOldPassword(const std::string& password) { m_strOldPassword = password; }
    void SetNewPassword(const std::string& password) { m_strNewPassword = password; }

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strOldPassword;
    std::string m_strNewPassword;
    std::string m_strQuestion;
    std::string m_strAnswer;
};

// Changes the nickname.
class CUserUpdateNicknameRequest : public CHttpRequestOf<CUserUpdateNicknameResponse> {
public:
    explicit CUserUpdateNicknameRequest(const std::string& nick_name);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strNickName;
};

// The account's security question; the reply goes into the session store.
class CUserSecureQuestionRequest : public CHttpRequestOf<CUserSecureQuestionResponse> {
public:
    CUserSecureQuestionRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// The quota; the reply goes into the session store. Its path is on the
// API host, not under the app API base.
class CUserSpaceRequest : public CHttpRequestOf<CUserSpaceResponse> {
public:
    CUserSpaceRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// Asks for the code that binds a mobile number (a GET; the POST to the
// same path binds).
class CUserMobileBindGetCodeRequest : public CHttpRequestOf<CUserMobileBindGetCodeResponse> {
public:
    explicit CUserMobileBindGetCodeRequest(const std::string& mobile);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMobile;
};

// Binds a mobile number. The question and answer go out only together; the
// answer travels in the form body only: never logged or written anywhere.
class CUserMobileBindRequest : public CHttpRequestOf<CUserMobileBindResponse> {
public:
    CUserMobileBindRequest(const std::string& mobile, const std::string& code, const std::string& question,
                           const std::string& answer);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMobile;
    std::string m_strCode;
    std::string m_strQuestion;
    std::string m_strAnswer;
};

// Changes the personal information; a gender of -1 and empty texts are not
// sent.
class CUserUpdateInfoRequest : public CHttpRequestOf<CUserUpdateInfoResponse> {
public:
    CUserUpdateInfoRequest(int gender, const std::string& birth_prov, const std::string& birth_city,
                           const std::string& birth_town, const std::string& link_prov, const std::string& link_city,
                           const std::string& link_town, const std::string& address, const std::string& birthday,
                           const std::string& blood_type, const std::string& introduce);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    int m_nGender;
    std::string m_strBirthProv;
    std::string m_strBirthCity;
    std::string m_strBirthTown;
    std::string m_strLinkProv;
    std::string m_strLinkCity;
    std::string m_strLinkTown;
    std::string m_strAddress;
    std::string m_strBirthday;
    std::string m_strBloodType;
    std::string m_strIntroduce;
};

// The area list.
class CUserAreaRequest : public CHttpRequestOf<CUserAreaResponse> {
public:
    CUserAreaRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// Checks an SMS code.
class CUserValiSmsCodeRequest : public CHttpRequestOf<CUserValiSmsCodeResponse> {
public:
    CUserValiSmsCodeRequest(const std::string& mobile, const std::string& code);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMobile;
    std::string m_strCode;
};

}  // namespace pro
