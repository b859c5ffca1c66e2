/*
 * Builds the form of five share operations: send to a mobile, list, delete, save and send by
 * e-mail. Each constructor only copies its arguments, and buildParameters later writes the URL,
 * the POST method and the parameters into the caller's variables. Nothing here checks the values,
 * so an empty id is passed on as it is.
 */
#include "pro/SmsShareRequest.h"

#include <string>

#include "pro/WebApiSupport.h"

namespace pro {

namespace {

// The message of an e-mail share sent without one.
const char kDefaultEmailContent[] = "网盘文件邮件分享";

}  // namespace

// All four arguments are strings and come in another order than the members, so swapped arguments
// compile without a warning.
CSmsShareRequest::CSmsShareRequest(const std::string& mobile, const std::string& file_id, const std::string& cid,
                                   const std::string& aid)
    : m_strAid(aid), m_strCid(cid), m_strFileId(file_id), m_strMobile(mobile)
{
}

void CSmsShareRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/app/sms_share")
        .Put("ac", "SHARE")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("file_id", m_strFileId)
        .Put("mobile", m_strMobile);
}

CSmsShareListRequest::CSmsShareListRequest() {}

void CSmsShareListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The operation is the only parameter put in here: no page or limit is asked for.
    webapi::ParamWriter(url, method, params).Post(webapi::AppApiBaseUrl() + "/app/sms_share").Put("ac", "LIST");
}

CSmsShareDeleteRequest::CSmsShareDeleteRequest(const std::string& code) : m_strCode(code) {}

void CSmsShareDeleteRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Differs from the save request only in "ac"; the same code sent with the wrong word would act
    // on the share differently.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/app/sms_share")
        .Put("ac", "DELETE")
        .Put("code", m_strCode);
}

CSmsShareSaveRequest::CSmsShareSaveRequest(const std::string& code) : m_strCode(code) {}

void CSmsShareSaveRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/app/sms_share")
        .Put("ac", "SAVE")
        .Put("code", m_strCode);
}

CSmsShareEmailRequest::CSmsShareEmailRequest(const std::string& email, const std::string& file_id,
                                             const std::string& cid, const std::string& aid, const std::string& content)
    : m_strAid(aid), m_strCid(cid), m_strFileId(file_id), m_strEmail(email), m_strContent(content)
{
}

void CSmsShareEmailRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The default text is chosen here rather than in the constructor, so m_strContent keeps what
    // the caller gave. Only an empty string is replaced; a single space is sent as it is.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/app/sms_share")
        .Put("ac", "EMAIL")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("file_id", m_strFileId)
        .Put("email", m_strEmail)
        .Put("content", m_strContent.empty() ? std::string(kDefaultEmailContent) : m_strContent);
}

}  // namespace pro
