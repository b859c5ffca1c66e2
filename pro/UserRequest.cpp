/*
 * Describes the account calls of the web API: registration, verification codes, password, profile,
 * mobile binding and space. Each class keeps its constructor arguments and, in buildParameters,
 * hands the caller's url, method and params to a webapi::ParamWriter that fills them in. The
 * requests share no state and do not call one another. Input is not validated here; the code only
 * decides which values are hashed and which are left out.
 */
#include "pro/UserRequest.h"

#include <string>

#include "pro/common/Utils.h"
#include "pro/WebApiSupport.h"

namespace pro {

CUserRegisterRequest::CUserRegisterRequest(const std::string& account, const std::string& password,
                                           const std::string& code)
    : m_strAccount(account), m_strPassword(password), m_strCode(code)
{
}

void CUserRegisterRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // An empty password has no digest: "passwd" goes out empty.
    std::string digest;
    // The result is ignored on purpose, so registration goes out even without a digest. The digest
    // keeps the case GetHash gives it, unlike the old password in CUserUpdatePasswordRequest.
    Utils::GetHash(m_strPassword, digest);
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/register")
        .Put("account", m_strAccount)
        .Put("passwd", digest)
        .Put("code", m_strCode);
}

// The flag must agree with the address, as nothing here checks its form: it alone decides whether
// the text is sent as "mobile" or as "email".
CUserValiCodeRequest::CUserValiCodeRequest(const std::string& address, bool is_mobile)
    : m_strAddress(address), m_bIsMobile(is_mobile)
{
}

void CUserValiCodeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/getvalicode")
        .Put(m_bIsMobile ? "mobile" : "email", m_strAddress);
}

CUserUpdatePasswordRequest::CUserUpdatePasswordRequest(const std::string& old_password, const std::string& new_password,
                                                       const std::string& question, const std::string& answer)
    : m_strOldPassword(old_password), m_strNewPassword(new_password), m_strQuestion(question), m_strAnswer(answer)
{
}

void CUserUpdatePasswordRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The writer is a named variable so that the URL and method are set before the digest is
    // tried. If the old password yields no digest, the function returns with those two set and no
    // fields added.
    webapi::ParamWriter writer(url, method, params);
    writer.Post(webapi::AppApiBaseUrl() + "/user/update_passwd");
    std::string digest;
    if (!Utils::GetHash(m_strOldPassword, digest)) return;
    // Question and answer are tested separately, so one can go out without the other.
    // CUserMobileBindRequest, in contrast, sends both or neither.
    writer.Put("passwd", m_strNewPassword)
        .Put("old_passwd", Utils::StringToLowerCase(digest))
        .PutIfNotEmpty("question", m_strQuestion)
        .PutIfNotEmpty("answer", m_strAnswer);
}

CUserUpdateNicknameRequest::CUserUpdateNicknameRequest(const std::string& nick_name) : m_strNickName(nick_name) {}

// The name is put without a test for empty text, so an empty nickname is not held back here.
void CUserUpdateNicknameRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/user/update_nick")
        .Put("nick_name", m_strNickName);
}

CUserSecureQuestionRequest::CUserSecureQuestionRequest() {}

void CUserSecureQuestionRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // A POST without fields of its own.
    webapi::ParamWriter(url, method, params).Post(webapi::AppApiBaseUrl() + "/user/question");
}

CUserSpaceRequest::CUserSpaceRequest() {}

void CUserSpaceRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The one call in these classes built on ApiHostUrl instead of AppApiBaseUrl, which is why its
    // path spells out "/app" itself.
    webapi::ParamWriter(url, method, params).Get(webapi::ApiHostUrl() + "/app/user/space");
}

CUserMobileBindGetCodeRequest::CUserMobileBindGetCodeRequest(const std::string& mobile) : m_strMobile(mobile) {}

// Uses the same path as CUserMobileBindRequest. The HTTP method tells them apart: GET asks for the
// code, POST binds the number with it, so changing the method here would address the other
// operation.
void CUserMobileBindGetCodeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params).Get(webapi::AppApiBaseUrl() + "/user/mobile").Put("mobile", m_strMobile);
}

CUserMobileBindRequest::CUserMobileBindRequest(const std::string& mobile, const std::string& code,
                                               const std::string& question, const std::string& answer)
    : m_strMobile(mobile), m_strCode(code), m_strQuestion(question), m_strAnswer(answer)
{
}

// Second step of the binding: the mobile number is sent again along with the code received for it.
void CUserMobileBindRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter writer(url, method, params);
    writer.Post(webapi::AppApiBaseUrl() + "/user/mobile").Put("mobile", m_strMobile).Put("code", m_strCode);
    // The question is useful only with its answer. Given question "pet" and an empty answer,
    // neither field is sent and the binding goes out with just the number and code.
    if (!m_strQuestion.empty() && !m_strAnswer.empty())
        writer.Put("question", m_strQuestion).Put("answer", m_strAnswer);
}

// Ten string arguments follow the gender, and the compiler cannot notice two of them swapped, so
// check the order at each call. Pass -1 as gender, or an empty string for a text, to leave that
// field out of the update.
CUserUpdateInfoRequest::CUserUpdateInfoRequest(int gender, const std::string& birth_prov, const std::string& birth_city,
                                               const std::string& birth_town, const std::string& link_prov,
                                               const std::string& link_city, const std::string& link_town,
                                               const std::string& address, const std::string& birthday,
                                               const std::string& blood_type, const std::string& introduce)
    : m_nGender(gender),
      m_strBirthProv(birth_prov),
      m_strBirthCity(birth_city),
      m_strBirthTown(birth_town),
      m_strLinkProv(link_prov),
      m_strLinkCity(link_city),
      m_strLinkTown(link_town),
      m_strAddress(address),
      m_strBirthday(birthday),
      m_strBloodType(blood_type),
      m_strIntroduce(introduce)
{
}

// Sends only the fields that were given. With gender 0, birth city "X" and the rest empty, the
// fields are "gender" and "location_birth[city]". As empty texts are dropped, this request cannot
// be used to blank a stored value.
void CUserUpdateInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/user/update_personal_information")
        .PutNumberUnless("gender", m_nGender, -1)
        .PutIfNotEmpty("location_birth[prov]", m_strBirthProv)
        .PutIfNotEmpty("location_birth[city]", m_strBirthCity)
        .PutIfNotEmpty("location_birth[town]", m_strBirthTown)
        .PutIfNotEmpty("location_link[prov]", m_strLinkProv)
        .PutIfNotEmpty("location_link[city]", m_strLinkCity)
        .PutIfNotEmpty("location_link[town]", m_strLinkTown)
        .PutIfNotEmpty("address", m_strAddress)
        .PutIfNotEmpty("birthday", m_strBirthday)
        .PutIfNotEmpty("blood_type", m_strBloodType)
        .PutIfNotEmpty("introduce", m_strIntroduce);
}

CUserAreaRequest::CUserAreaRequest() {}

// A GET that depends on no argument, so repeated calls describe the same request.
void CUserAreaRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params).Get(webapi::AppApiBaseUrl() + "/user/area");
}

CUserValiSmsCodeRequest::CUserValiSmsCodeRequest(const std::string& mobile, const std::string& code)
    : m_strMobile(mobile), m_strCode(code)
{
}

// Sends the number and code as given, neither hashed nor tested for being empty. Unlike
// CUserMobileBindRequest, it has its own path and takes no secret question.
void CUserValiSmsCodeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/user/vali_sms_code")
        .Put("mobile", m_strMobile)
        .Put("code", m_strCode);
}

}  // namespace pro
