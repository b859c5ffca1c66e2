/*
 * Turns the arguments of friend and friend-group calls into the URL, HTTP method and parameters of
 * a request. A constructor only stores its strings; nothing is composed until buildParameters
 * runs, which hands its three output references to a ParamWriter and fills them in one chain. Get
 * or Post opens the chain with the address, then Put adds the keys. The stored members are only
 * read there, so what was given at construction is what is sent.
 */
#include "pro/FriendManagerRequest.h"

#include <string>

#include "pro/WebApiSupport.h"

namespace pro {

CFMFriendsListRequest::CFMFriendsListRequest() {}

void CFMFriendsListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No parameter names a user, so nothing in this call selects whose friends are returned.
    webapi::ParamWriter(url, method, params).Get(webapi::FriendsApiBaseUrl() + "/index.php").Put("method", "friends");
}

CFMGroupListRequest::CFMGroupListRequest() {}

void CFMGroupListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Differs from the flat list by this "method" value alone, but the reply has another shape:
    // CFMGroupListResponse reads "groups", not "data". Change the value and the reader together.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::FriendsApiBaseUrl() + "/index.php")
        .Put("method", "groupedFriends");
}

CFMFriendInfoRequest::CFMFriendInfoRequest(const std::string& method, const std::string& target_user_id)
    : m_strMethod(method), m_strTargetUserId(target_user_id)
{
}

void CFMFriendInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The first argument reaches the body only. With "abc" and "42" the address still ends in
    // method=userInfo, while the body carries method=abc and target_user_id=42.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=userInfo")
        .Put("method", m_strMethod)
        .Put("target_user_id", m_strTargetUserId);
}

// Five strings in a row: a swapped pair compiles and is sent under the wrong keys, so keep callers
// to this order.
CFMAddFriendRequest::CFMAddFriendRequest(const std::string& method, const std::string& friend_id,
                                         const std::string& group_id, const std::string& reason,
                                         const std::string& answer)
    : m_strMethod(method), m_strFriendId(friend_id), m_strGroupId(group_id), m_strReason(reason), m_strAnswer(answer)
{
}

void CFMAddFriendRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=addFriend")
        .Put("method", m_strMethod)
        .Put("friend_id", m_strFriendId)
        .Put("group_id", m_strGroupId)
        .Put("reason", m_strReason)
        .Put("answer", m_strAnswer);
}

CFMRemoveFriendRequest::CFMRemoveFriendRequest(const std::string& method, const std::string& friend_id)
    : m_strMethod(method), m_strFriendId(friend_id)
{
}

void CFMRemoveFriendRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=removeFriend")
        .Put("method", m_strMethod)
        .Put("friend_id", m_strFriendId);
}

CFMSearchUsersRequest::CFMSearchUsersRequest(const std::string& method, const std::string& query_condition)
    : m_strMethod(method), m_strQueryCondition(query_condition)
{
}

void CFMSearchUsersRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The condition goes out as one string, neither split nor checked, and no paging keys go with
    // it.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=searchUsers")
        .Put("method", m_strMethod)
        .Put("query_condition", m_strQueryCondition);
}

CFMUpdateRemarkRequest::CFMUpdateRemarkRequest(const std::string& method, const std::string& friend_id,
                                               const std::string& remark)
    : m_strMethod(method), m_strFriendId(friend_id), m_strRemark(remark)
{
}

void CFMUpdateRemarkRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=updateRemark")
        .Put("method", m_strMethod)
        .Put("friend_id", m_strFriendId)
        .Put("remark", m_strRemark);
}

CFMEditGroupRequest::CFMEditGroupRequest(const std::string& method, const std::string& group_name)
    : m_strMethod(method), m_strGroupName(group_name)
{
}

void CFMEditGroupRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=editGroup")
        .Put("method", m_strMethod)
        .Put("group_name", m_strGroupName);
}

CFMDeleteGroupRequest::CFMDeleteGroupRequest(const std::string& method, const std::string& group_id)
    : m_strMethod(method), m_strGroupId(group_id)
{
}

void CFMDeleteGroupRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Given the same first argument, this request and CFMEditGroupRequest differ in one key:
    // "group_id" here, "group_name" there. Renaming either key would blur the two operations.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::FriendsApiBaseUrl() + "/index.php?method=editGroup")
        .Put("method", m_strMethod)
        .Put("group_id", m_strGroupId);
}
}  // namespace pro
