#pragma once

#include <string>

#include "pro/http/XPHttpClient.h"

class ITransferProgressDelegate;

// The HTTP client that moves file bytes: one chunk of a file as a
// multipart/form-data POST over a fresh connection, with the chunk's range
// and block hash, reporting progress per piece sent. A stop or delete of the
// chunk's task ends the attempt within a short wait, wherever it stands.
class XPHttpClientEx : public XPHttpClient {
public:
    XPHttpClientEx();
    ~XPHttpClientEx() override;

    // Sends the chunk that `uploadObj` (a transfer::UploadObj) describes.
    // True: `reply` holds the reply body. False: `networkError` is set for
    // failures worth sending again and left alone otherwise.
    bool Upload(const std::string& url, void* uploadObj, std::string& reply, bool& networkError,
                ITransferProgressDelegate* delegate);

    int GetHttpCode() const { return m_nHttpCode; }
    std::string GetLocation() const { return m_strHttpLocation; }

    // Multipart boundary of one attempt: 23 "-", "kivupload.", the time in
    // milliseconds.
    static std::string MakeBoundary(long long nowMs);

    // Bytes put on the wire per send of the chunk's data.
    static const size_t kSendPiece = 8096;

protected:
    int m_nHttpCode;
    long long m_nHttpContentLength;
    std::string m_strHttpLocation;
};
