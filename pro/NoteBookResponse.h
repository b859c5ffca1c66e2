#pragma once

#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/NoteBookModel.h"

namespace pro {

// The id of the saved note (root "nid").
class CUDNBPostResponse : public CHttpResponse {
public:
    explicit CUDNBPostResponse(std::string& body);
    ~CUDNBPostResponse() override;

    std::string GetNoteID() { return m_strNoteId; }

private:
    std::string m_strNoteId;
};

// The notes of "data", in reply order.
class CUDNBListResponse : public CHttpResponse {
public:
    explicit CUDNBListResponse(std::string& body);
    ~CUDNBListResponse() override;

    // The response's own list, valid while the response lives.
    std::vector<CNoteBookModel>& GetNoteBookList() { return m_noteList; }

private:
    std::vector<CNoteBookModel> m_noteList;
};

// One note from the object "data".
class CUDNBNoteContentResponse : public CHttpResponse {
public:
    explicit CUDNBNoteContentResponse(std::string& body);
    ~CUDNBNoteContentResponse() override;

    CNoteBookDetailModel GetNoteBookDetailModel() { return m_detail; }

private:
    CNoteBookDetailModel m_detail;
};

class CUDNBDeleteNoteResponse : public CHttpResponse {
public:
    explicit CUDNBDeleteNoteResponse(std::string& body);
    ~CUDNBDeleteNoteResponse() override;
};

// The status texts of a search reply, from the root.
class CUDNBSearchNoteResponse : public CHttpResponse {
public:
    explicit CUDNBSearchNoteResponse(std::string& body);
    ~CUDNBSearchNoteResponse() override;

    CNoteBookSearchModel GetNoteBookSearch() { return m_search; }

private:
    CNoteBookSearchModel m_search;
};

// The categories of "data", in reply order.
class CUDNBCategoryListResponse : public CHttpResponse {
public:
    explicit CUDNBCategoryListResponse(std::string& body);
    ~CUDNBCategoryListResponse() override;

    std::vector<CNoteBookCategoryModel> GetNoteBookCateGoryList() { return m_categoryList; }

private:
    std::vector<CNoteBookCategoryModel> m_categoryList;
};

class CUDNBCategoryEditResponse : public CHttpResponse {
public:
    explicit CUDNBCategoryEditResponse(std::string& body);
    ~CUDNBCategoryEditResponse() override;
};

}  // namespace pro
