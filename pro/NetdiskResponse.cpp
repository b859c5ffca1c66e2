/*
 * Turns the JSON replies of the net-disk API into typed results. CHttpResponse takes the body
 * first; a constructor that reads more than the verdict then returns early if isError() is true,
 * so its getters give their initial empty values, and otherwise picks its fields out of m_root.
 * Lists send each element of "data" through CNetdiskParser, which fills a new record from the
 * field tables, and a RecordBuilder gathers the records before they reach m_list. The response
 * owns those raw pointers from then on and releases them in its destructor.
 */
#include "pro/NetdiskResponse.h"

#include <json/json.h>

#include <memory>
#include <new>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;
using webapi::FlagRule;

namespace {

// The fields every item has, read by both parsers.
const Field<CObjectModel> kObjectFields[] = {
    {"file_name", &CObjectModel::file_name}, {"category_id", &CObjectModel::category_id},
    {"area_id", &CObjectModel::area_id},     {"dtime", &CObjectModel::dtime},
    {"user_id", &CObjectModel::user_id},     {"id", &CObjectModel::id},
    {"pick_code", &CObjectModel::pick_code},
};

// Keys read for files on top of kObjectFields; the two tables have no key in common. The parser
// just walks the tables, so a further field needs a model member and a line here. Yes/no fields
// name FlagRule::Truth, the other entries leave the rule at its default.
const Field<CFileModel> kFileFields[] = {
    {"pick_time", &CFileModel::pick_time},
    {"user_ptime", &CFileModel::user_ptime},
    {"real_user_ptime", &CFileModel::real_user_ptime},
    {"sha1", &CFileModel::sha1},
    {"ico", &CFileModel::ico},
    {"file_id", &CFileModel::file_id},
    {"file_tag", &CFileModel::file_tag},
    {"file_description", &CFileModel::file_description},
    {"file_type", &CFileModel::file_type},
    {"user_ip", &CFileModel::user_ip},
    {"user_utime", &CFileModel::user_utime},
    {"pick_code_old", &CFileModel::pick_code_old},
    {"file_name_sort", &CFileModel::file_name_sort},
    {"file_question", &CFileModel::file_question},
    {"file_answer", &CFileModel::file_answer},
    {"file_size", &CFileModel::file_size},
    {"file_status", &CFileModel::file_status},
    {"download_count", &CFileModel::download_count},
    {"is_share", &CFileModel::is_share, FlagRule::Truth},
    {"is_mark", &CFileModel::is_mark, FlagRule::Truth},
    {"has_pass", &CFileModel::has_pass, FlagRule::Truth},
    {"has_desc", &CFileModel::has_desc, FlagRule::Truth},
    {"is_collect", &CFileModel::is_collect, FlagRule::Truth},
    {"pick_expire", &CFileModel::pick_expire, FlagRule::Truth},
};

// Keys read for folders on top of kObjectFields. "is_share" and "has_pass" are listed both here
// and in kFileFields, so a change to how they are read has to be made in both tables.
const Field<CFolderModel> kFolderFields[] = {
    {"parent_id", &CFolderModel::parent_id},
    {"category_name", &CFolderModel::category_name},
    {"category_cover", &CFolderModel::category_cover},
    {"category_desc", &CFolderModel::category_desc},
    {"password", &CFolderModel::password},
    {"ptime", &CFolderModel::ptime},
    {"utime", &CFolderModel::utime},
    {"category_file_count", &CFolderModel::category_file_count},
    {"category_order", &CFolderModel::category_order},
    {"is_share", &CFolderModel::is_share, FlagRule::Truth},
    {"has_pass", &CFolderModel::has_pass, FlagRule::Truth},
    {"can_delete", &CFolderModel::can_delete, FlagRule::Truth},
};

// Which parser an item of a mixed list goes to.
enum class TypeRule {
    ZeroIsFolder,  // file list, recent uploads: "type" 0 is a folder
    TwoIsFolder    // recycle bin: "type" 2 is a folder
};

// The same number can mean opposite things under the two rules: type 2 is a folder in the recycle
// bin but a file in the file list, type 0 is the reverse, and type 1 is a file in both. The caller
// must therefore pass the rule that belongs to its reply. The new record comes back through its
// base class.
CObjectModel* ParseMixedItem(const Json::Value& item, TypeRule rule)
{
    const long long type = webapi::Int64(item, "type");
    const bool folder = rule == TypeRule::ZeroIsFolder ? type == 0 : type == 2;
    if (folder) return CNetdiskParser::ParseFolderModelFromJsonData(item);
    return CNetdiskParser::ParseFileModelFromJsonData(item);
}

// Shared by the replies that mix files and folders; the order of "data" is the order in which
// records are added.
void ReadMixedList(const Json::Value& root, TypeRule rule, std::vector<CObjectModel*>& out)
{
    const Json::Value& data = webapi::Member(root, "data");
    webapi::RecordBuilder<CObjectModel> records;
    for (unsigned int i = 0; i < webapi::Length(data); ++i) records.Add(ParseMixedItem(webapi::Element(data, i), rule));
    // The list is filled in one step after the loop. A constructor that throws never gets its own
    // destructor run, so raw pointers placed in a response's m_list earlier would be left without
    // an owner.
    records.HandOver(out);
}

}  // namespace

CFileModel* CNetdiskParser::ParseFileModelFromJsonData(const Json::Value& item)
{
    // A failed allocation gives null instead of an exception. The unique_ptr frees the record if
    // reading a field throws, and release() passes ownership to the caller only once both tables
    // are read.
    std::unique_ptr<CFileModel> record(new (std::nothrow) CFileModel);
    if (!record) return nullptr;
    // No field table has a "kind" key, so the reply cannot change this mark.
    record->kind = 1;
    // The base type is spelled out because the table describes CObjectModel while the record is a
    // CFileModel; the second call needs no such help, as table and record agree.
    webapi::ReadFields<CObjectModel>(item, kObjectFields, *record);
    webapi::ReadFields(item, kFileFields, *record);
    return record.release();
}

// Works like the file parser, but does not assign kind: the folder value 0 has to come from the
// construction of CFolderModel.
CFolderModel* CNetdiskParser::ParseFolderModelFromJsonData(const Json::Value& item)
{
    std::unique_ptr<CFolderModel> record(new (std::nothrow) CFolderModel);
    if (!record) return nullptr;
    webapi::ReadFields<CObjectModel>(item, kObjectFields, *record);
    webapi::ReadFields(item, kFolderFields, *record);
    return record.release();
}

// ---------------------------------------------------------------- lists

CFileListResponse::CFileListResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    ReadMixedList(m_root, TypeRule::ZeroIsFolder, m_list);
}

// After an error verdict the list is still empty, so there is nothing to free.
CFileListResponse::~CFileListResponse() { webapi::DeleteRecords(m_list); }

CRecentUploadResponse::CRecentUploadResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    ReadMixedList(m_root, TypeRule::ZeroIsFolder, m_list);
}

CRecentUploadResponse::~CRecentUploadResponse() { webapi::DeleteRecords(m_list); }

// m_nCount is set before the verdict is checked, so it is 0 and not indeterminate after an early
// return.
CSearchFileResponse::CSearchFileResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    // Taken from the reply, not from the list: a "count" of 120 with 30 elements in "data" gives
    // GetCount() 120 and 30 records.
    m_nCount = webapi::Int32(m_root, "count");
    const Json::Value& data = webapi::Member(m_root, "data");
    // Every element goes straight to the file parser and "type" is not looked at, which lets the
    // list hold CFileModel pointers.
    webapi::RecordBuilder<CFileModel> records;
    for (unsigned int i = 0; i < webapi::Length(data); ++i)
        records.Add(CNetdiskParser::ParseFileModelFromJsonData(webapi::Element(data, i)));
    records.HandOver(m_list);
}

CSearchFileResponse::~CSearchFileResponse() { webapi::DeleteRecords(m_list); }

CTrashListResponse::CTrashListResponse(std::string& body) : CHttpResponse(body), m_nCount(0), m_bHasPass(false)
{
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    m_bHasPass = webapi::Truth(m_root, "rb_pass");
    // The recycle bin needs its own rule here; with ZeroIsFolder its folders, type 2, would be
    // parsed as files.
    ReadMixedList(m_root, TypeRule::TwoIsFolder, m_list);
}

CTrashListResponse::~CTrashListResponse() { webapi::DeleteRecords(m_list); }

// ---------------------------------------------------------------- single results

CNewFolderResponse::CNewFolderResponse(std::string& body) : CHttpResponse(body), m_pFolder(nullptr)
{
    if (isError()) return;
    // Here "data" is read as one folder, not as a list. The parser returns null when allocation
    // fails, so GetFolderModel() can be null even without an error verdict.
    m_pFolder = CNetdiskParser::ParseFolderModelFromJsonData(webapi::Member(m_root, "data"));
}

// Deleting null does nothing, which covers the error case.
CNewFolderResponse::~CNewFolderResponse() { delete m_pFolder; }

CFilesDescResponse::CFilesDescResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // These three are read from the top level of the reply, not from "data".
    m_strDesc = webapi::Text(m_root, "desc");
    m_strUserId = webapi::Text(m_root, "user_id");
    m_strPassword = webapi::Text(m_root, "pass");
}

CFilesDescResponse::~CFilesDescResponse() {}

CGetDownloadUrlResponse::CGetDownloadUrlResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // StrictText is given the value itself, whereas Text takes the parent and a key.
    m_strDownloadUrl = webapi::StrictText(webapi::Member(m_root, "url"));
}

CGetDownloadUrlResponse::~CGetDownloadUrlResponse() {}

CTrashRevertResponse::CTrashRevertResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    const Json::Value& data = webapi::Member(m_root, "data");
    // "data" is walked by member name because the names themselves are the keys of the result:
    // {"12": {"file_id": "7"}} gives m_revertList["12"] = "7".
    for (const std::string& name : webapi::MemberNames(data))
        m_revertList[name] = webapi::Text(webapi::Member(data, name), "file_id");
}

CTrashRevertResponse::~CTrashRevertResponse() {}

CSearchFolderResponse::CSearchFolderResponse(std::string& body) : CHttpResponse(body) {}

CSearchFolderResponse::~CSearchFolderResponse() {}

CFolderListResponse::CFolderListResponse(std::string& body) : CHttpResponse(body) {}

CFolderListResponse::~CFolderListResponse() {}

// ---------------------------------------------------------------- status only

CModifyFolderResponse::CModifyFolderResponse(std::string& body) : CHttpResponse(body) {}
CModifyFolderResponse::~CModifyFolderResponse() {}

// Like its neighbours, it adds no state of its own; callers learn the outcome from the
// CHttpResponse part, for example through isError().
CModifyFilesStarResponse::CModifyFilesStarResponse(std::string& body) : CHttpResponse(body) {}
CModifyFilesStarResponse::~CModifyFilesStarResponse() {}

CComboDeleteResponse::CComboDeleteResponse(std::string& body) : CHttpResponse(body) {}
CComboDeleteResponse::~CComboDeleteResponse() {}

CMoveFilesResponse::CMoveFilesResponse(std::string& body) : CHttpResponse(body) {}
CMoveFilesResponse::~CMoveFilesResponse() {}

CMoveFoldersResponse::CMoveFoldersResponse(std::string& body) : CHttpResponse(body) {}
CMoveFoldersResponse::~CMoveFoldersResponse() {}

CShareFileResponse::CShareFileResponse(std::string& body) : CHttpResponse(body) {}
CShareFileResponse::~CShareFileResponse() {}

CUnShareFileResponse::CUnShareFileResponse(std::string& body) : CHttpResponse(body) {}
CUnShareFileResponse::~CUnShareFileResponse() {}

CShareFolderResponse::CShareFolderResponse(std::string& body) : CHttpResponse(body) {}
CShareFolderResponse::~CShareFolderResponse() {}

CUnShareFolderResponse::CUnShareFolderResponse(std::string& body) : CHttpResponse(body) {}
CUnShareFolderResponse::~CUnShareFolderResponse() {}

CTrashDeleteResponse::CTrashDeleteResponse(std::string& body) : CHttpResponse(body) {}
CTrashDeleteResponse::~CTrashDeleteResponse() {}

CModifyFileResponse::CModifyFileResponse(std::string& body) : CHttpResponse(body) {}
CModifyFileResponse::~CModifyFileResponse() {}

}  // namespace pro
