#pragma once

// Requests of the friend manager API. The two lists are GETs that name the
// operation by "method"; the POSTs name it twice: by a fixed query in the
// URL and by the body's "method", which carries the caller's first argument
// as it is (the one is never derived from the other). Every key is sent as
// the caller gave it, also when empty.

#include <map>
#include <string>

#include "pro/FriendManagerResponse.h"
#include "pro/HttpRequest.h"

namespace pro {

// The signed-in user's friends as one list.
class CFMFriendsListRequest : public CHttpRequestOf<CFMFriendsListResponse> {
public:
    CFMFriendsListRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// The signed-in user's friends by friend group.
class CFMGroupListRequest : public CHttpRequestOf<CFMGroupListResponse> {
public:
    CFMGroupListRequest();

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;
};

// One user's profile.
class CFMFriendInfoRequest : public CHttpRequestOf<CFMFriendInfoResponse> {
public:
    CFMFriendInfoRequest(const std::string& method, const std::string& target_user_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strTargetUserId;
};

// Asks a user to become a friend, into friend group `group_id`.
class CFMAddFriendRequest : public CHttpRequestOf<CFMAddFriendResponse> {
public:
    CFMAddFriendRequest(const std::string& method, const std::string& friend_id, const std::string& group_id,
                        const std::string& reason, const std::string& answer);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strFriendId;
    std::string m_strGroupId;
    std::string m_strReason;
    std::string m_strAnswer;
};

// Removes a friend.
class CFMRemoveFriendRequest : public CHttpRequestOf<CFMRemoveFriendResponse> {
public:
    CFMRemoveFriendRequest(const std::string& method, const std::string& friend_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strFriendId;
};

// Searches users (the reply is read for its verdict only).
class CFMSearchUsersRequest : public CHttpRequestOf<CFMSearchUsersResponse> {
public:
    CFMSearchUsersRequest(const std::string& method, const std::string& query_condition);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strQueryCondition;
};

// Changes the remark on a friend.
class CFMUpdateRemarkRequest : public CHttpRequestOf<CFMUpdateRemarkResponse> {
public:
    CFMUpdateRemarkRequest(const std::string& method, const std::string& friend_id, const std::string& remark);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strFriendId;
    std::string m_strRemark;
};

// Creates or renames a friend group; it sends no group id.
class CFMEditGroupRequest : public CHttpRequestOf<CFMEditGroupResponse> {
public:
    CFMEditGroupRequest(const std::string& method, const std::string& group_name);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strGroupName;
};

// Deletes a friend group. It posts to the edit-group address; the service
// tells the two apart by "group_id" in the body.
class CFMDeleteGroupRequest : public CHttpRequestOf<CFMDeleteGroupResponse> {
public:
    CFMDeleteGroupRequest(const std::string& method, const std::string& group_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strGroupId;
};
}  // namespace pro
