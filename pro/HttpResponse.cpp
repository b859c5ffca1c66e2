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
    // The first non-zero code in int range wins. A code past that range is
    // not cut to its low 32 bits (4294967296 would read as 0): a later key
    // in range goes first, and without one it is clamped, so an error reply
    // never reads as "no code" for it.
    long long outOfRange = 0;
    for (const char* key : kCodeKeys) {
        long long code = Utils::GetIntFromJsonValue(Utils::GetJsonMember(m_root, key));
        if (code == 0) continue;
        if (code > INT_MAX || code < INT_MIN) {
            if (outOfRange == 0) outOfRange = code;
            continue;
        }
        m_nErrorCode = static_cast<int>(code);
        return;
    }
    if (outOfRange != 0) m_nErrorCode = outOfRange > 0 ? INT_MAX : INT_MIN;
}

CHttpResponse::~CHttpResponse() {}

}  // namespace pro
