#pragma once

// Responses of the friend manager API. The three lists and the profile are
// read only when the verdict is not an error; the other six are
// status-only.

#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/FriendModel.h"

namespace pro {

// The signed-in user's friends ("data").
class CFMFriendsListResponse : public CHttpResponse {
public:
    explicit CFMFriendsListResponse(std::string& body);
    ~CFMFriendsListResponse() override;

    // The response's own list, valid while the response lives.
    std::vector<CFriendModel>& GetFriendsList() { return m_list; }

private:
    std::vector<CFriendModel> m_list;
};

// The friend groups with their members (root "groups", not "data"). A
// grouped friend carries no "last_login".
class CFMGroupListResponse : public CHttpResponse {
public:
    explicit CFMGroupListResponse(std::string& body);
    ~CFMGroupListResponse() override;

    std::vector<CFriendGroupModel> GetGroupList() { return m_list; }

private:
    std::vector<CFriendGroupModel> m_list;
};

// One user's profile (the object "data"); it carries no age, online state,
// group, face sizes, location or last sign-in.
class CFMFriendInfoResponse : public CHttpResponse {
public:
    explicit CFMFriendInfoResponse(std::string& body);
    ~CFMFriendInfoResponse() override;

    CFriendModel GetFriendInfo() { return m_info; }

private:
    CFriendModel m_info;
};

// Status-only responses; the user search, too, reports no matches.

class CFMAddFriendResponse : public CHttpResponse {
public:
    explicit CFMAddFriendResponse(std::string& body);
    ~CFMAddFriendResponse() override;
};

class CFMRemoveFriendResponse : public CHttpResponse {
public:
    explicit CFMRemoveFriendResponse(std::string& body);
    ~CFMRemoveFriendResponse() override;
};

class CFMSearchUsersResponse : public CHttpResponse {
public:
    explicit CFMSearchUsersResponse(std::string& body);
    ~CFMSearchUsersResponse() override;
};

class CFMUpdateRemarkResponse : public CHttpResponse {
public:
    explicit CFMUpdateRemarkResponse(std::string& body);
    ~CFMUpdateRemarkResponse() override;
};

class CFMEditGroupResponse : public CHttpResponse {
public:
    explicit CFMEditGroupResponse(std::string& body);
    ~CFMEditGroupResponse() override;
};

class CFMDeleteGroupResponse : public CHttpResponse {
public:
    explicit CFMDeleteGroupResponse(std::string& body);
    ~CFMDeleteGroupResponse() override;
};

}  // namespace pro
