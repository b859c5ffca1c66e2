#pragma once

// Requests of the SMS share API: one endpoint, the operation chosen by "ac".
// The service's path is "/app/sms_share" under the app API base, so "/app"
// appears twice in the URL.

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/SmsShareResponse.h"

namespace pro {

// Shares file `file_id` (in folder `cid` of area `aid`) with a mobile number.
class CSmsShareRequest : public CHttpRequestOf<CSmsShareResponse> {
public:
    CSmsShareRequest(const std::string& mobile, const std::string& file_id, const std::string& cid,
                     const std::string& aid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strFileId;
    std::string m_strMobile;
};

// The signed-in user's shares.
class CSmsShareListRequest : public CHttpRequestOf<CSmsShareListResponse> {
public:
    CSmsShareListRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// Deletes the share with this code (the "code" of the share list).
class CSmsShareDeleteRequest : public CHttpRequestOf<CSmsShareDeleteResponse> {
public:
    explicit CSmsShareDeleteRequest(const std::string& code);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strCode;
};

// Saves the shared file of this code into the net disk.
class CSmsShareSaveRequest : public CHttpRequestOf<CSmsShareSaveResponse> {
public:
    explicit CSmsShareSaveRequest(const std::string& code);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strCode;
};

// Shares a file by e-mail; an empty `content` sends the default message text.
class CSmsShareEmailRequest : public CHttpRequestOf<CSmsShareEmailResponse> {
public:
    CSmsShareEmailRequest(const std::string& email, const std::string& file_id, const std::string& cid,
                          const std::string& aid, const std::string& content);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strFileId;
    std::string m_strEmail;
    std::string m_strContent;
};

}  // namespace pro
