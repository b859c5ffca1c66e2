#pragma once

// Requests of the round-table group chat on the message service. The posts
// name the operation in the URL's own query behind "/?"; the two GETs ask
// the root "/" with "ct" and "ac" among their parameters. Every key is sent
// as the caller gave it, also when empty.

#include <map>
#include <string>

#include "pro/ChatGroupResponse.h"
#include "pro/HttpRequest.h"

namespace pro {

// Creates a round table with the members the caller lists in `members`.
class CChatGroupCreateRequest : public CHttpRequestOf<CChatGroupCreateResponse> {
public:
    CChatGroupCreateRequest(const std::string& gid, const std::string& name, const std::string& timestamp,
                            const std::string& members);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strName;
    std::string m_strTimestamp;
    std::string m_strMembers;
};

// Dismisses round table `tid`.
class CChatGroupDismissRequest : public CHttpRequestOf<CChatGroupDismissResponse> {
public:
    explicit CChatGroupDismissRequest(const std::string& tid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
};

// Leaves round table `tid`.
class CChatGroupQuitRequest : public CHttpRequestOf<CChatGroupQuitResponse> {
public:
    explicit CChatGroupQuitRequest(const std::string& tid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
};

// The round tables (the reply is read for its verdict only).
class CChatGroupGetListRequest : public CHttpRequestOf<CChatGroupGetListResponse> {
public:
    CChatGroupGetListRequest(const std::string& gid, const std::string& member);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strMember;
};

// The history of a round table, as the service's note-saving operation on
// the message service: the five texts go out under "ac", "nid", "cat_id",
// "mark" and "content". The query follows the root "/", so that it is not
// taken for part of the host name.
class CChatGroupHistoryListRequest : public CHttpRequestOf<CChatGroupHistoryListResponse> {
public:
    CChatGroupHistoryListRequest(const std::string& ac, const std::string& nid, const std::string& cat_id,
                                 const std::string& mark, const std::string& content);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAc;
    std::string m_strNid;
    std::string m_strCatId;
    std::string m_strMark;
    std::string m_strContent;
};

// The members of round table `tid` (the reply is read for its verdict only).
class CChatGroupGetMembersListRequest : public CHttpRequestOf<CChatGroupGetMembersListResponse> {
public:
    explicit CChatGroupGetMembersListRequest(const std::string& tid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
};

// Adds the members the caller lists in `add_members`.
class CChatGroupAddMemberRequest : public CHttpRequestOf<CChatGroupAddMemberResponse> {
public:
    CChatGroupAddMemberRequest(const std::string& gid, const std::string& tid, const std::string& add_members,
                               const std::string& timestamp);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strAddMembers;
    std::string m_strTimestamp;
};

// Renames round table `tid`.
class CChatGroupRenameGroupRequest : public CHttpRequestOf<CChatGroupRenameGroupResponse> {
public:
    CChatGroupRenameGroupRequest(const std::string& tid, const std::string& name);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strTid;
    std::string m_strName;
};
}  // namespace pro
