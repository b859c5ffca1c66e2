/*
 * Builds the requests that negotiate and carry out a file upload. The dispatch request is signed
 * with the session's user key, and its reply supplies the upload URL, key, time and pick code that
 * the check and chunk constructors take. Those two share the query made by UploadQuery and add
 * their own path to the upload URL. URLs and signatures are not stored: buildParameters works them
 * out from the fields, session() and Settings on every call.
 */
#include "pro/UploadRequest.h"

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace pro {
namespace {

std::string ApplicationId() { return Settings::Get(Settings::Key::ApplicationId); }

// Position matters: the filler ends the outer dispatch text but begins the text signed for check
// and chunk requests.
std::string Filler() { return Settings::Get(Settings::Key::SignatureFiller); }

// "?appid=...&appversion=...&format=json": the head of every negotiation query.
std::string QueryHead()
{
    // Starts the query with "?", so callers put the path before it and append further pairs with
    // "&".
    return "?appid=" + Utils::FormEncode(ApplicationId()) + "&appversion=" + Utils::FormEncode(Settings::ClientVersion()) +
           "&format=json";
}

}  // namespace

// ---------------------------------------------------------------- dispatch

CUploadDispatchRequest::CUploadDispatchRequest(const std::string& fileId, const std::string& quickId,
                                               const std::string& fileName, const std::string& target,
                                               const std::string& pickCode, long long fileSize,
                                               const std::string& path, bool packet, bool cancel)
    : m_strFileId(fileId),
      m_strQuickId(quickId),
      m_strPickCode(pickCode),
      m_strFileName(fileName),
      m_strTarget(target),
      m_strPath(path),
      m_nFileSize(fileSize),
      m_bPacket(packet),
      m_bCancel(cancel)
{
}

// Nothing else needs resetting, because the signature is computed in buildParameters and not
// cached.
void CUploadDispatchRequest::SetFileId(const std::string& fileId) { m_strFileId = fileId; }

// Two nested digests: the inner one covers the upload's identity, the outer one wraps it in the
// user key and the filler. The values are joined without separators, so their order is part of the
// signature. If either digest fails the result is empty, and buildParameters then sends "&sig="
// with no value.
std::string CUploadDispatchRequest::_getDispatchSignature()
{
    std::string inner;
    if (!Utils::GetHash(session().userId + m_strFileId + m_strQuickId + m_strPickCode + m_strTarget + ApplicationId(),
                        inner))
        return std::string();
    std::string signature;
    // The inner digest must be lower case here, since the outer digest is taken over its text and
    // a change of case would change the signature.
    if (!Utils::GetHash(session().userKey + Utils::StringToLowerCase(inner) + Filler(), signature)) return std::string();
    return signature;
}

void CUploadDispatchRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters)
{
    // Cancel is tested first because a cancel also carries a pick code: with cancel set and pick
    // code "abc" the cancel URL is used, not the resume URL.
    if (m_bCancel)
        url = CSessionManager::GetCancelUrl();
    else if (!m_strPickCode.empty())
        url = CSessionManager::GetResumeUrl();
    else
        url = CSessionManager::GetUploadUrl();
    url += QueryHead() + "&isp=" + Utils::StringI2S(CSessionManager::GetISPType()) + "&sig=" + _getDispatchSignature();
    // The packet flag goes into the query here and into the body below; keep the two in step.
    if (m_bPacket) url += "&packet=1";
    method = HTTP_POST;

    parameters.clear();
    parameters["userid"] = session().userId;
    parameters["filename"] = m_strFileName;
    parameters["filesize"] = Utils::StringI2S(m_nFileSize);
    parameters["target"] = m_strTarget;
    parameters["fileid"] = m_strFileId;
    parameters["quickid"] = m_strQuickId;
    parameters["pickcode"] = m_strPickCode;
    if (m_bPacket) parameters["packet"] = "1";
    if (!m_strPath.empty()) parameters["path"] = m_strPath;
}

// ---------------------------------------------------------------- check and chunk

std::string _getUploadSignature(const std::string& uploadKey)
{
    std::string signature;
    if (!Utils::GetHash(Filler() + uploadKey + ApplicationId(), signature)) return std::string();
    return signature;
}

// The packet flag is left out of the shared part; the chunk request appends it after
// "&multiple=0".
std::string UploadQuery(const std::string& userId, const std::string& uploadKey, const std::string& uploadTime,
                        const std::string& pickCode, long long fileSize)
{
    return QueryHead() + "&ets=" + Utils::FormEncode(uploadTime) + "&filesize=" + Utils::StringI2S(fileSize) +
           "&userid=" + Utils::FormEncode(userId) + "&pickcode=" + Utils::FormEncode(pickCode) +
           "&sig=" + _getUploadSignature(uploadKey) + "&multiple=0";
}

CUploadCheckRequest::CUploadCheckRequest(const std::string& uploadUrl, const std::string& uploadKey,
                                         const std::string& uploadTime, const std::string& pickCode,
                                         long long fileSize)
    : m_strUploadUrl(uploadUrl),
      m_strUploadKey(uploadKey),
      m_strUploadTime(uploadTime),
      m_strPickCode(pickCode),
      m_nFileSize(fileSize)
{
}

CUploadCheckRequest::~CUploadCheckRequest() {}

CHttpResponse* CUploadCheckRequest::responseClass(std::string& body)
{
    // The reply needs the file size as well as the body: with size 1000 an offset of 1000 is
    // accepted and 1001 refused.
    return new CUploadCheckResponse(body, m_nFileSize);
}

void CUploadCheckRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters)
{
    // The framework puts its common parameters behind a second "?"; the
    // upload server reads the query that way.
    url = m_strUploadUrl + "/2.0/check" + UploadQuery(session().userId, m_strUploadKey, m_strUploadTime, m_strPickCode, m_nFileSize);
    method = HTTP_GET;
    // Everything is already in the URL, so the map is emptied.
    parameters.clear();
}

CUploadBiguploadRequest::CUploadBiguploadRequest(const std::string& uploadUrl, const std::string& uploadKey,
                                                 const std::string& uploadTime, const std::string& pickCode,
                                                 long long fileSize, bool packet)
    : CTransferRequest(fileSize),
      m_strUploadUrl(uploadUrl),
      m_strUploadKey(uploadKey),
      m_strUploadTime(uploadTime),
      m_strPickCode(pickCode),
      m_bPacket(packet)
{
}

CUploadBiguploadRequest::~CUploadBiguploadRequest() {}

// The method argument is unnamed because this override leaves the caller's value as it is. The
// file size comes from CTransferRequest, which received it in the constructor.
void CUploadBiguploadRequest::buildParameters(std::string& url, HttpMethod&, ParamMap& parameters)
{
    url = m_strUploadUrl + "/2.0/bigupload" + UploadQuery(session().userId, m_strUploadKey, m_strUploadTime, m_strPickCode, m_nFileSize);
    if (m_bPacket) url += "&packet=1";
    parameters.clear();
}

}  // namespace pro
