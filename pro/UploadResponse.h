#pragma once

#include <string>

#include "pro/HttpResponse.h"

namespace pro {

// The replies of the upload negotiation carry their own verdict in
// "statuscode" (0 = success, "statusmsg" the service's text otherwise); it
// replaces the framework's "state" rule. A reply that is not a JSON object,
// or holds no usable "statuscode", is an error with the client's code for
// that step, never a success with empty fields.

// Dispatch: a flash upload, or the upload server, key, time and pick code
// of a new upload.
class CUploadDispatchResponse : public CHttpResponse {
public:
    explicit CUploadDispatchResponse(std::string& body);
    ~CUploadDispatchResponse() override;

    bool IsFlashUpload() const { return m_bFlashUpload; }
    std::string GetUploadKey() const { return m_strUploadKey; }
    std::string GetUploadUrl() const { return m_strUploadUrl; }
    std::string GetUploadTime() const { return m_strUploadTime; }
    std::string GetPickCode() const { return m_strPickCode; }
    // The remote folder's own id: the last component of "parent/id".
    std::string GetTarget() const { return m_strTarget; }

private:
    bool m_bFlashUpload;
    std::string m_strUploadKey;
    std::string m_strUploadUrl;
    std::string m_strUploadTime;
    std::string m_strPickCode;
    std::string m_strTarget;
};

// Check: how many bytes of the file the upload server holds. `fileSize`
// bounds the offset; an offset outside 0..fileSize is refused.
class CUploadCheckResponse : public CHttpResponse {
public:
    CUploadCheckResponse(std::string& body, long long fileSize);
    ~CUploadCheckResponse() override;

    long long GetOffset() const { return m_nOffset; }

private:
    long long m_nOffset;
};

// Chunk: the bytes the upload server holds after the chunk.
class CUploadBiguploadResponse : public CHttpResponse {
public:
    CUploadBiguploadResponse(std::string& body, long long fileSize);
    ~CUploadBiguploadResponse() override;

    long long GetOffset() const { return m_nOffset; }

private:
    long long m_nOffset;
};

// True when `text` can stand in a URL or a request header as it is: no
// space, no control byte.
bool IsPlainUrlText(const std::string& text);

}  // namespace pro
