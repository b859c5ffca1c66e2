#pragma once

// Requests of the circles API. All of them go to the one circles endpoint;
// the operation is named by the value of "method" alone. Every key is sent
// as the caller gave it, also when empty, except where a class says
// otherwise; the plural keys ("tids", "gids", ...) carry the caller's
// finished text.

#include <map>
#include <string>

#include "pro/GroupResponse.h"
#include "pro/HttpRequest.h"

namespace pro {

// The circles of the signed-in user.
class CGroupListRequest : public CHttpRequest {
public:
    CGroupListRequest();
    ~CGroupListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;
};

// One circle. "type" is sent only when not empty; "ver" is always "2".
class CGroupInfoRequest : public CHttpRequest {
public:
    CGroupInfoRequest(const std::string& gid, const std::string& type);
    ~CGroupInfoRequest() override;

    void SetType(const std::string& type) { m_strType = type; }
    std::string GetType() { return m_strType; }

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strType;
};

// Circles matching `q_key`, one page.
class CGroupSearchRequest : public CHttpRequest {
public:
    CGroupSearchRequest(const std::string& q_key, int start, int page_size);
    ~CGroupSearchRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strQKey;
    int m_nStart;
    int m_nPageSize;
};

// Asks to join a circle.
class CGroupJoinRequest : public CHttpRequest {
public:
    CGroupJoinRequest(const std::string& gid, const std::string& reason);
    ~CGroupJoinRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strReason;
};

// The signed-in user's own topics, one page; `ac` says which of them.
class CGroupMyTopicListRequest : public CHttpRequest {
public:
    CGroupMyTopicListRequest(const std::string& ac, int start, int page_size);
    ~CGroupMyTopicListRequest() override;

    void SetAction(const std::string& action) { m_strAc = action; }
    std::string GetAction() { return m_strAc; }

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strAc;
    int m_nStart;
    int m_nPageSize;
};

// The topics of a circle, one page. The category and the query are sent
// only when not empty.
class CGroupTopicListRequest : public CHttpRequest {
public:
    CGroupTopicListRequest(const std::string& gid, const std::string& category_id, const std::string& query_condition,
                           int start, int page_size);
    ~CGroupTopicListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strCategoryId;
    std::string m_strQueryCondition;
    int m_nStart;
    int m_nPageSize;
};

// One topic.
class CGroupTopicContentRequest : public CHttpRequest {
public:
    CGroupTopicContentRequest(const std::string& gid, const std::string& tid);
    ~CGroupTopicContentRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
};

// A new topic; the category goes as "categoryId".
class CGroupAddTopicRequest : public CHttpRequest {
public:
    CGroupAddTopicRequest(const std::string& gid, const std::string& title, const std::string& content,
                          const std::string& categoryId);
    ~CGroupAddTopicRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTitle;
    std::string m_strContent;
    std::string m_strCategoryId;
};

// A reply to a topic; sent as GET, so the reply text travels in the query.
class CGroupReplySubjectRequest : public CHttpRequest {
public:
    CGroupReplySubjectRequest(const std::string& gid, const std::string& tid, const std::string& content,
                              const std::string& sha1, const std::string& from);
    ~CGroupReplySubjectRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strContent;
    std::string m_strSha1;
    std::string m_strFrom;
};

// The topic categories of a circle.
class CGroupTopicCategoriesRequest : public CHttpRequest {
public:
    explicit CGroupTopicCategoriesRequest(const std::string& gid);
    ~CGroupTopicCategoriesRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
};

// The "loadGroups" entries of a circle.
class CGroupFriendGroupsRequest : public CHttpRequest {
public:
    explicit CGroupFriendGroupsRequest(const std::string& gid);
    ~CGroupFriendGroupsRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
};

// Adds or removes a favourite topic, as `op` says.
class CGroupCancelFavTopicRequest : public CHttpRequest {
public:
    CGroupCancelFavTopicRequest(const std::string& op, const std::string& fid);
    ~CGroupCancelFavTopicRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strOp;
    std::string m_strFid;
};

// The replies to a topic; the paging texts go out as given.
class CGroupLoadRepliesRequest : public CHttpRequest {
public:
    CGroupLoadRepliesRequest(const std::string& gid, const std::string& tid, const std::string& start,
                             const std::string& page_size);
    ~CGroupLoadRepliesRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strStart;
    std::string m_strPageSize;
};

// The attachment files of a topic.
class CGroupLoadFilesRequest : public CHttpRequest {
public:
    CGroupLoadFilesRequest(const std::string& attachment_id, const std::string& tid, const std::string& gid,
                           const std::string& author_uid);
    ~CGroupLoadFilesRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strAttachmentId;
    std::string m_strTid;
    std::string m_strGid;
    std::string m_strAuthorUid;
};

// Saves attachment files into the net disk; the service tells it from the
// file list by its keys (both send "loadFiles").
class CGroupSaveAttachmentRequest : public CHttpRequest {
public:
    CGroupSaveAttachmentRequest(const std::string& aid, const std::string& cid, const std::string& gid,
                                const std::string& file_id, const std::string& pickcodes);
    ~CGroupSaveAttachmentRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strGid;
    std::string m_strFileId;
    std::string m_strPickcodes;
};

// A comment on reply `pid`.
class CGroupReplyCommentRequest : public CHttpRequest {
public:
    CGroupReplyCommentRequest(const std::string& gid, const std::string& tid, const std::string& pid,
                              const std::string& content);
    ~CGroupReplyCommentRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strPid;
    std::string m_strContent;
};

// Creates or renames a group of a circle.
class CGroupEditOrAddGroupRequest : public CHttpRequest {
public:
    CGroupEditOrAddGroupRequest(const std::string& group_id, const std::string& group_name);
    ~CGroupEditOrAddGroupRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGroupId;
    std::string m_strGroupName;
};

// The members of a circle.
class CGroupMembersRequest : public CHttpRequest {
public:
    CGroupMembersRequest(const std::string& gid, const std::string& group_id, const std::string& query_condition);
    ~CGroupMembersRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strGroupId;
    std::string m_strQueryCondition;
};

// The management menu of a circle for the signed-in user.
class CGroupGetGroupManagerRequest : public CHttpRequest {
public:
    explicit CGroupGetGroupManagerRequest(const std::string& gid);
    ~CGroupGetGroupManagerRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
};

// Deletes topics. The plural keys carry the caller's finished text.
class CGroupDeleteTopicRequest : public CHttpRequest {
public:
    CGroupDeleteTopicRequest(const std::string& gid, const std::string& tids, const std::string& user_ids,
                             const std::string& is_send, const std::string& mark, const std::string& del_user,
                             const std::string& del_file);
    ~CGroupDeleteTopicRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTids;
    std::string m_strUserIds;
    std::string m_strIsSend;
    std::string m_strMark;
    std::string m_strDelUser;
    std::string m_strDelFile;
};

// Changes how topics are shown (top, digest, lock, highlight, category).
class CGroupUpdateTopicManagerRequest : public CHttpRequest {
public:
    CGroupUpdateTopicManagerRequest(const std::string& gid, const std::string& tids, const std::string& ac,
                                    const std::string& style, const std::string& color, const std::string& cid,
                                    const std::string& is_top, const std::string& is_digest,
                                    const std::string& is_locked, const std::string& high, const std::string& category);
    ~CGroupUpdateTopicManagerRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTids;
    std::string m_strAc;
    std::string m_strStyle;
    std::string m_strColor;
    std::string m_strCid;
    std::string m_strIsTop;
    std::string m_strIsDigest;
    std::string m_strIsLocked;
    std::string m_strHigh;
    std::string m_strCategory;
};

// One member's card.
class CGroupMemberInfoRequest : public CHttpRequest {
public:
    CGroupMemberInfoRequest(const std::string& uid, const std::string& gid);
    ~CGroupMemberInfoRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strUid;
    std::string m_strGid;
};

// The number of unread circle notices (the reply is read for its verdict only).
class CGroupUnreadGroupNoticeNumberRequest : public CHttpRequest {
public:
    CGroupUnreadGroupNoticeNumberRequest();
    ~CGroupUnreadGroupNoticeNumberRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;
};

// The circle notices.
class CGroupAllNoticeListRequest : public CHttpRequest {
public:
    CGroupAllNoticeListRequest(const std::string& start, const std::string& type);
    ~CGroupAllNoticeListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strStart;
    std::string m_strType;
};

// Answers a notice.
class CGroupNoticeActionRequest : public CHttpRequest {
public:
    CGroupNoticeActionRequest(const std::string& uqd, const std::string& result, const std::string& cate_id);
    ~CGroupNoticeActionRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strUqd;
    std::string m_strResult;
    std::string m_strCateId;
};

// The dynamics feed between two times.
class CGroupDynamicTopicRequest : public CHttpRequest {
public:
    CGroupDynamicTopicRequest(const std::string& max_time, const std::string& min_time);
    ~CGroupDynamicTopicRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// The number of new dynamics between two times.
class CGroupDynamicTopicUnreadRequest : public CHttpRequest {
public:
    CGroupDynamicTopicUnreadRequest(const std::string& max_time, const std::string& min_time);
    ~CGroupDynamicTopicUnreadRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// Topics of the feed matching `q`.
class CGroupDynamicTopicQueryRequest : public CHttpRequest {
public:
    CGroupDynamicTopicQueryRequest(const std::string& q, const std::string& start);
    ~CGroupDynamicTopicQueryRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strQ;
    std::string m_strStart;
};

// Which circles the feed shows.
class CGroupDynamicTopicSetRequest : public CHttpRequest {
public:
    CGroupDynamicTopicSetRequest(const std::string& op, const std::string& gids);
    ~CGroupDynamicTopicSetRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strOp;
    std::string m_strGids;
};

// The replies of the feed between two times.
class CGroupDynamicTopicRepliesRequest : public CHttpRequest {
public:
    CGroupDynamicTopicRepliesRequest(const std::string& max_time, const std::string& min_time);
    ~CGroupDynamicTopicRepliesRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// Updates a member's card.
class CGroupUpdateGroupMemberRequest : public CHttpRequest {
public:
    CGroupUpdateGroupMemberRequest(const std::string& uid, const std::string& gid, const std::string& alias_name,
                                   const std::string& mobile, const std::string& q_hometown, const std::string& q_addr,
                                   const std::string& q_corp, const std::string& q_depart, const std::string& q_office);
    ~CGroupUpdateGroupMemberRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strUid;
    std::string m_strGid;
    std::string m_strAliasName;
    std::string m_strMobile;
    std::string m_strQHometown;
    std::string m_strQAddr;
    std::string m_strQCorp;
    std::string m_strQDepart;
    std::string m_strQOffice;
};

// Invites friends into a circle.
class CGroupInviteFriendRequest : public CHttpRequest {
public:
    CGroupInviteFriendRequest(const std::string& gid, const std::string& fids);
    ~CGroupInviteFriendRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strFids;
};
}  // namespace pro
