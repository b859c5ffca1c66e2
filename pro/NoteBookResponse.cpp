/*
 * Turns the JSON replies about notes and note categories into model objects, entirely during
 * construction. Each constructor hands the body to CHttpResponse, and those that read data stop if
 * isError() is already set, then copy values from m_root into the member their getter returns. The
 * tables state which JSON key fills which model member, and the webapi helpers apply a table to
 * one object or to a list. The replies to deleting a note and editing a category take nothing
 * beyond what the base class handles.
 */
#include "pro/NoteBookResponse.h"

#include <json/json.h>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;
using webapi::FlagRule;

namespace {

// A row pairs a JSON key with a pointer to a model member, so reading another value takes a new
// row and a member to receive it. "mark" is the one row that names its FlagRule.
const Field<CNoteBookModel> kNoteFields[] = {
    {"nid", &CNoteBookModel::nid},
    {"title", &CNoteBookModel::title},
    {"mark", &CNoteBookModel::mark, FlagRule::Truth},
    {"create_time", &CNoteBookModel::create_time},
    {"update_time", &CNoteBookModel::update_time},
    {"cid", &CNoteBookModel::cid},
    {"name", &CNoteBookModel::name},
};

// The table is typed by its model, so keys shared with the note list are repeated with pointers
// into CNoteBookDetailModel.
const Field<CNoteBookDetailModel> kDetailFields[] = {
    {"nid", &CNoteBookDetailModel::nid},
    {"uid", &CNoteBookDetailModel::uid},
    {"title", &CNoteBookDetailModel::title},
    {"content", &CNoteBookDetailModel::content},
    {"original_content", &CNoteBookDetailModel::original_content},
    {"mark", &CNoteBookDetailModel::mark, FlagRule::Truth},
    {"create_time", &CNoteBookDetailModel::create_time},
    {"update_time", &CNoteBookDetailModel::update_time},
    {"archive_month", &CNoteBookDetailModel::archive_month},
    {"archive_day", &CNoteBookDetailModel::archive_day},
    {"cid", &CNoteBookDetailModel::cid},
    {"type", &CNoteBookDetailModel::type},
    {"from", &CNoteBookDetailModel::from},
    {"crond", &CNoteBookDetailModel::crond},
    {"attachment", &CNoteBookDetailModel::attachment},
    {"ext1", &CNoteBookDetailModel::ext1},
    {"name", &CNoteBookDetailModel::name},
    {"tips_time", &CNoteBookDetailModel::tips_time},
};

const Field<CNoteBookCategoryModel> kCategoryFields[] = {
    {"cid", &CNoteBookCategoryModel::cid},
    {"name", &CNoteBookCategoryModel::name},
    {"count", &CNoteBookCategoryModel::count},
};

// Read from the root of the search reply.
const Field<CNoteBookSearchModel> kSearchFields[] = {
    {"state", &CNoteBookSearchModel::state},
    {"message", &CNoteBookSearchModel::message},
    {"total", &CNoteBookSearchModel::total},
    {"hasnext", &CNoteBookSearchModel::hasnext},
};

}  // namespace

CUDNBPostResponse::CUDNBPostResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    m_strNoteId = webapi::Text(m_root, "nid");
}

CUDNBPostResponse::~CUDNBPostResponse() {}

CUDNBListResponse::CUDNBListResponse(std::string& body) : CHttpResponse(body)
{
    // On an error the list stays empty, so an empty list alone does not tell a failed reply from
    // one without notes.
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kNoteFields, m_noteList);
}

CUDNBListResponse::~CUDNBListResponse() {}

CUDNBNoteContentResponse::CUDNBNoteContentResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Here "data" is a single object, hence ReadFields on that member instead of ReadRecords.
    webapi::ReadFields(webapi::Member(m_root, "data"), kDetailFields, m_detail);
}

CUDNBNoteContentResponse::~CUDNBNoteContentResponse() {}

CUDNBDeleteNoteResponse::CUDNBDeleteNoteResponse(std::string& body) : CHttpResponse(body) {}

CUDNBDeleteNoteResponse::~CUDNBDeleteNoteResponse() {}

CUDNBSearchNoteResponse::CUDNBSearchNoteResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadFields(m_root, kSearchFields, m_search);
}

CUDNBSearchNoteResponse::~CUDNBSearchNoteResponse() {}

CUDNBCategoryListResponse::CUDNBCategoryListResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kCategoryFields, m_categoryList);
}

CUDNBCategoryListResponse::~CUDNBCategoryListResponse() {}

CUDNBCategoryEditResponse::CUDNBCategoryEditResponse(std::string& body) : CHttpResponse(body) {}

CUDNBCategoryEditResponse::~CUDNBCategoryEditResponse() {}

}  // namespace pro
