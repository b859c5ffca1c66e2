#include "pro/HttpResponse.h"

#include <climits>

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
        // Clamped, not cut to 32 bits: a code past the int range (or one whose
        // low bits are 0) must not read as "no error code".
        long long code = Utils::GetIntFromJsonValue(Utils::GetJsonMember(m_root, key));
        if (code != 0) {
            m_nErrorCode = code > INT_MAX ? INT_MAX : code < INT_MIN ? INT_MIN : static_cast<int>(code);
            break;
        }
    }
}

CHttpResponse::~CHttpResponse() {}

}  // namespace pro
