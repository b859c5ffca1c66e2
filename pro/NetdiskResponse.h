#pragma once

#include <map>
#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/FileModel.h"
#include "pro/model/FolderModel.h"
#include "pro/model/ObjectModel.h"

namespace Json {
class Value;
}

namespace pro {

// Turns one item of a net-disk reply into a new record (the caller owns
// it). An item that is not an object reads as an empty one.
class CNetdiskParser {
public:
    // `kind` 1.
    static CFileModel* ParseFileModelFromJsonData(const Json::Value& item);
    // `kind` 0.
    static CFolderModel* ParseFolderModelFromJsonData(const Json::Value& item);
};

// Responses that own records through pointers free them with themselves
// and cannot be copied. The pointers their getters hand out designate the
// response's own records: valid while the response lives, never deleted by
// the caller.

// The items of a folder: "type" other than 0 is a file, 0 a folder.
class CFileListResponse : public CHttpResponse {
public:
    explicit CFileListResponse(std::string& body);
    ~CFileListResponse() override;
    CFileListResponse(const CFileListResponse&) = delete;
    CFileListResponse& operator=(const CFileListResponse&) = delete;

    std::vector<CObjectModel*> GetList() { return m_list; }

private:
    std::vector<CObjectModel*> m_list;
};

// The recent uploads, told apart by "type" as in the file list.
class CRecentUploadResponse : public CHttpResponse {
public:
    explicit CRecentUploadResponse(std::string& body);
    ~CRecentUploadResponse() override;
    CRecentUploadResponse(const CRecentUploadResponse&) = delete;
    CRecentUploadResponse& operator=(const CRecentUploadResponse&) = delete;

    std::vector<CObjectModel*> GetList() { return m_list; }

private:
    std::vector<CObjectModel*> m_list;
};

// Files found, every item a file; "count" is the service's total.
class CSearchFileResponse : public CHttpResponse {
public:
    explicit CSearchFileResponse(std::string& body);
    ~CSearchFileResponse() override;
    CSearchFileResponse(const CSearchFileResponse&) = delete;
    CSearchFileResponse& operator=(const CSearchFileResponse&) = delete;

    std::vector<CFileModel*> GetFileList() { return m_list; }
    int GetCount() { return m_nCount; }

private:
    std::vector<CFileModel*> m_list;
    int m_nCount;
};

// The recycle bin: "type" 2 is a folder, anything else a file; "rb_pass"
// says whether the bin has a password (by the truth rule).
class CTrashListResponse : public CHttpResponse {
public:
    explicit CTrashListResponse(std::string& body);
    ~CTrashListResponse() override;
    CTrashListResponse(const CTrashListResponse&) = delete;
    CTrashListResponse& operator=(const CTrashListResponse&) = delete;

    std::vector<CObjectModel*> GetList() { return m_list; }
    int GetCount() { return m_nCount; }
    bool HasPass() { return m_bHasPass; }

private:
    std::vector<CObjectModel*> m_list;
    int m_nCount;
    bool m_bHasPass;
};

// The new folder, parsed from "data"; null on an error verdict.
class CNewFolderResponse : public CHttpResponse {
public:
    explicit CNewFolderResponse(std::string& body);
    ~CNewFolderResponse() override;
    CNewFolderResponse(const CNewFolderResponse&) = delete;
    CNewFolderResponse& operator=(const CNewFolderResponse&) = delete;

    CFolderModel* GetFolderModel() { return m_pFolder; }

private:
    CFolderModel* m_pFolder;
};

// A file's description. The pass is the file's access password: never
// logged or written anywhere.
class CFilesDescResponse : public CHttpResponse {
public:
    explicit CFilesDescResponse(std::string& body);
    ~CFilesDescResponse() override;

    std::string GetDesc() { return m_strDesc; }
    std::string GetUserId() { return m_strUserId; }
    std::string GetPassword() { return m_strPassword; }

private:
    std::string m_strDesc;
    std::string m_strUserId;
    std::string m_strPassword;
};

// A file's download URL: only a text "url" counts (true and false give
// their names); a number, a list or an object gives "".
class CGetDownloadUrlResponse : public CHttpResponse {
public:
    explicit CGetDownloadUrlResponse(std::string& body);
    ~CGetDownloadUrlResponse() override;

    std::string GetDownloadUrl() { return m_strDownloadUrl; }

private:
    std::string m_strDownloadUrl;
};

// Restored entries: each member name of "data" with the "file_id" inside
// it ("" when it has none).
class CTrashRevertResponse : public CHttpResponse {
public:
    explicit CTrashRevertResponse(std::string& body);
    ~CTrashRevertResponse() override;

    std::map<std::string, std::string>& GetRevertList() { return m_revertList; }

private:
    std::map<std::string, std::string> m_revertList;
};

// Reads nothing beyond the verdict: the id stays empty.
class CSearchFolderResponse : public CHttpResponse {
public:
    explicit CSearchFolderResponse(std::string& body);
    ~CSearchFolderResponse() override;

    std::string GetCID() { return m_strCid; }

private:
    std::string m_strCid;
};

// Reads nothing beyond the verdict: the list stays empty.
class CFolderListResponse : public CHttpResponse {
public:
    explicit CFolderListResponse(std::string& body);
    ~CFolderListResponse() override;

    std::vector<CFolderModel>& GetFolderList() { return m_folderList; }

private:
    std::vector<CFolderModel> m_folderList;
};

// Status-only responses: the verdict and nothing else.

class CModifyFolderResponse : public CHttpResponse {
public:
    explicit CModifyFolderResponse(std::string& body);
    ~CModifyFolderResponse() override;
};

class CModifyFilesStarResponse : public CHttpResponse {
public:
    explicit CModifyFilesStarResponse(std::string& body);
    ~CModifyFilesStarResponse() override;
};

class CComboDeleteResponse : public CHttpResponse {
public:
    explicit CComboDeleteResponse(std::string& body);
    ~CComboDeleteResponse() override;
};

class CMoveFilesResponse : public CHttpResponse {
public:
    explicit CMoveFilesResponse(std::string& body);
    ~CMoveFilesResponse() override;
};

class CMoveFoldersResponse : public CHttpResponse {
public:
    explicit CMoveFoldersResponse(std::string& body);
    ~CMoveFoldersResponse() override;
};

class CShareFileResponse : public CHttpResponse {
public:
    explicit CShareFileResponse(std::string& body);
    ~CShareFileResponse() override;
};

class CUnShareFileResponse : public CHttpResponse {
public:
    explicit CUnShareFileResponse(std::string& body);
    ~CUnShareFileResponse() override;
};

class CShareFolderResponse : public CHttpResponse {
public:
    explicit CShareFolderResponse(std::string& body);
    ~CShareFolderResponse() override;
};

class CUnShareFolderResponse : public CHttpResponse {
public:
    explicit CUnShareFolderResponse(std::string& body);
    ~CUnShareFolderResponse() override;
};

class CTrashDeleteResponse : public CHttpResponse {
public:
    explicit CTrashDeleteResponse(std::string& body);
    ~CTrashDeleteResponse() override;
};

class CModifyFileResponse : public CHttpResponse {
public:
    explicit CModifyFileResponse(std::string& body);
    ~CModifyFileResponse() override;
};

}  // namespace pro
