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
class CChatGroupCreateRequest : public CHttpRequest {
public:
    CChatGroupCreateRequest(const std::string& gid, const std::string& name, const std::string& timestamp,
                            const std::string& members);
    ~CChatGroupCreateRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strName;
    std::string m_strTimestamp;
    std::string m_strMembers;
};

// Dismisses round table `tid`.
class CChatGroupDismissRequest : public CHttpRequest {
public:
    explicit CChatGroupDismissRequest(const std::string& tid);
    ~CChatGroupDismissRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strTid;
};

// Leaves round table `tid`.
class CChatGroupQuitRequest : public CHttpRequest {
public:
    explicit CChatGroupQuitRequest(const std::string& tid);
    ~CChatGroupQuitRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strTid;
};

// The round tables (the reply is read for its verdict only).
class CChatGroupGetListRequest : public CHttpRequest {
public:
    CChatGroupGetListRequest(const std::string& gid, const std::string& member);
    ~CChatGroupGetListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strMember;
};

// The history of a round table, as the service's note-saving operation on
// the message service: the five texts go out under "ac", "nid", "cat_id",
// "mark" and "content". The query follows the root "/", so that it is not
// taken for part of the host name.
class CChatGroupHistoryListRequest : public CHttpRequest {
public:
    CChatGroupHistoryListRequest(const std::string& ac, const std::string& nid, const std::string& cat_id,
                                 const std::string& mark, const std::string& content);
    ~CChatGroupHistoryListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strAc;
    std::string m_strNid;
    std::string m_strCatId;
    std::string m_strMark;
    std::string m_strContent;
};

// The members of round table `tid` (the reply is read for its verdict only).
class CChatGroupGetMembersListRequest : public CHttpRequest {
public:
    explicit CChatGroupGetMembersListRequest(const std::string& tid);
    ~CChatGroupGetMembersListRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strTid;
};

// Adds the members the caller lists in `add_members`.
class CChatGroupAddMemberRequest : public CHttpRequest {
public:
    CChatGroupAddMemberRequest(const std::string& gid, const std::string& tid, const std::string& add_members,
                               const std::string& timestamp);
    ~CChatGroupAddMemberRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strGid;
    std::string m_strTid;
    std::string m_strAddMembers;
    std::string m_strTimestamp;
};

// Renames round table `tid`.
class CChatGroupRenameGroupRequest : public CHttpRequest {
public:
    CChatGroupRenameGroupRequest(const std::string& tid, const std::string& name);
    ~CChatGroupRenameGroupRequest() override;

    CHttpResponse* responseClass(std::string& body) override;
    void buildParameters(std::string& url, HttpMethod& method, std::map<std::string, std::string>& params) override;

private:
    std::string m_strTid;
    std::string m_strName;
};
}  // namespace pro
