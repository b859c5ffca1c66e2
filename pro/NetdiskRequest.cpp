/*
 * Describes the file, folder and recycle operations of the application API as HTTP requests.
 * Constructors store the arguments, and buildParameters passes the url, method and params
 * references to a webapi::ParamWriter that sets the verb and address and then the keys. Here the
 * path usually names the operation, unlike the message center's "method" key, but some classes
 * share a path and differ only in a key or a fixed flag. Arguments are not checked or combined, so
 * identifier lists and paging values go in as the caller prepared them.
 */
#include "pro/NetdiskRequest.h"

#include "pro/WebApiSupport.h"

namespace pro {

// cid comes before aid here, whereas the star, delete, move and share requests take aid first.
// Both are strings, so a call copied from one of those compiles with the two exchanged.
CFileListRequest::CFileListRequest(const std::string& cid, const std::string& aid, int limit, int offset, int show_dir)
    : m_strAid(aid), m_strCid(cid), m_nLimit(limit), m_nOffset(offset), m_nShowDir(show_dir)
{
}

void CFileListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Paging values are used raw: limit 20 with offset 40 puts exactly 20 and 40, with no page
    // number worked out and no guard against negatives.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::AppApiBaseUrl() + "/files")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .PutNumber("limit", m_nLimit)
        .PutNumber("offset", m_nOffset)
        .PutNumber("show_dir", m_nShowDir);
}

CSearchFileRequest::CSearchFileRequest(const std::string& search_value, int limit, int offset)
    : m_strSearchValue(search_value), m_nLimit(limit), m_nOffset(offset)
{
}

void CSearchFileRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Takes neither aid nor cid, so a search cannot be narrowed to one folder through this class.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::AppApiBaseUrl() + "/files/search")
        .Put("search_value", m_strSearchValue)
        .PutNumber("limit", m_nLimit)
        .PutNumber("offset", m_nOffset);
}

CNewFolderRequest::CNewFolderRequest(const std::string& name, const std::string& aid, const std::string& pid)
    : m_strAid(aid), m_strPid(pid), m_strName(name)
{
}

void CNewFolderRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Shares "/folder/update" with CModifyFolderRequest. Leaving out "cid" is the sole difference
    // in keys, so adding it here would turn creation into the shape of a modification.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/update")
        .Put("aid", m_strAid)
        .Put("name", m_strName)
        .Put("pid", m_strPid);
}

CSearchFolderRequest::CSearchFolderRequest(const std::string& cname, const std::string& cid, const std::string& aid)
    : m_strCname(cname), m_strCid(cid), m_strAid(aid)
{
}

void CSearchFolderRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // A POST without limit or offset, so unlike the file search the caller has no way to ask for a
    // further page.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/search")
        .Put("cname", m_strCname)
        .Put("cid", m_strCid)
        .Put("aid", m_strAid);
}

CRecentUploadRequest::CRecentUploadRequest() {}

void CRecentUploadRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No key is put: the path alone expresses the request, and the caller cannot limit the number
    // of entries.
    webapi::ParamWriter(url, method, params).Get(webapi::AppApiBaseUrl() + "/files/latestlist");
}

// The order name, cid, aid, pid differs from both the order of the initialisers and the order of
// the keys, so match arguments by name when editing a call.
CModifyFolderRequest::CModifyFolderRequest(const std::string& name, const std::string& cid, const std::string& aid,
                                           const std::string& pid)
    : m_strAid(aid), m_strCid(cid), m_strPid(pid), m_strName(name)
{
}

void CModifyFolderRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // "cid" marks this as a change to an existing folder; without it the request would equal
    // CNewFolderRequest. name and pid are both put, even if only one of them is meant to change.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/update")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("name", m_strName)
        .Put("pid", m_strPid);
}

CFilesDescRequest::CFilesDescRequest(const std::string& file_id, const std::string& field)
    : m_strFileId(file_id), m_strField(field)
{
}

void CFilesDescRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Reads by GET; the description is written through the file_desc key of CModifyFileRequest.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::AppApiBaseUrl() + "/files/desc")
        .Put("file_id", m_strFileId)
        .Put("field", m_strField);
}

CModifyFilesStarRequest::CModifyFilesStarRequest(const std::string& aid, const std::string& cid, const std::string& ids,
                                                 const std::string& star)
    : m_strAid(aid), m_strCid(cid), m_strIds(ids), m_strStar(star)
{
}

void CModifyFilesStarRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // One path serves both setting and clearing, with the caller's star value deciding, in
    // contrast to the share requests, which fix their flag by class.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/files/star")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("ids", m_strIds)
        .Put("star", m_strStar);
}

// Two list arguments stand side by side: file_ids first, then cids. Exchanging them would present
// folder identifiers as files and the reverse.
CComboDeleteRequest::CComboDeleteRequest(const std::string& aid, const std::string& cid, const std::string& file_ids,
                                         const std::string& cids)
    : m_strAid(aid), m_strCid(cid), m_strFileIds(file_ids), m_strCids(cids)
{
}

void CComboDeleteRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The path says "comb", not "combo", and has to stay that way to reach the same endpoint. Both
    // lists go in one request, each as a single string whose separators the caller supplies.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/comb/destroy")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("file_ids", m_strFileIds)
        .Put("cids", m_strCids);
}

// Source pair, then ids, then destination pair. With cid "5" and to_cid "9", swapping the two
// pairs would describe a move from 9 to 5.
CMoveFilesRequest::CMoveFilesRequest(const std::string& aid, const std::string& cid, const std::string& ids,
                                     const std::string& to_aid, const std::string& to_cid)
    : m_strAid(aid), m_strCid(cid), m_strIds(ids), m_strToAid(to_aid), m_strToCid(to_cid)
{
}

void CMoveFilesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/files/move")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("ids", m_strIds)
        .Put("to_aid", m_strToAid)
        .Put("to_cid", m_strToCid);
}

CMoveFoldersRequest::CMoveFoldersRequest(const std::string& aid, const std::string& cid, const std::string& to_aid,
                                         const std::string& to_cid)
    : m_strAid(aid), m_strCid(cid), m_strToAid(to_aid), m_strToCid(to_cid)
{
}

void CMoveFoldersRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Unlike the file move there is no "ids" key, so aid and cid are all that describes the source
    // side and one request cannot carry a list.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/move")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("to_aid", m_strToAid)
        .Put("to_cid", m_strToCid);
}

CShareFileRequest::CShareFileRequest(const std::string& aid, const std::string& cid, const std::string& ids)
    : m_strAid(aid), m_strCid(cid), m_strIds(ids)
{
}

void CShareFileRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The fixed flag "1" means share; CUnShareFileRequest uses the same path and keys with "0".
    // The literal must therefore stay in step with the class.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/files/share")
        .Put("flag", "1")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("ids", m_strIds);
}

CUnShareFileRequest::CUnShareFileRequest(const std::string& aid, const std::string& cid, const std::string& ids)
    : m_strAid(aid), m_strCid(cid), m_strIds(ids)
{
}

void CUnShareFileRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Flag "0" withdraws the share. Apart from this value the request is the same as
    // CShareFileRequest, so edits to the keys belong in both.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/files/share")
        .Put("flag", "0")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("ids", m_strIds);
}

CShareFolderRequest::CShareFolderRequest(const std::string& aid, const std::string& cid) : m_strAid(aid), m_strCid(cid)
{
}

void CShareFolderRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Folders have their own path and no "ids": aid and cid identify the one folder to share.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/share")
        .Put("flag", "1")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid);
}

CUnShareFolderRequest::CUnShareFolderRequest(const std::string& aid, const std::string& cid)
    : m_strAid(aid), m_strCid(cid)
{
}

void CUnShareFolderRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Counterpart of CShareFolderRequest, separated from it by the flag alone.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/folder/share")
        .Put("flag", "0")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid);
}

CGetDownloadUrlRequest::CGetDownloadUrlRequest(const std::string& file_id) : m_strFileId(file_id) {}

void CGetDownloadUrlRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Only asks for the download address; the file's content is not requested at this path.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::AppApiBaseUrl() + "/files/download")
        .Put("file_id", m_strFileId);
}

CTrashListRequest::CTrashListRequest(int limit, int offset) : m_nLimit(limit), m_nOffset(offset) {}

void CTrashListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Entries here are paged like the file list, by a raw limit and offset.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::AppApiBaseUrl() + "/rb")
        .PutNumber("limit", m_nLimit)
        .PutNumber("offset", m_nOffset);
}

CTrashRevertRequest::CTrashRevertRequest(const std::string& tid) : m_strTid(tid) {}

void CTrashRevertRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Restoring needs just the tid, while CTrashDeleteRequest also takes a pass.
    webapi::ParamWriter(url, method, params).Post(webapi::AppApiBaseUrl() + "/rb/revert").Put("tid", m_strTid);
}

CTrashDeleteRequest::CTrashDeleteRequest(const std::string& tid, const std::string& pass)
    : m_strTid(tid), m_strPass(pass)
{
}

void CTrashDeleteRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // pass is put unchanged, so whatever form the service expects must be ready before
    // construction.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/rb/del")
        .Put("tid", m_strTid)
        .Put("pass", m_strPass);
}

CModifyFileRequest::CModifyFileRequest(const std::string& aid, const std::string& cid, const std::string& file_id,
                                       const std::string& file_name, const std::string& file_desc)
    : m_strAid(aid), m_strCid(cid), m_strFileId(file_id), m_strFileName(file_name), m_strFileDesc(file_desc)
{
}

void CModifyFileRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Name and description travel together, with no variant that omits one. A caller that only
    // renames a file still has to decide what to supply as file_desc.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::AppApiBaseUrl() + "/files/update")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("file_id", m_strFileId)
        .Put("file_name", m_strFileName)
        .Put("file_desc", m_strFileDesc);
}

CFolderListRequest::CFolderListRequest() {}

void CFolderListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Takes no folder identifier or paging, so it cannot be aimed at a subfolder; CFileListRequest
    // accepts a cid for that.
    webapi::ParamWriter(url, method, params).Get(webapi::AppApiBaseUrl() + "/folder");
}

}  // namespace pro
