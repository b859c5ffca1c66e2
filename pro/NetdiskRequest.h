#pragma once

// Requests of the net-disk file API: listing, searching, creating, moving,
// sharing and deleting the signed-in user's files and folders, and the
// recycle bin. "ids", "file_ids" and "cids" are list texts that the caller
// finishes; they are sent as they are.

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/NetdiskResponse.h"

namespace pro {

// The items of folder `cid` in area `aid`, a page of `limit` from `offset`;
// `show_dir` 1 lists the folders too.
class CFileListRequest : public CHttpRequestOf<CFileListResponse> {
public:
    CFileListRequest(const std::string& cid, const std::string& aid, int limit, int offset, int show_dir);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    int m_nLimit;
    int m_nOffset;
    int m_nShowDir;
};

// Files whose names match `search_value`, a page at a time.
class CSearchFileRequest : public CHttpRequestOf<CSearchFileResponse> {
public:
    CSearchFileRequest(const std::string& search_value, int limit, int offset);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strSearchValue;
    int m_nLimit;
    int m_nOffset;
};

// Creates folder `name` inside folder `pid` of area `aid`.
class CNewFolderRequest : public CHttpRequestOf<CNewFolderResponse> {
public:
    CNewFolderRequest(const std::string& name, const std::string& aid, const std::string& pid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strPid;
    std::string m_strName;
};

// Looks for a folder named `cname`.
class CSearchFolderRequest : public CHttpRequestOf<CSearchFolderResponse> {
public:
    CSearchFolderRequest(const std::string& cname, const std::string& cid, const std::string& aid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strCname;
    std::string m_strCid;
    std::string m_strAid;
};

// The most recent uploads.
class CRecentUploadRequest : public CHttpRequestOf<CRecentUploadResponse> {
public:
    CRecentUploadRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// Renames folder `cid` to `name`; same path as creating one, told apart by "cid".
class CModifyFolderRequest : public CHttpRequestOf<CModifyFolderResponse> {
public:
    CModifyFolderRequest(const std::string& name, const std::string& cid, const std::string& aid,
                         const std::string& pid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strPid;
    std::string m_strName;
};

// A file's description.
class CFilesDescRequest : public CHttpRequestOf<CFilesDescResponse> {
public:
    CFilesDescRequest(const std::string& file_id, const std::string& field);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strFileId;
    std::string m_strField;
};

// Stars or unstars the files `ids` (the finished list text, sent as it is).
class CModifyFilesStarRequest : public CHttpRequestOf<CModifyFilesStarResponse> {
public:
    CModifyFilesStarRequest(const std::string& aid, const std::string& cid, const std::string& ids,
                            const std::string& star);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strIds;
    std::string m_strStar;
};

// Deletes the files `file_ids` and the folders `cids` (list texts, sent as they are).
class CComboDeleteRequest : public CHttpRequestOf<CComboDeleteResponse> {
public:
    CComboDeleteRequest(const std::string& aid, const std::string& cid, const std::string& file_ids,
                        const std::string& cids);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strFileIds;
    std::string m_strCids;
};

// Moves the files `ids` to folder `to_cid` of area `to_aid`.
class CMoveFilesRequest : public CHttpRequestOf<CMoveFilesResponse> {
public:
    CMoveFilesRequest(const std::string& aid, const std::string& cid, const std::string& ids, const std::string& to_aid,
                      const std::string& to_cid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strIds;
    std::string m_strToAid;
    std::string m_strToCid;
};

// Moves folder `cid` into folder `to_cid` of area `to_aid`.
class CMoveFoldersRequest : public CHttpRequestOf<CMoveFoldersResponse> {
public:
    CMoveFoldersRequest(const std::string& aid, const std::string& cid, const std::string& to_aid,
                        const std::string& to_cid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strToAid;
    std::string m_strToCid;
};

// Shares the files `ids`.
class CShareFileRequest : public CHttpRequestOf<CShareFileResponse> {
public:
    CShareFileRequest(const std::string& aid, const std::string& cid, const std::string& ids);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strIds;
};

// Ends the share of the files `ids`.
class CUnShareFileRequest : public CHttpRequestOf<CUnShareFileResponse> {
public:
    CUnShareFileRequest(const std::string& aid, const std::string& cid, const std::string& ids);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strIds;
};

// Shares folder `cid`.
class CShareFolderRequest : public CHttpRequestOf<CShareFolderResponse> {
public:
    CShareFolderRequest(const std::string& aid, const std::string& cid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
};

// Ends the share of folder `cid`.
class CUnShareFolderRequest : public CHttpRequestOf<CUnShareFolderResponse> {
public:
    CUnShareFolderRequest(const std::string& aid, const std::string& cid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
};

// The download URL of a file.
class CGetDownloadUrlRequest : public CHttpRequestOf<CGetDownloadUrlResponse> {
public:
    explicit CGetDownloadUrlRequest(const std::string& file_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strFileId;
};

// A page of the recycle bin (-1 as `limit` is sent as it is).
class CTrashListRequest : public CHttpRequestOf<CTrashListResponse> {
public:
    CTrashListRequest(int limit, int offset);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    int m_nLimit;
    int m_nOffset;
};

// Restores the recycle-bin entries `tid`.
class CTrashRevertRequest : public CHttpRequestOf<CTrashRevertResponse> {
public:
    explicit CTrashRevertRequest(const std::string& tid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
};

// Empties the recycle-bin entries `tid`. `pass` is the recycle-bin password:
// the service needs it in the form body, and it is never logged or written
// anywhere else.
class CTrashDeleteRequest : public CHttpRequestOf<CTrashDeleteResponse> {
public:
    CTrashDeleteRequest(const std::string& tid, const std::string& pass);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
    std::string m_strPass;
};

// Renames a file and sets its description.
class CModifyFileRequest : public CHttpRequestOf<CModifyFileResponse> {
public:
    CModifyFileRequest(const std::string& aid, const std::string& cid, const std::string& file_id,
                       const std::string& file_name, const std::string& file_desc);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strFileId;
    std::string m_strFileName;
    std::string m_strFileDesc;
};

// The folders of the net disk.
class CFolderListRequest : public CHttpRequestOf<CFolderListResponse> {
public:
    CFolderListRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

}  // namespace pro
