#pragma once

#include <string>
#include <vector>

#include "pro/HttpResponse.h"

namespace pro {

// The pick-code endpoint's reply: the token is checked and the payload
// decrypted in the key scheme of PickCodeScheme.h. A reply that cannot be
// read carries no file data and is an error: the envelope's own code when
// it had one, else ErrorCode::kPickCodeUnresolved.
class CPickCodeResponse : public CHttpResponse {
public:
    explicit CPickCodeResponse(std::string& body);
    ~CPickCodeResponse() override;

    std::string GetFileName() const { return m_strFileName; }
    std::string GetFileId() const { return m_strFileId; }
    std::string GetQuickId() const { return m_strQuickId; }
    long long GetFileSize() const { return m_nFileSize; }
    // Valid while the response lives.
    const std::vector<std::string>& GetDownloadUrls() const { return m_downloadUrls; }

private:
    // False when the reply cannot be read; `payload` is its decrypted JSON.
    bool _OpenReply(Json::Value& payload);

    std::string m_strFileName;
    std::string m_strFileId;
    std::string m_strQuickId;
    long long m_nFileSize;
    std::vector<std::string> m_downloadUrls;
};

}  // namespace pro
