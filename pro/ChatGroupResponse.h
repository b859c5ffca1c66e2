#pragma once

// Responses of the round-table group chat. Only the creation reply is read
// beyond its verdict; the list and the member list report no groups and
// no members.

#include <string>

#include "pro/HttpResponse.h"
#include "pro/model/MessageModel.h"

namespace pro {

// The new round table, from root "tid" and "name" (not "data"). Only a
// text counts (true and false give their names); a number, a list or an
// object reads as "".
class CChatGroupCreateResponse : public CHttpResponse {
public:
    explicit CChatGroupCreateResponse(std::string& body);
    ~CChatGroupCreateResponse() override;

    CRoundTableModel GetRoundTableModel() { return m_model; }

private:
    CRoundTableModel m_model;
};

// Status-only responses.

class CChatGroupDismissResponse : public CHttpResponse {
public:
    explicit CChatGroupDismissResponse(std::string& body);
    ~CChatGroupDismissResponse() override;
};

class CChatGroupQuitResponse : public CHttpResponse {
public:
    explicit CChatGroupQuitResponse(std::string& body);
    ~CChatGroupQuitResponse() override;
};

class CChatGroupGetListResponse : public CHttpResponse {
public:
    explicit CChatGroupGetListResponse(std::string& body);
    ~CChatGroupGetListResponse() override;
};

class CChatGroupHistoryListResponse : public CHttpResponse {
public:
    explicit CChatGroupHistoryListResponse(std::string& body);
    ~CChatGroupHistoryListResponse() override;
};

class CChatGroupGetMembersListResponse : public CHttpResponse {
public:
    explicit CChatGroupGetMembersListResponse(std::string& body);
    ~CChatGroupGetMembersListResponse() override;
};

class CChatGroupAddMemberResponse : public CHttpResponse {
public:
    explicit CChatGroupAddMemberResponse(std::string& body);
    ~CChatGroupAddMemberResponse() override;
};

class CChatGroupRenameGroupResponse : public CHttpResponse {
public:
    explicit CChatGroupRenameGroupResponse(std::string& body);
    ~CChatGroupRenameGroupResponse() override;
};

}  // namespace pro
