#pragma once

// Responses of the circles API. A data-reading response reads only when
// the verdict is not an error and keeps its construction values otherwise
// (an empty list, count 0, a default record). Getters that return a
// reference give the response's own list or record, valid while the
// response lives; the others give copies.

#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/GroupModel.h"
#include "pro/model/TopicModel.h"

namespace pro {

// ---------------------------------------------------------------- data

// The circles of the signed-in user ("data").
class CGroupListResponse : public CHttpResponse {
public:
    explicit CGroupListResponse(std::string& body);
    ~CGroupListResponse() override;

    std::vector<CGroupModel>& GetGroupList() { return m_list; }

private:
    std::vector<CGroupModel> m_list;
};

// One circle, from the object "data".
class CGroupInfoResponse : public CHttpResponse {
public:
    explicit CGroupInfoResponse(std::string& body);
    ~CGroupInfoResponse() override;

    CGroupModel& GetModel() { return m_model; }

private:
    CGroupModel m_model;
};

// Circles found ("data"); the count is the service's "total".
class CGroupSearchResponse : public CHttpResponse {
public:
    explicit CGroupSearchResponse(std::string& body);
    ~CGroupSearchResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CGroupModel>& GetGroupList() { return m_list; }

private:
    int m_nCount;
    std::vector<CGroupModel> m_list;
};

// The signed-in user's own topics, with their pictures.
class CGroupMyTopicListResponse : public CHttpResponse {
public:
    explicit CGroupMyTopicListResponse(std::string& body);
    ~CGroupMyTopicListResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CTopicModel>& GetTopicList() { return m_list; }

private:
    int m_nCount;
    std::vector<CTopicModel> m_list;
};

// The topics of one circle.
class CGroupTopicListResponse : public CHttpResponse {
public:
    explicit CGroupTopicListResponse(std::string& body);
    ~CGroupTopicListResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CTopicModel>& GetTopicList() { return m_list; }

private:
    int m_nCount;
    std::vector<CTopicModel> m_list;
};

// One topic, from keys beside "state" at the root.
class CGroupTopicContentResponse : public CHttpResponse {
public:
    explicit CGroupTopicContentResponse(std::string& body);
    ~CGroupTopicContentResponse() override;

    CTopicModel& GetModel() { return m_model; }

private:
    CTopicModel m_model;
};

// The topic categories of a circle.
class CGroupTopicCategoriesResponse : public CHttpResponse {
public:
    explicit CGroupTopicCategoriesResponse(std::string& body);
    ~CGroupTopicCategoriesResponse() override;

    std::vector<CTopicModel>& GetTopicCategories() { return m_list; }

private:
    std::vector<CTopicModel> m_list;
};

// The "loadGroups" entries with their subgroups; the root "count" is the
// response's, each entry's own "count" its record's.
class CGroupFriendGroupsResponse : public CHttpResponse {
public:
    explicit CGroupFriendGroupsResponse(std::string& body);
    ~CGroupFriendGroupsResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CGroupModel>& GetFriendGroups() { return m_list; }

private:
    int m_nCount;
    std::vector<CGroupModel> m_list;
};

// The replies to a topic (root "replies", not "data"), with their comments.
class CGroupLoadRepliesResponse : public CHttpResponse {
public:
    explicit CGroupLoadRepliesResponse(std::string& body);
    ~CGroupLoadRepliesResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CTopicRepliesModel>& GetRepliesList() { return m_list; }

private:
    int m_nCount;
    std::vector<CTopicRepliesModel> m_list;
};

// The attachment files of a topic.
class CGroupLoadFilesResponse : public CHttpResponse {
public:
    explicit CGroupLoadFilesResponse(std::string& body);
    ~CGroupLoadFilesResponse() override;

    std::vector<CTopicModel> GetFileList() { return m_list; }

private:
    std::vector<CTopicModel> m_list;
};

// The members of a circle.
class CGroupMembersResponse : public CHttpResponse {
public:
    explicit CGroupMembersResponse(std::string& body);
    ~CGroupMembersResponse() override;

    std::vector<CGroupMemberModel> GetGroupMemberList() { return m_list; }

private:
    std::vector<CGroupMemberModel> m_list;
};

// The management menu of a circle, from keys at the root.
class CGroupGetGroupManagerResponse : public CHttpResponse {
public:
    explicit CGroupGetGroupManagerResponse(std::string& body);
    ~CGroupGetGroupManagerResponse() override;

    CGroupManagerModel GetModel() { return m_model; }

private:
    CGroupManagerModel m_model;
};

// One member's card, from keys at the root (the id under "user_id").
class CGroupMemberInfoResponse : public CHttpResponse {
public:
    explicit CGroupMemberInfoResponse(std::string& body);
    ~CGroupMemberInfoResponse() override;

    CGroupMemberModel GetModel() { return m_model; }

private:
    CGroupMemberModel m_model;
};

// The circle notices.
class CGroupAllNoticeListResponse : public CHttpResponse {
public:
    explicit CGroupAllNoticeListResponse(std::string& body);
    ~CGroupAllNoticeListResponse() override;

    int GetCount() { return m_nCount; }
    std::vector<CGroupNoticeModel>& GetAllNoticeList() { return m_list; }

private:
    int m_nCount;
    std::vector<CGroupNoticeModel> m_list;
};

// The dynamics feed.
class CGroupDynamicTopicResponse : public CHttpResponse {
public:
    explicit CGroupDynamicTopicResponse(std::string& body);
    ~CGroupDynamicTopicResponse() override;

    std::vector<CTopicModel> GetDynamicTopicList() { return m_list; }

private:
    std::vector<CTopicModel> m_list;
};

// ---------------------------------------------------------------- status only
// The verdict and nothing else, also where the name speaks of a number or
// a list.

class CGroupJoinResponse : public CHttpResponse {
public:
    explicit CGroupJoinResponse(std::string& body);
    ~CGroupJoinResponse() override;
};

class CGroupAddTopicResponse : public CHttpResponse {
public:
    explicit CGroupAddTopicResponse(std::string& body);
    ~CGroupAddTopicResponse() override;
};

class CGroupReplySubjectResponse : public CHttpResponse {
public:
    explicit CGroupReplySubjectResponse(std::string& body);
    ~CGroupReplySubjectResponse() override;
};

class CGroupCancelFavTopicResponse : public CHttpResponse {
public:
    explicit CGroupCancelFavTopicResponse(std::string& body);
    ~CGroupCancelFavTopicResponse() override;
};

class CGroupSaveAttachmentResponse : public CHttpResponse {
public:
    explicit CGroupSaveAttachmentResponse(std::string& body);
    ~CGroupSaveAttachmentResponse() override;
};

class CGroupReplyCommentResponse : public CHttpResponse {
public:
    explicit CGroupReplyCommentResponse(std::string& body);
    ~CGroupReplyCommentResponse() override;
};

class CGroupEditOrAddGroupResponse : public CHttpResponse {
public:
    explicit CGroupEditOrAddGroupResponse(std::string& body);
    ~CGroupEditOrAddGroupResponse() override;
};

class CGroupDeleteTopicResponse : public CHttpResponse {
public:
    explicit CGroupDeleteTopicResponse(std::string& body);
    ~CGroupDeleteTopicResponse() override;
};

class CGroupUpdateTopicManagerResponse : public CHttpResponse {
public:
    explicit CGroupUpdateTopicManagerResponse(std::string& body);
    ~CGroupUpdateTopicManagerResponse() override;
};

class CGroupUnreadGroupNoticeNumberResponse : public CHttpResponse {
public:
    explicit CGroupUnreadGroupNoticeNumberResponse(std::string& body);
    ~CGroupUnreadGroupNoticeNumberResponse() override;
};

class CGroupNoticeActionResponse : public CHttpResponse {
public:
    explicit CGroupNoticeActionResponse(std::string& body);
    ~CGroupNoticeActionResponse() override;
};

class CGroupDynamicTopicUnreadResponse : public CHttpResponse {
public:
    explicit CGroupDynamicTopicUnreadResponse(std::string& body);
    ~CGroupDynamicTopicUnreadResponse() override;
};

class CGroupDynamicTopicQueryResponse : public CHttpResponse {
public:
    explicit CGroupDynamicTopicQueryResponse(std::string& body);
    ~CGroupDynamicTopicQueryResponse() override;
};

class CGroupDynamicTopicSetResponse : public CHttpResponse {
public:
    explicit CGroupDynamicTopicSetResponse(std::string& body);
    ~CGroupDynamicTopicSetResponse() override;
};

class CGroupDynamicTopicRepliesResponse : public CHttpResponse {
public:
    explicit CGroupDynamicTopicRepliesResponse(std::string& body);
    ~CGroupDynamicTopicRepliesResponse() override;
};

class CGroupUpdateGroupMemberResponse : public CHttpResponse {
public:
    explicit CGroupUpdateGroupMemberResponse(std::string& body);
    ~CGroupUpdateGroupMemberResponse() override;
};

class CGroupInviteFriendResponse : public CHttpResponse {
public:
    explicit CGroupInviteFriendResponse(std::string& body);
    ~CGroupInviteFriendResponse() override;
};

}  // namespace pro
