/*
 * Builds the form parameters of the notes API requests. A constructor copies its arguments into
 * members, and buildParameters later writes them through a ParamWriter into the URL, method and
 * parameter map that its caller supplies. All operations share one URL, so the "ac" value alone
 * selects what is done. The members are not changed while building, so a second call writes the
 * same values.
 */
#include "pro/NoteBookRequest.h"

#include "pro/WebApiSupport.h"

namespace pro {

// Arguments here run nid, cat_id, mark, content, while the list request starts with mark. All are
// strings, so a swapped pair compiles without complaint.
CUDNBPostRequest::CUDNBPostRequest(const std::string& nid, const std::string& cat_id, const std::string& mark,
                                   const std::string& content)
    : m_strNid(nid), m_strCatId(cat_id), m_strMark(mark), m_strContent(content)
{
}

void CUDNBPostRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The writer is a temporary that lasts until the end of this chained statement; the results
    // stay in the three references passed to it.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::NotesApiUrl())
        .Put("ac", "note_edit")
        .Put("nid", m_strNid)
        .Put("cat_id", m_strCatId)
        .Put("mark", m_strMark)
        .Put("content", m_strContent);
}

CUDNBListRequest::CUDNBListRequest(const std::string& mark, const std::string& nid, const std::string& cat_id)
    : m_strMark(mark), m_strNid(nid), m_strCatId(cat_id)
{
}

void CUDNBListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Filters are passed on even when empty; nothing here drops or checks them.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::NotesApiUrl())
        .Put("ac", "note_list")
        .Put("mark", m_strMark)
        .Put("nid", m_strNid)
        .Put("cat_id", m_strCatId);
}

CUDNBNoteContentRequest::CUDNBNoteContentRequest(const std::string& nid) : m_strNid(nid) {}

void CUDNBNoteContentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params).Post(webapi::NotesApiUrl()).Put("ac", "note_detail").Put("nid", m_strNid);
}

CUDNBDeleteNoteRequest::CUDNBDeleteNoteRequest(const std::string& nid) : m_strNid(nid) {}

void CUDNBDeleteNoteRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Differs from the note_detail request only in "ac", so a wrong value here would select
    // another operation on the same nid.
    webapi::ParamWriter(url, method, params).Post(webapi::NotesApiUrl()).Put("ac", "note_delete").Put("nid", m_strNid);
}

CUDNBSearchNoteRequest::CUDNBSearchNoteRequest(const std::string& q, const std::string& nid) : m_strQ(q), m_strNid(nid)
{
}

void CUDNBSearchNoteRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The value of "ac" is plain "search", without the "note_" prefix of the other note
    // operations.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::NotesApiUrl())
        .Put("ac", "search")
        .Put("q", m_strQ)
        .Put("nid", m_strNid);
}

CUDNBCategoryListRequest::CUDNBCategoryListRequest(const std::string& user_id) : m_strUserId(user_id) {}

void CUDNBCategoryListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::NotesApiUrl())
        .Put("ac", "get_category")
        .Put("user_id", m_strUserId);
}

CUDNBCategoryEditRequest::CUDNBCategoryEditRequest(const std::string& cate, const std::string& cat_id,
                                                   const std::string& user_id)
    : m_strCate(cate), m_strCatId(cat_id), m_strUserId(user_id)
{
}

void CUDNBCategoryEditRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // "cate" carries the new name and "cat_id" the category it applies to; the two keys are easy
    // to confuse.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::NotesApiUrl())
        .Put("ac", "edit_cate")
        .Put("cate", m_strCate)
        .Put("cat_id", m_strCatId)
        .Put("user_id", m_strUserId);
}

}  // namespace pro
