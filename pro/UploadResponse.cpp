#include "pro/UploadResponse.h"

#include <json/json.h>

#include <climits>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

namespace pro {
namespace {

// "statuscode" as a number or as decimal text; false when it is missing or
// of any other kind.
bool ReadStatusCode(const Json::Value& root, int& code)
{
    const Json::Value& value = Utils::GetJsonMember(root, "statuscode");
    long long number = 0;
    if (value.isIntegral()) {
        number = Utils::GetIntFromJsonValue(value);
    } else if (value.isString()) {
        const std::string text = value.asString();
        size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
        if (digits == text.size() || text.size() > 12) return false;
        for (size_t i = digits; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        number = Utils::StringS2I(text);
    } else {
        return false;
    }
    if (number < INT_MIN || number > INT_MAX) return false;
    code = static_cast<int>(number);
    return true;
}

// Applies "statuscode" as the reply's verdict. True when the reply is a
// success whose own keys are to be read.
bool ApplyStatus(CHttpResponse& response, const Json::Value& root, int badReplyCode)
{
    int code = 0;
    if (!root.isObject() || !ReadStatusCode(root, code)) {
        response.setError(true);
        response.setErrorCode(badReplyCode);
        response.setErrorMessage(ErrorManager::GetErrorMessage(badReplyCode));
        return false;
    }
    response.setErrorCode(code);
    if (code != 0) {
        response.setError(true);
        response.setErrorMessage(Utils::GetStringFromJsonValue(Utils::GetJsonMember(root, "statusmsg")));
        return false;
    }
    response.setError(false);
    response.setErrorMessage(std::string());
    return true;
}

void Refuse(CHttpResponse& response, int code)
{
    response.setError(true);
    response.setErrorCode(code);
    response.setErrorMessage(ErrorManager::GetErrorMessage(code));
}

// The offset of a check or chunk reply; false when it lies outside the file.
bool ReadOffset(const Json::Value& root, long long fileSize, long long& offset)
{
    long long value = Utils::GetIntFromJsonValue(Utils::GetJsonMember(root, "offset"));
    if (value < 0 || value > fileSize) return false;
    offset = value;
    return true;
}

std::string Text(const Json::Value& root, const char* key)
{
    return Utils::GetStringFromJsonValue(Utils::GetJsonMember(root, key));
}

}  // namespace

bool IsPlainUrlText(const std::string& text)
{
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

CUploadDispatchResponse::CUploadDispatchResponse(std::string& body) : CHttpResponse(body), m_bFlashUpload(false)
{
    // The body holds the upload key: only the verdict goes to the sink.
    if (!ApplyStatus(*this, m_root, ErrorCode::kNoDispatch)) {
        Utils::OutputDebugStringEx("CUploadDispatchResponse::CUploadDispatchResponse: statuscode " +
                                   Utils::StringI2S(errorCode()));
        return;
    }
    const bool flash = Utils::GetIntFromJsonValue(Utils::GetJsonMember(m_root, "status")) == 2;
    std::string uploadUrl = Text(m_root, "uploadurl");
    std::string uploadTime = Text(m_root, "uploadtime");
    std::string pickCode = Text(m_root, "pickcode");
    // These go into later URLs and the multipart header as they are: a
    // space, a control byte or a quote would change those requests.
    bool usable = IsPlainUrlText(uploadUrl) && IsPlainUrlText(uploadTime) && IsPlainUrlText(pickCode) &&
                  pickCode.find('"') == std::string::npos && pickCode.find('\\') == std::string::npos;
    // A new upload without a pick code starts at offset 0 with an empty one;
    // without an upload server there is nowhere to send it.
    if (!flash && uploadUrl.empty()) usable = false;
    if (!usable) {
        Refuse(*this, ErrorCode::kNoDispatch);
        Utils::OutputDebugStringEx("CUploadDispatchResponse::CUploadDispatchResponse: unusable upload values");
        return;
    }
    m_bFlashUpload = flash;
    m_strUploadKey = Text(m_root, "uploadkey");
    m_strUploadUrl = uploadUrl;
    m_strUploadTime = uploadTime;
    m_strPickCode = pickCode;
    m_strTarget = Text(m_root, "target");
    size_t slash = m_strTarget.rfind('/');
    if (slash != std::string::npos) m_strTarget.erase(0, slash + 1);
    Utils::OutputDebugStringEx(std::string("CUploadDispatchResponse::CUploadDispatchResponse: statuscode 0") +
                               (flash ? " flash" : ""));
}

CUploadDispatchResponse::~CUploadDispatchResponse() {}

CUploadCheckResponse::CUploadCheckResponse(std::string& body, long long fileSize) : CHttpResponse(body), m_nOffset(0)
{
    if (!ApplyStatus(*this, m_root, ErrorCode::kNoCheck)) return;
    if (!ReadOffset(m_root, fileSize, m_nOffset)) Refuse(*this, ErrorCode::kNoCheck);
}

CUploadCheckResponse::~CUploadCheckResponse() {}

CUploadBiguploadResponse::CUploadBiguploadResponse(std::string& body, long long fileSize)
    : CHttpResponse(body), m_nOffset(0)
{
    if (!ApplyStatus(*this, m_root, ErrorCode::kNoChunk)) return;
    if (!ReadOffset(m_root, fileSize, m_nOffset)) Refuse(*this, ErrorCode::kNoChunk);
}

CUploadBiguploadResponse::~CUploadBiguploadResponse() {}

}  // namespace pro
