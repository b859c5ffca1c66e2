#pragma once

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/TransferRequest.h"
#include "pro/UploadResponse.h"

namespace pro {

// Announces a file to the service by its hashes, name, size and target
// folder (upload URL, or the resume URL when a pick code from an earlier
// dispatch is given); with `cancel` it abandons the upload named by the
// pick code instead (cancel URL). Signed with the session's user key.
class CUploadDispatchRequest : public CHttpRequestOf<CUploadDispatchResponse> {
public:
    CUploadDispatchRequest(const std::string& fileId, const std::string& quickId, const std::string& fileName,
                           const std::string& target, const std::string& pickCode, long long fileSize,
                           const std::string& path, bool packet, bool cancel);

    // The next send carries this file id and a signature over it.
    void SetFileId(const std::string& fileId);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters) override;

    // Over the user id and key of the request's view of the session (read
    // when it was made), so signature, body and "user_id" always agree.
    std::string _getDispatchSignature();

private:
    std::string m_strFileId;
    std::string m_strQuickId;
    std::string m_strPickCode;
    std::string m_strFileName;
    std::string m_strTarget;
    std::string m_strPath;
    long long m_nFileSize;
    bool m_bPacket;
    bool m_bCancel;
};

// Asks the upload server how many bytes of the file it holds (GET).
class CUploadCheckRequest : public CHttpRequest {
public:
    CUploadCheckRequest(const std::string& uploadUrl, const std::string& uploadKey, const std::string& uploadTime,
                        const std::string& pickCode, long long fileSize);
    ~CUploadCheckRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters) override;

private:
    std::string m_strUploadUrl;
    std::string m_strUploadKey;
    std::string m_strUploadTime;
    std::string m_strPickCode;
    long long m_nFileSize;
};

// Sends one chunk of the file to the upload server (CTransferRequest::upload,
// once per chunk) and learns the bytes held afterwards; it supplies the
// chunk URL.
class CUploadBiguploadRequest : public CTransferRequest {
public:
    CUploadBiguploadRequest(const std::string& uploadUrl, const std::string& uploadKey,
                            const std::string& uploadTime, const std::string& pickCode, long long fileSize,
                            bool packet);
    ~CUploadBiguploadRequest() override;

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters) override;

private:
    std::string m_strUploadUrl;
    std::string m_strUploadKey;
    std::string m_strUploadTime;
    std::string m_strPickCode;
    bool m_bPacket;
};

// The signature of the check and chunk requests: over the upload key that
// the dispatch handed out.
std::string _getUploadSignature(const std::string& uploadKey);

// The query shared by the check and the chunk request, up to "&multiple=0".
std::string UploadQuery(const std::string& userId, const std::string& uploadKey, const std::string& uploadTime,
                        const std::string& pickCode, long long fileSize);

}  // namespace pro
