#include "pro/HttpResponse.h"

#include "pro/common/Utils.h"

namespace pro {

CHttpResponse::CHttpResponse(const std::string& body) : m_nErrorCode(0), m_bError(true)
{
    if (!Utils::ParseJson(body, m_root)) {
        m_root = Json::Value();
        return;
    }
    if (!m_root.isObject()) return;
    m_bError = !Utils::GetBoolFromJsonValue(Utils::GetJsonMember(m_root, "state"));
    if (!m_bError) return;
    m_strErrorMessage = Utils::GetStringFromJsonValue(Utils::GetJsonMember(m_root, "error"));
    static const char* const kCodeKeys[] = {"error_code", "errorcode", "code", "errNo", "errCode"};
    for (const char* key : kCodeKeys) {
        int code = static_cast<int>(Utils::GetIntFromJsonValue(Utils::GetJsonMember(m_root, key)));
        if (code != 0) {
            m_nErrorCode = code;
            break;
        }
    }
}

CHttpResponse::~CHttpResponse() {}

}  // namespace pro
