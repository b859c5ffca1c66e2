#pragma once

#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/ShareFileModel.h"

namespace pro {

// The shares of the signed-in user. The response owns its records and frees
// them with itself, so it cannot be copied; the pointers GetList hands out
// are valid while the response lives and are never deleted by the caller.
// "count" is the service's number, not the length of the list.
class CSmsShareListResponse : public CHttpResponse {
public:
    explicit CSmsShareListResponse(std::string& body);
    ~CSmsShareListResponse() override;
    CSmsShareListResponse(const CSmsShareListResponse&) = delete;
    CSmsShareListResponse& operator=(const CSmsShareListResponse&) = delete;

    int GetCount() { return m_nCount; }
    std::vector<CShareFileModel*> GetList() { return m_list; }

private:
    std::vector<CShareFileModel*> m_list;
    int m_nCount;
};

// Status-only responses: the verdict and nothing else.

class CSmsShareResponse : public CHttpResponse {
public:
    explicit CSmsShareResponse(std::string& body);
    ~CSmsShareResponse() override;
};

class CSmsShareDeleteResponse : public CHttpResponse {
public:
    explicit CSmsShareDeleteResponse(std::string& body);
    ~CSmsShareDeleteResponse() override;
};

class CSmsShareSaveResponse : public CHttpResponse {
public:
    explicit CSmsShareSaveResponse(std::string& body);
    ~CSmsShareSaveResponse() override;
};

class CSmsShareEmailResponse : public CHttpResponse {
public:
    explicit CSmsShareEmailResponse(std::string& body);
    ~CSmsShareEmailResponse() override;
};

}  // namespace pro
