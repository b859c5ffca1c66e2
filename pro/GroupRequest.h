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
class CGroupListRequest : public CHttpRequestOf<CGroupListResponse> {
public:
    CGroupListRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// One circle. "type" is sent only when not empty; "ver" is always "2".
class CGroupInfoRequest : public CHttpRequestOf<CGroupInfoResponse> {
public:
    CGroupInfoRequest(const std::string& gid, const std::string& type);

    void SetType(const std::string& type) { m_strType = type; }
    std::string GetType() { return m_strType; }

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strType;
};

// Circles matching `q_key`, one page.
class CGroupSearchRequest : public CHttpRequestOf<CGroupSearchResponse> {
public:
    CGroupSearchRequest(const std::string& q_key, int start, int page_size);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strQKey;
    int m_nStart;
    int m_nPageSize;
};

// Asks to join a circle.
class CGroupJoinRequest : public CHttpRequestOf<CGroupJoinResponse> {
public:
    CGroupJoinRequest(const std::string& gid, const std::string& reason);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strReason;
};

// The signed-in user's own topics, one page; `ac` says which of them.
class CGroupMyTopicListRequest : public CHttpRequestOf<CGroupMyTopicListResponse> {
public:
    CGroupMyTopicListRequest(const std::string& ac, int start, int page_size);

    void SetAction(const std::string& action) { m_strAc = action; }
    std::string GetAction() { return m_strAc; }

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAc;
    int m_nStart;
    int m_nPageSize;
};

// The topics of a circle, one page. The category and the query are sent
// only when not empty.
class CGroupTopicListRequest : public CHttpRequestOf<CGroupTopicListResponse> {
public:
    CGroupTopicListRequest(const std::string& gid, const std::string& category_id, const std::string& query_condition,
                           int start, int page_size);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strCategoryId;
    std::string m_strQueryCondition;
    int m_nStart;
    int m_nPageSize;
};

// One topic.
class CGroupTopicContentRequest : public CHttpRequestOf<CGroupTopicContentResponse> {
public:
    CGroupTopicContentRequest(const std::string& gid, const std::string& tid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
};

// A new topic; the category goes as "categoryId".
class CGroupAddTopicRequest : public CHttpRequestOf<CGroupAddTopicResponse> {
public:
    CGroupAddTopicRequest(const std::string& gid, const std::string& title, const std::string& content,
                          const std::string& categoryId);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTitle;
    std::string m_strContent;
    std::string m_strCategoryId;
};

// A reply to a topic; sent as GET, so the reply text travels in the query.
class CGroupReplySubjectRequest : public CHttpRequestOf<CGroupReplySubjectResponse> {
public:
    CGroupReplySubjectRequest(const std::string& gid, const std::string& tid, const std::string& content,
                              const std::string& sha1, const std::string& from);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strContent;
    std::string m_strSha1;
    std::string m_strFrom;
};

// The topic categories of a circle.
class CGroupTopicCategoriesRequest : public CHttpRequestOf<CGroupTopicCategoriesResponse> {
public:
    explicit CGroupTopicCategoriesRequest(const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
};

// The "loadGroups" entries of a circle.
class CGroupFriendGroupsRequest : public CHttpRequestOf<CGroupFriendGroupsResponse> {
public:
    explicit CGroupFriendGroupsRequest(const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
};

// Adds or removes a favourite topic, as `op` says.
class CGroupCancelFavTopicRequest : public CHttpRequestOf<CGroupCancelFavTopicResponse> {
public:
    CGroupCancelFavTopicRequest(const std::string& op, const std::string& fid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strOp;
    std::string m_strFid;
};

// The replies to a topic; the paging texts go out as given.
class CGroupLoadRepliesRequest : public CHttpRequestOf<CGroupLoadRepliesResponse> {
public:
    CGroupLoadRepliesRequest(const std::string& gid, const std::string& tid, const std::string& start,
                             const std::string& page_size);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strStart;
    std::string m_strPageSize;
};

// The attachment files of a topic.
class CGroupLoadFilesRequest : public CHttpRequestOf<CGroupLoadFilesResponse> {
public:
    CGroupLoadFilesRequest(const std::string& attachment_id, const std::string& tid, const std::string& gid,
                           const std::string& author_uid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAttachmentId;
    std::string m_strTid;
    std::string m_strGid;
    std::string m_strAuthorUid;
};

// Saves attachment files into the net disk; the service tells it from the
// file list by its keys (both send "loadFiles").
class CGroupSaveAttachmentRequest : public CHttpRequestOf<CGroupSaveAttachmentResponse> {
public:
    CGroupSaveAttachmentRequest(const std::string& aid, const std::string& cid, const std::string& gid,
                                const std::string& file_id, const std::string& pickcodes);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strGid;
    std::string m_strFileId;
    std::string m_strPickcodes;
};

// A comment on reply `pid`.
class CGroupReplyCommentRequest : public CHttpRequestOf<CGroupReplyCommentResponse> {
public:
    CGroupReplyCommentRequest(const std::string& gid, const std::string& tid, const std::string& pid,
                              const std::string& content);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strPid;
    std::string m_strContent;
};

// Creates or renames a group of a circle.
class CGroupEditOrAddGroupRequest : public CHttpRequestOf<CGroupEditOrAddGroupResponse> {
public:
    CGroupEditOrAddGroupRequest(const std::string& group_id, const std::string& group_name);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGroupId;
    std::string m_strGroupName;
};

// The members of a circle.
class CGroupMembersRequest : public CHttpRequestOf<CGroupMembersResponse> {
public:
    CGroupMembersRequest(const std::string& gid, const std::string& group_id, const std::string& query_condition);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strGroupId;
    std::string m_strQueryCondition;
};

// The management menu of a circle for the signed-in user.
class CGroupGetGroupManagerRequest : public CHttpRequestOf<CGroupGetGroupManagerResponse> {
public:
    explicit CGroupGetGroupManagerRequest(const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
};

// Deletes topics. The plural keys carry the caller's finished text.
class CGroupDeleteTopicRequest : public CHttpRequestOf<CGroupDeleteTopicResponse> {
public:
    CGroupDeleteTopicRequest(const std::string& gid, const std::string& tids, const std::string& user_ids,
                             const std::string& is_send, const std::string& mark, const std::string& del_user,
                             const std::string& del_file);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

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
class CGroupUpdateTopicManagerRequest : public CHttpRequestOf<CGroupUpdateTopicManagerResponse> {
public:
    CGroupUpdateTopicManagerRequest(const std::string& gid, const std::string& tids, const std::string& ac,
                                    const std::string& style, const std::string& color, const std::string& cid,
                                    const std::string& is_top, const std::string& is_digest,
                                    const std::string& is_locked, const std::string& high, const std::string& category);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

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
class CGroupMemberInfoRequest : public CHttpRequestOf<CGroupMemberInfoResponse> {
public:
    CGroupMemberInfoRequest(const std::string& uid, const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strUid;
    std::string m_strGid;
};

// The number of unread circle notices (the reply is read for its verdict only).
class CGroupUnreadGroupNoticeNumberRequest : public CHttpRequestOf<CGroupUnreadGroupNoticeNumberResponse> {
public:
    CGroupUnreadGroupNoticeNumberRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// The circle notices.
class CGroupAllNoticeListRequest : public CHttpRequestOf<CGroupAllNoticeListResponse> {
public:
    CGroupAllNoticeListRequest(const std::string& start, const std::string& type);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strStart;
    std::string m_strType;
};

// Answers a notice.
class CGroupNoticeActionRequest : public CHttpRequestOf<CGroupNoticeActionResponse> {
public:
    CGroupNoticeActionRequest(const std::string& uqd, const std::string& result, const std::string& cate_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strUqd;
    std::string m_strResult;
    std::string m_strCateId;
};

// The dynamics feed between two times.
class CGroupDynamicTopicRequest : public CHttpRequestOf<CGroupDynamicTopicResponse> {
public:
    CGroupDynamicTopicRequest(const std::string& max_time, const std::string& min_time);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// The number of new dynamics between two times.
class CGroupDynamicTopicUnreadRequest : public CHttpRequestOf<CGroupDynamicTopicUnreadResponse> {
public:
    CGroupDynamicTopicUnreadRequest(const std::string& max_time, const std::string& min_time);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// Topics of the feed matching `q`.
class CGroupDynamicTopicQueryRequest : public CHttpRequestOf<CGroupDynamicTopicQueryResponse> {
public:
    CGroupDynamicTopicQueryRequest(const std::string& q, const std::string& start);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strQ;
    std::string m_strStart;
};

// Which circles the feed shows.
class CGroupDynamicTopicSetRequest : public CHttpRequestOf<CGroupDynamicTopicSetResponse> {
public:
    CGroupDynamicTopicSetRequest(const std::string& op, const std::string& gids);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strOp;
    std::string m_strGids;
};

// The replies of the feed between two times.
class CGroupDynamicTopicRepliesRequest : public CHttpRequestOf<CGroupDynamicTopicRepliesResponse> {
public:
    CGroupDynamicTopicRepliesRequest(const std::string& max_time, const std::string& min_time);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMaxTime;
    std::string m_strMinTime;
};

// Updates a member's card.
class CGroupUpdateGroupMemberRequest : public CHttpRequestOf<CGroupUpdateGroupMemberResponse> {
public:
    CGroupUpdateGroupMemberRequest(const std::string& uid, const std::string& gid, const std::string& alias_name,
                                   const std::string& mobile, const std::string& q_hometown, const std::string& q_addr,
                                   const std::string& q_corp, const std::string& q_depart, const std::string& q_office);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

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
class CGroupInviteFriendRequest : public CHttpRequestOf<CGroupInviteFriendResponse> {
public:
    CGroupInviteFriendRequest(const std::string& gid, const std::string& fids);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strFids;
};
}  // namespace pro
