#pragma once

#include <json/json.h>

#include <string>

namespace pro {

// Base of every web-API response: the parsed reply and its verdict. The
// constructor never fails: a body that is not a JSON object is an error
// with code 0 and an empty message.
class CHttpResponse {
public:
    explicit CHttpResponse(const std::string& body);
    virtual ~CHttpResponse();

    bool isError() const { return m_bError; }
    int errorCode() const { return m_nErrorCode; }
    std::string& errorMessage() { return m_strErrorMessage; }

    void setError(bool error) { m_bError = error; }
    void setErrorCode(int code) { m_nErrorCode = code; }
    void setErrorMessage(const std::string& message) { m_strErrorMessage = message; }

protected:
    Json::Value m_root;
    int m_nErrorCode;
    std::string m_strErrorMessage;
    bool m_bError;
};

}  // namespace pro
