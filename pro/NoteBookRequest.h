#pragma once

// Requests of the notes API: all are POSTs to the notes API URL as it
// stands, the operation chosen by "ac". No key is conditional.

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/NoteBookResponse.h"

namespace pro {

// Saves a note.
class CUDNBPostRequest : public CHttpRequestOf<CUDNBPostResponse> {
public:
    CUDNBPostRequest(const std::string& nid, const std::string& cat_id, const std::string& mark,
                     const std::string& content);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strNid;
    std::string m_strCatId;
    std::string m_strMark;
    std::string m_strContent;
};

// Lists notes.
class CUDNBListRequest : public CHttpRequestOf<CUDNBListResponse> {
public:
    CUDNBListRequest(const std::string& mark, const std::string& nid, const std::string& cat_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMark;
    std::string m_strNid;
    std::string m_strCatId;
};

// One note in full.
class CUDNBNoteContentRequest : public CHttpRequestOf<CUDNBNoteContentResponse> {
public:
    explicit CUDNBNoteContentRequest(const std::string& nid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strNid;
};

// Deletes a note.
class CUDNBDeleteNoteRequest : public CHttpRequestOf<CUDNBDeleteNoteResponse> {
public:
    explicit CUDNBDeleteNoteRequest(const std::string& nid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strNid;
};

// Searches the notes for `q`.
class CUDNBSearchNoteRequest : public CHttpRequestOf<CUDNBSearchNoteResponse> {
public:
    CUDNBSearchNoteRequest(const std::string& q, const std::string& nid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strQ;
    std::string m_strNid;
};

// The note categories. The "user_id" written here goes out only while
// nobody is signed in: the signed-in user's id replaces it.
class CUDNBCategoryListRequest : public CHttpRequestOf<CUDNBCategoryListResponse> {
public:
    explicit CUDNBCategoryListRequest(const std::string& user_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strUserId;
};

// Renames a note category. "user_id" as in the category list.
class CUDNBCategoryEditRequest : public CHttpRequestOf<CUDNBCategoryEditResponse> {
public:
    CUDNBCategoryEditRequest(const std::string& cate, const std::string& cat_id, const std::string& user_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strCate;
    std::string m_strCatId;
    std::string m_strUserId;
};

}  // namespace pro
