/*
 * Builds the parameters of the circle calls: circles, topics, replies, members, notices and
 * dynamics. The address is the bare CirclesApiBaseUrl() throughout, so the fixed "method" value is
 * what names the operation, not the URL as in the friend manager's POSTs. A constructor stores its
 * arguments, and buildParameters later writes them through one ParamWriter chain: verb and
 * address, then "method", then the arguments. Put sends a key even when its string is empty,
 * PutIfNotEmpty leaves such a key out, and PutNumber takes the int arguments. Values are not
 * checked here, so ranges and spellings are up to the caller.
 */
#include "pro/GroupRequest.h"

#include <string>

#include "pro/WebApiSupport.h"

namespace pro {

CGroupListRequest::CGroupListRequest() {}

void CGroupListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No paging keys are sent, so a caller cannot ask for part of the list through this class.
    webapi::ParamWriter(url, method, params).Get(webapi::CirclesApiBaseUrl()).Put("method", "loadCircles");
}

CGroupInfoRequest::CGroupInfoRequest(const std::string& gid, const std::string& type) : m_strGid(gid), m_strType(type)
{
}

void CGroupInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // An empty type removes the key altogether, so the service sees no "type" instead of a blank
    // one. With gid "7" and type "" the parameters are method, gid and ver; with type "a" there
    // are four. "ver" is fixed and cannot be set by the caller.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "get_group_info")
        .Put("gid", m_strGid)
        .PutIfNotEmpty("type", m_strType)
        .Put("ver", "2");
}

CGroupSearchRequest::CGroupSearchRequest(const std::string& q_key, int start, int page_size)
    : m_strQKey(q_key), m_nStart(start), m_nPageSize(page_size)
{
}

void CGroupSearchRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Both numbers are forwarded as given, with no clamping and no default, so the caller must
    // pass a start and a page size that make sense together.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "searchCircles")
        .Put("q_key", m_strQKey)
        .PutNumber("start", m_nStart)
        .PutNumber("page_size", m_nPageSize);
}

CGroupJoinRequest::CGroupJoinRequest(const std::string& gid, const std::string& reason)
    : m_strGid(gid), m_strReason(reason)
{
}

void CGroupJoinRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The reason is put even when empty, so a join without one still carries a blank "reason" key.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "joinCircle")
        .Put("gid", m_strGid)
        .Put("reason", m_strReason);
}

CGroupMyTopicListRequest::CGroupMyTopicListRequest(const std::string& ac, int start, int page_size)
    : m_strAc(ac), m_nStart(start), m_nPageSize(page_size)
{
}

void CGroupMyTopicListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // "ac" is passed through and not compared with anything here; the caller has to know the words
    // the service accepts for it.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "my_topics")
        .Put("ac", m_strAc)
        .PutNumber("start", m_nStart)
        .PutNumber("page_size", m_nPageSize);
}

// The last two arguments are both int, so swapping start and page_size compiles without a warning
// and asks for a different slice.
CGroupTopicListRequest::CGroupTopicListRequest(const std::string& gid, const std::string& category_id,
                                               const std::string& query_condition, int start, int page_size)
    : m_strGid(gid),
      m_strCategoryId(category_id),
      m_strQueryCondition(query_condition),
      m_nStart(start),
      m_nPageSize(page_size)
{
}

void CGroupTopicListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The two filters are optional and vanish when empty, while the numbers are put
    // unconditionally, a start of 0 included. With gid "7", no category, query "abc", start 0 and
    // page size 20, five of the six possible parameters are sent: only category_id is missing.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadSubjects")
        .Put("gid", m_strGid)
        .PutIfNotEmpty("category_id", m_strCategoryId)
        .PutIfNotEmpty("query_condition", m_strQueryCondition)
        .PutNumber("start", m_nStart)
        .PutNumber("page_size", m_nPageSize);
}

CGroupTopicContentRequest::CGroupTopicContentRequest(const std::string& gid, const std::string& tid)
    : m_strGid(gid), m_strTid(tid)
{
}

void CGroupTopicContentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // A topic is addressed by the pair gid and tid; the tid is not sent alone here or in the reply
    // requests below.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "subjectContent")
        .Put("gid", m_strGid)
        .Put("tid", m_strTid);
}

CGroupAddTopicRequest::CGroupAddTopicRequest(const std::string& gid, const std::string& title,
                                             const std::string& content, const std::string& categoryId)
    : m_strGid(gid), m_strTitle(title), m_strContent(content), m_strCategoryId(categoryId)
{
}

void CGroupAddTopicRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The key is spelled "categoryId" here but "category_id" in CGroupTopicListRequest, so a
    // rename in one place does not carry over to the other. Here it is also sent when empty,
    // whereas the list drops an empty category.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "addSubject")
        .Put("gid", m_strGid)
        .Put("title", m_strTitle)
        .Put("content", m_strContent)
        .Put("categoryId", m_strCategoryId);
}

// The sha1 is the caller's value: nothing here computes it from the content or compares it with
// anything. All five arguments are strings, so their order is the only guard against sending one
// under another's key.
CGroupReplySubjectRequest::CGroupReplySubjectRequest(const std::string& gid, const std::string& tid,
                                                     const std::string& content, const std::string& sha1,
                                                     const std::string& from)
    : m_strGid(gid), m_strTid(tid), m_strContent(content), m_strSha1(sha1), m_strFrom(from)
{
}

void CGroupReplySubjectRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Get(webapi::CirclesApiBaseUrl())
        .Put("method", "replySubject")
        .Put("gid", m_strGid)
        .Put("tid", m_strTid)
        .Put("content", m_strContent)
        .Put("sha1", m_strSha1)
        .Put("from", m_strFrom);
}

CGroupTopicCategoriesRequest::CGroupTopicCategoriesRequest(const std::string& gid) : m_strGid(gid) {}

void CGroupTopicCategoriesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "getCategories")
        .Put("gid", m_strGid);
}

CGroupFriendGroupsRequest::CGroupFriendGroupsRequest(const std::string& gid) : m_strGid(gid) {}

void CGroupFriendGroupsRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Same shape as CGroupTopicCategoriesRequest; only the "method" value separates them,
    // getCategories there and loadGroups here. A copy of either class must change that value or it
    // repeats the other's call.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadGroups")
        .Put("gid", m_strGid);
}

CGroupCancelFavTopicRequest::CGroupCancelFavTopicRequest(const std::string& op, const std::string& fid)
    : m_strOp(op), m_strFid(fid)
{
}

void CGroupCancelFavTopicRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The action is not fixed to cancelling by this code: "method" is the general "fav", and "op"
    // carries whatever the caller passed. The caller must therefore supply the op that cancels.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "fav")
        .Put("op", m_strOp)
        .Put("fid", m_strFid);
}

// Paging values are strings here, unlike the ints of CGroupSearchRequest and
// CGroupTopicListRequest. The caller formats them, "20" and not 20, and an empty string is sent as
// a blank key, not replaced by a default.
CGroupLoadRepliesRequest::CGroupLoadRepliesRequest(const std::string& gid, const std::string& tid,
                                                   const std::string& start, const std::string& page_size)
    : m_strGid(gid), m_strTid(tid), m_strStart(start), m_strPageSize(page_size)
{
}

void CGroupLoadRepliesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadReplies")
        .Put("gid", m_strGid)
        .Put("tid", m_strTid)
        .Put("start", m_strStart)
        .Put("page_size", m_strPageSize);
}

// The tid comes before the gid, the reverse of CGroupTopicContentRequest and
// CGroupLoadRepliesRequest. As both are strings, arguments copied from a call to those classes
// would compile and arrive swapped.
CGroupLoadFilesRequest::CGroupLoadFilesRequest(const std::string& attachment_id, const std::string& tid,
                                               const std::string& gid, const std::string& author_uid)
    : m_strAttachmentId(attachment_id), m_strTid(tid), m_strGid(gid), m_strAuthorUid(author_uid)
{
}

void CGroupLoadFilesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadFiles")
        .Put("attachment_id", m_strAttachmentId)
        .Put("tid", m_strTid)
        .Put("gid", m_strGid)
        .Put("author_uid", m_strAuthorUid);
}

CGroupSaveAttachmentRequest::CGroupSaveAttachmentRequest(const std::string& aid, const std::string& cid,
                                                         const std::string& gid, const std::string& file_id,
                                                         const std::string& pickcodes)
    : m_strAid(aid), m_strCid(cid), m_strGid(gid), m_strFileId(file_id), m_strPickcodes(pickcodes)
{
}

void CGroupSaveAttachmentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadFiles")
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("gid", m_strGid)
        .Put("file_id", m_strFileId)
        .Put("pickcodes", m_strPickcodes);
}

CGroupReplyCommentRequest::CGroupReplyCommentRequest(const std::string& gid, const std::string& tid,
                                                     const std::string& pid, const std::string& content)
    : m_strGid(gid), m_strTid(tid), m_strPid(pid), m_strContent(content)
{
}

void CGroupReplyCommentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Compared with CGroupReplySubjectRequest this adds "pid" to the gid and tid, and sends
    // neither "sha1" nor "from".
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "addComment")
        .Put("gid", m_strGid)
        .Put("tid", m_strTid)
        .Put("pid", m_strPid)
        .Put("content", m_strContent);
}

CGroupEditOrAddGroupRequest::CGroupEditOrAddGroupRequest(const std::string& group_id, const std::string& group_name)
    : m_strGroupId(group_id), m_strGroupName(group_name)
{
}

void CGroupEditOrAddGroupRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // There is no branch between editing and adding: both keys go out either way, an empty
    // group_id as a blank one, so the values alone have to make the difference. The name
    // "editGroup" also occurs in the friend manager's URLs, but this call goes to the circles
    // address.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "editGroup")
        .Put("group_id", m_strGroupId)
        .Put("group_name", m_strGroupName);
}

CGroupMembersRequest::CGroupMembersRequest(const std::string& gid, const std::string& group_id,
                                           const std::string& query_condition)
    : m_strGid(gid), m_strGroupId(group_id), m_strQueryCondition(query_condition)
{
}

void CGroupMembersRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Unlike the topic list, this call puts "query_condition" and "group_id" even when they are
    // empty. Asking for members without a filter therefore sends two blank keys; switching to
    // PutIfNotEmpty would change what the service receives.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "loadMembers")
        .Put("gid", m_strGid)
        .Put("group_id", m_strGroupId)
        .Put("query_condition", m_strQueryCondition);
}

CGroupGetGroupManagerRequest::CGroupGetGroupManagerRequest(const std::string& gid) : m_strGid(gid) {}

void CGroupGetGroupManagerRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The operation sent is check_show_menu, which shares no word with the class name, so look for
    // that value when matching a logged call to its class.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "check_show_menu")
        .Put("gid", m_strGid);
}

// The switches is_send, del_user and del_file are strings, not bools, and are passed on untouched:
// "1" and "true" would go out as different values, and the caller must use the spelling the
// service expects. The tids and user_ids are likewise one string each, so any joining of several
// ids happens before this constructor.
CGroupDeleteTopicRequest::CGroupDeleteTopicRequest(const std::string& gid, const std::string& tids,
                                                   const std::string& user_ids, const std::string& is_send,
                                                   const std::string& mark, const std::string& del_user,
                                                   const std::string& del_file)
    : m_strGid(gid),
      m_strTids(tids),
      m_strUserIds(user_ids),
      m_strIsSend(is_send),
      m_strMark(mark),
      m_strDelUser(del_user),
      m_strDelFile(del_file)
{
}

void CGroupDeleteTopicRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "del")
        .Put("gid", m_strGid)
        .Put("tids", m_strTids)
        .Put("user_ids", m_strUserIds)
        .Put("is_send", m_strIsSend)
        .Put("mark", m_strMark)
        .Put("del_user", m_strDelUser)
        .Put("del_file", m_strDelFile);
}

// Eleven strings in a fixed order, with no check that they landed in the right place. When adding
// one, extend the constructor, the initialiser list and the Put chain together, or the new value
// is never sent.
CGroupUpdateTopicManagerRequest::CGroupUpdateTopicManagerRequest(
    const std::string& gid, const std::string& tids, const std::string& ac, const std::string& style,
    const std::string& color, const std::string& cid, const std::string& is_top, const std::string& is_digest,
    const std::string& is_locked, const std::string& high, const std::string& category)
    : m_strGid(gid),
      m_strTids(tids),
      m_strAc(ac),
      m_strStyle(style),
      m_strColor(color),
      m_strCid(cid),
      m_strIsTop(is_top),
      m_strIsDigest(is_digest),
      m_strIsLocked(is_locked),
      m_strHigh(high),
      m_strCategory(category)
{
}

void CGroupUpdateTopicManagerRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No key depends on "ac": each call sends all eleven arguments plus "method", twelve
    // parameters in total. A caller that only wants to set is_top and leaves the rest blank still
    // sends blank style, color, is_digest, is_locked and so on.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "topic_manage")
        .Put("gid", m_strGid)
        .Put("tids", m_strTids)
        .Put("ac", m_strAc)
        .Put("style", m_strStyle)
        .Put("color", m_strColor)
        .Put("cid", m_strCid)
        .Put("is_top", m_strIsTop)
        .Put("is_digest", m_strIsDigest)
        .Put("is_locked", m_strIsLocked)
        .Put("high", m_strHigh)
        .Put("category", m_strCategory);
}

// The uid comes first here and the gid second, as in CGroupUpdateGroupMemberRequest but against
// the gid-first order of most calls in this group.
CGroupMemberInfoRequest::CGroupMemberInfoRequest(const std::string& uid, const std::string& gid)
    : m_strUid(uid), m_strGid(gid)
{
}

void CGroupMemberInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "memberInfo")
        .Put("uid", m_strUid)
        .Put("gid", m_strGid);
}

CGroupUnreadGroupNoticeNumberRequest::CGroupUnreadGroupNoticeNumberRequest() {}

void CGroupUnreadGroupNoticeNumberRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // No gid is sent, so the question is not narrowed to one circle from this side.
    webapi::ParamWriter(url, method, params).Post(webapi::CirclesApiBaseUrl()).Put("method", "unreadNotice");
}

CGroupAllNoticeListRequest::CGroupAllNoticeListRequest(const std::string& start, const std::string& type)
    : m_strStart(start), m_strType(type)
{
}

void CGroupAllNoticeListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Only a start goes with the type; there is no page_size key, so the caller can move the
    // starting point but not choose how many notices come back.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "noticeList")
        .Put("start", m_strStart)
        .Put("type", m_strType);
}

CGroupNoticeActionRequest::CGroupNoticeActionRequest(const std::string& uqd, const std::string& result,
                                                     const std::string& cate_id)
    : m_strUqd(uqd), m_strResult(result), m_strCateId(cate_id)
{
}

void CGroupNoticeActionRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // One operation covers whatever outcome the caller wants: the choice lies in the "result"
    // string alone, not in a different "method". It is forwarded unchecked, together with the
    // notice's uqd and a cate_id that is put even when blank.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "noticeDeal")
        .Put("uqd", m_strUqd)
        .Put("result", m_strResult)
        .Put("cate_id", m_strCateId);
}

// The upper bound comes before the lower one. The two other time-window requests, for the unread
// count and the replies, keep the same order, so callers can pass the same pair to all three.
CGroupDynamicTopicRequest::CGroupDynamicTopicRequest(const std::string& max_time, const std::string& min_time)
    : m_strMaxTime(max_time), m_strMinTime(min_time)
{
}

void CGroupDynamicTopicRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Both bounds are put as given, without comparing them. An empty bound is sent as a blank key,
    // not left out, so an open-ended window depends on how the service reads a blank value.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::CirclesApiBaseUrl())
        .Put("method", "get_dynamics")
        .Put("max_time", m_strMaxTime)
        .Put("min_time", m_strMinTime);
}

CGroupDynamicTopicUnreadRequest::CGroupDynamicTopicUnreadRequest(const std::string& max_time,
                                                                 const std::string& min_time)
    : m_strMaxTime(max_time), m_strMinTime(min_time)
{
}

void CGroupDynamicTopicUnreadRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Verb and window keys match CGroupDynamicTopicRequest; only "method" differs. Keep the keys
    // of the two in step, so that a count and a list asked for with the same pair cover the same
    // window.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::CirclesApiBaseUrl())
        .Put("method", "get_dynamics_count")
        .Put("max_time", m_strMaxTime)
        .Put("min_time", m_strMinTime);
}

CGroupDynamicTopicQueryRequest::CGroupDynamicTopicQueryRequest(const std::string& q, const std::string& start)
    : m_strQ(q), m_strStart(start)
{
}

void CGroupDynamicTopicQueryRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // This one is paged by a "start" string and not by a time window, and it is a POST where the
    // window requests are GETs, so its arguments cannot be reused from them.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "get_user_topics")
        .Put("q", m_strQ)
        .Put("start", m_strStart);
}

CGroupDynamicTopicSetRequest::CGroupDynamicTopicSetRequest(const std::string& op, const std::string& gids)
    : m_strOp(op), m_strGids(gids)
{
}

void CGroupDynamicTopicSetRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The gids travel as a single string that is neither split nor checked here; a caller with
    // several circles has to join them first, in the form the service reads.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "set_gps")
        .Put("op", m_strOp)
        .Put("gids", m_strGids);
}

CGroupDynamicTopicRepliesRequest::CGroupDynamicTopicRepliesRequest(const std::string& max_time,
                                                                   const std::string& min_time)
    : m_strMaxTime(max_time), m_strMinTime(min_time)
{
}

void CGroupDynamicTopicRepliesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The third window request: the same pair of bounds as the list and the count, with
    // get_dynamics_reply as the operation. A change to how the window is sent has to be made in
    // all three classes.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::CirclesApiBaseUrl())
        .Put("method", "get_dynamics_reply")
        .Put("max_time", m_strMaxTime)
        .Put("min_time", m_strMinTime);
}

CGroupUpdateGroupMemberRequest::CGroupUpdateGroupMemberRequest(const std::string& uid, const std::string& gid,
                                                               const std::string& alias_name, const std::string& mobile,
                                                               const std::string& q_hometown, const std::string& q_addr,
                                                               const std::string& q_corp, const std::string& q_depart,
                                                               const std::string& q_office)
    : m_strUid(uid),
      m_strGid(gid),
      m_strAliasName(alias_name),
      m_strMobile(mobile),
      m_strQHometown(q_hometown),
      m_strQAddr(q_addr),
      m_strQCorp(q_corp),
      m_strQDepart(q_depart),
      m_strQOffice(q_office)
{
}

void CGroupUpdateGroupMemberRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Each field is put whether or not it holds text, so ten parameters go out every time. To
    // change only the mobile, the caller still has to decide what the others carry, because an
    // empty alias_name or q_addr is sent as blank and not skipped. Passing the current values back
    // avoids relying on how the service treats blanks.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "update_card")
        .Put("uid", m_strUid)
        .Put("gid", m_strGid)
        .Put("alias_name", m_strAliasName)
        .Put("mobile", m_strMobile)
        .Put("q_hometown", m_strQHometown)
        .Put("q_addr", m_strQAddr)
        .Put("q_corp", m_strQCorp)
        .Put("q_depart", m_strQDepart)
        .Put("q_office", m_strQOffice);
}

CGroupInviteFriendRequest::CGroupInviteFriendRequest(const std::string& gid, const std::string& fids)
    : m_strGid(gid), m_strFids(fids)
{
}

void CGroupInviteFriendRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // All invited friends go in one request: "fids" is a single string, and an empty one is still
    // sent. Joining the ids, and not calling with none, is left to the caller.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::CirclesApiBaseUrl())
        .Put("method", "invite_friend")
        .Put("gid", m_strGid)
        .Put("fids", m_strFids);
}
}  // namespace pro
