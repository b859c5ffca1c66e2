/*
 * Turns the body of an account API reply into a verdict and, for two kinds of reply, into session
 * data. Each constructor hands the body to CHttpResponse, and the two that store data then read
 * m_root and pass the values to CSessionManager's static setters. The remaining classes add
 * nothing to the base, so callers get only its verdict from them.
 */
#include "pro/UserResponse.h"

#include <json/json.h>

#include "pro/SessionManager.h"
#include "pro/WebApiSupport.h"

namespace pro {

CUserSecureQuestionResponse::CUserSecureQuestionResponse(std::string& body) : CHttpResponse(body)
{
    // Must come before the setters, so that a failed reply leaves the values already in the
    // session as they were.
    if (isError()) return;
    const Json::Value& data = webapi::Member(m_root, "data");
    // Without a "data" object, a reply that is no error stores key 0 with an empty question.
    CSessionManager::SetSecureQuestion(webapi::Int32(data, "key"), webapi::Text(data, "question"));
}

CUserSecureQuestionResponse::~CUserSecureQuestionResponse() {}

CUserSpaceResponse::CUserSpaceResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    const Json::Value& space = webapi::Member(m_root, "space");
    // These four are the service's ready-made texts, stored as they come and not computed from the
    // byte counts below.
    CSessionManager::SetSpaceUsedPercent(webapi::Text(space, "size_used_percent"));
    CSessionManager::SetSpaceTotalSize(webapi::Text(space, "size_total"));
    CSessionManager::SetSpaceUsedSize(webapi::Text(space, "size_used"));
    CSessionManager::SetSpaceRemainSize(webapi::Text(space, "size_remain"));
    // Int64 returns a number, so these calls pick the numeric overloads of the setters used above
    // with text.
    CSessionManager::SetSpaceTotalSize(webapi::Int64(space, "byte_size_total"));
    CSessionManager::SetSpaceUsedSize(webapi::Int64(space, "byte_size_used"));
    CSessionManager::SetSpaceRemainSize(webapi::Int64(space, "byte_size_remain"));
}

CUserSpaceResponse::~CUserSpaceResponse() {}

CUserRegisterResponse::CUserRegisterResponse(std::string& body) : CHttpResponse(body) {}
CUserRegisterResponse::~CUserRegisterResponse() {}

CUserValiCodeResponse::CUserValiCodeResponse(std::string& body) : CHttpResponse(body) {}
CUserValiCodeResponse::~CUserValiCodeResponse() {}

CUserUpdatePasswordResponse::CUserUpdatePasswordResponse(std::string& body) : CHttpResponse(body) {}
CUserUpdatePasswordResponse::~CUserUpdatePasswordResponse() {}

CUserUpdateNicknameResponse::CUserUpdateNicknameResponse(std::string& body) : CHttpResponse(body) {}
CUserUpdateNicknameResponse::~CUserUpdateNicknameResponse() {}

CUserMobileBindGetCodeResponse::CUserMobileBindGetCodeResponse(std::string& body) : CHttpResponse(body) {}
CUserMobileBindGetCodeResponse::~CUserMobileBindGetCodeResponse() {}

CUserMobileBindResponse::CUserMobileBindResponse(std::string& body) : CHttpResponse(body) {}
CUserMobileBindResponse::~CUserMobileBindResponse() {}

CUserUpdateInfoResponse::CUserUpdateInfoResponse(std::string& body) : CHttpResponse(body) {}
CUserUpdateInfoResponse::~CUserUpdateInfoResponse() {}

CUserAreaResponse::CUserAreaResponse(std::string& body) : CHttpResponse(body) {}
CUserAreaResponse::~CUserAreaResponse() {}

CUserValiSmsCodeResponse::CUserValiSmsCodeResponse(std::string& body) : CHttpResponse(body) {}
CUserValiSmsCodeResponse::~CUserValiSmsCodeResponse() {}

}  // namespace pro
