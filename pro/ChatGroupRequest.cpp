/*
 * Turns chat group operations and one note edit into HTTP requests. Each constructor keeps its
 * arguments, and buildParameters later writes address, method and parameters into the caller's
 * three references through a webapi::ParamWriter; nothing here sends a request or reads a reply.
 * Requests that change something use POST with the action in the address, while the two that list
 * use GET and put the action among the parameters. Values are handed on unchecked, so an empty one
 * is put like any other.
 */
#include "pro/ChatGroupRequest.h"

#include <string>

#include "pro/WebApiSupport.h"

namespace pro {

// All four arguments are strings, so a swapped pair still compiles. Here the timestamp comes
// before the members; CChatGroupAddMemberRequest takes it after them.
CChatGroupCreateRequest::CChatGroupCreateRequest(const std::string& gid, const std::string& name,
                                                 const std::string& timestamp, const std::string& members)
    : m_strGid(gid), m_strName(name), m_strTimestamp(timestamp), m_strMembers(members)
{
}

void CChatGroupCreateRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The address already has its query, so only the four values that vary go through Put.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ct=round_table&ac=create")
        .Put("gid", m_strGid)
        .Put("name", m_strName)
        .Put("timestamp", m_strTimestamp)
        .Put("members", m_strMembers);
}

CChatGroupDismissRequest::CChatGroupDismissRequest(const std::string& tid) : m_strTid(tid) {}

void CChatGroupDismissRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The group is named by tid alone; the gid given at creation is not sent.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ct=round_table&ac=dismiss")
        .Put("tid", m_strTid);
}

CChatGroupQuitRequest::CChatGroupQuitRequest(const std::string& tid) : m_strTid(tid) {}

void CChatGroupQuitRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Differs from the dismiss request only in the ac value, and no parameter names who leaves.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ct=round_table&ac=quit")
        .Put("tid", m_strTid);
}

CChatGroupGetListRequest::CChatGroupGetListRequest(const std::string& gid, const std::string& member)
    : m_strGid(gid), m_strMember(member)
{
}

void CChatGroupGetListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The address ends at the slash, so ct and ac must be put as parameters here. get_latest_chat
    // is fixed at 1 for every caller.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ct", "round_table")
        .Put("ac", "ls")
        .Put("get_latest_chat", "1")
        .Put("gid", m_strGid)
        .Put("member", m_strMember);
}

CChatGroupHistoryListRequest::CChatGroupHistoryListRequest(const std::string& ac, const std::string& nid,
                                                           const std::string& cat_id, const std::string& mark,
                                                           const std::string& content)
    : m_strAc(ac), m_strNid(nid), m_strCatId(cat_id), m_strMark(mark), m_strContent(content)
{
}

void CChatGroupHistoryListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No ct is sent. The caller's ac goes through Put, separately from the note_edit fixed in the
    // address.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=note_edit")
        .Put("ac", m_strAc)
        .Put("nid", m_strNid)
        .Put("cat_id", m_strCatId)
        .Put("mark", m_strMark)
        .Put("content", m_strContent);
}

CChatGroupGetMembersListRequest::CChatGroupGetMembersListRequest(const std::string& tid) : m_strTid(tid) {}

void CChatGroupGetMembersListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ct", "round_table")
        .Put("ac", "members")
        .Put("tid", m_strTid);
}

CChatGroupAddMemberRequest::CChatGroupAddMemberRequest(const std::string& gid, const std::string& tid,
                                                       const std::string& add_members, const std::string& timestamp)
    : m_strGid(gid), m_strTid(tid), m_strAddMembers(add_members), m_strTimestamp(timestamp)
{
}

void CChatGroupAddMemberRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The member text is passed on as given, so the caller must already have joined several
    // members into one string.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ct=round_table&ac=update_member")
        .Put("gid", m_strGid)
        .Put("tid", m_strTid)
        .Put("add_members", m_strAddMembers)
        .Put("timestamp", m_strTimestamp);
}

CChatGroupRenameGroupRequest::CChatGroupRenameGroupRequest(const std::string& tid, const std::string& name)
    : m_strTid(tid), m_strName(name)
{
}

void CChatGroupRenameGroupRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // With tid 12 and name Team, the address ends in ac=rename and the parameters are tid=12 and
    // name=Team.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ct=round_table&ac=rename")
        .Put("tid", m_strTid)
        .Put("name", m_strName);
}
}  // namespace pro
