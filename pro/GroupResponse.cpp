/*
 * Turns the JSON replies of the circles API into model objects. Each response class hands the body
 * to CHttpResponse, and those that carry data then stop if isError() says so, or else copy values
 * out of m_root. Constant tables drive the copying: a row pairs a reply key with a pointer to the
 * model member it fills, and webapi::ReadRecords or webapi::ReadFields applies a table to an array
 * or to a single object. Several replies share one model type but fill different parts of it, so
 * which members hold data depends on the response the model came from. The classes in the last
 * part use no table and keep nothing beyond what the base class does.
 */
#include "pro/GroupResponse.h"

#include <json/json.h>

#include <cstddef>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;
using webapi::FlagRule;

namespace {

// One table per reply: the same key fills different fields in different
// replies, and the same field comes from different keys. Counts and flags
// read as numbers (the text "0" is false) except the three circle flags of
// the search, which follow the reply truth rule.

using G = CGroupModel;

// Here every key equals the member name. The compiler checks the member side of a row but not the
// key text, so a mistyped key still builds and the member simply never gets its value from the
// reply.
const Field<G> kGroupListFields[] = {
    {"gid", &G::gid},
    {"name", &G::name},
    {"avatar", &G::avatar},
    {"creator_id", &G::creator_id},
    {"create_time", &G::create_time},
    {"cate_name", &G::cate_name},
    {"cate_id", &G::cate_id},
    {"logo", &G::logo},
    {"browse_count", &G::browse_count},
    {"reply_count", &G::reply_count},
    {"members", &G::members},
    {"gp_type", &G::gp_type},
};

// Shares only gid and members with the list table. A CGroupModel read through this one has no
// name, avatar or creator from the reply, so code that shows them must keep the model it got from
// the list or the search.
const Field<G> kGroupInfoFields[] = {
    {"gid", &G::gid},
    {"auth_question", &G::auth_question},
    {"auth_answer", &G::auth_answer},
    {"desc", &G::desc},
    {"members", &G::members},
    {"limits", &G::limits},
    {"auth_type", &G::auth_type},
};

// Covers the list table except for "logo", and adds the creator's name, category, area, icon and
// the three flags. These are the only rows in the document that use FlagRule::Truth; changing them
// to NonZero would alter how the reply's values are judged.
const Field<G> kGroupSearchFields[] = {
    {"gid", &G::gid},
    {"name", &G::name},
    {"avatar", &G::avatar},
    {"creator_id", &G::creator_id},
    {"creator_name", &G::creator_name},
    {"create_time", &G::create_time},
    {"category", &G::category},
    {"area", &G::area},
    {"cate_name", &G::cate_name},
    {"cate_id", &G::cate_id},
    {"icon", &G::icon},
    {"browse_count", &G::browse_count},
    {"reply_count", &G::reply_count},
    {"members", &G::members},
    {"gp_type", &G::gp_type},
    {"is_member", &G::is_member, FlagRule::Truth},
    {"unaudited", &G::unaudited, FlagRule::Truth},
    {"joinable", &G::joinable, FlagRule::Truth},
};

// The groups inside a circle reuse CGroupModel, though they are not circles. No row fills gid, so
// a caller that needs to know which circle the groups belong to must remember the gid it passed to
// CGroupFriendGroupsRequest.
const Field<G> kFriendGroupFields[] = {
    {"cate_name", &G::cate_name}, {"cate_id", &G::cate_id}, {"subgroup", &G::subgroup},
    {"parent_id", &G::parent_id}, {"grade", &G::grade},     {"count", &G::count},
};

using M = CGroupMemberModel;

// The member list names the user "uid", while the single card below says "user_id"; both end in
// M::uid. The ban and VIP flags and the counts of topics, replies, digests and attachments come
// only from this table, so they are not filled in a model read from the card.
const Field<M> kMemberListFields[] = {
    {"gid", &M::gid},
    {"uid", &M::uid},
    {"user_name", &M::user_name},
    {"ban_expire", &M::ban_expire},
    {"join_time", &M::join_time},
    {"last_post_time", &M::last_post_time},
    {"last_login_time", &M::last_login_time},
    {"last_update_time", &M::last_update_time},
    {"privacy", &M::privacy},
    {"join_from", &M::join_from},
    {"cate_id", &M::cate_id},
    {"alias_name", &M::alias_name},
    {"mobile", &M::mobile},
    {"q_weibo", &M::q_weibo},
    {"q_sex", &M::q_sex},
    {"q_birth", &M::q_birth},
    {"remark", &M::remark},
    {"email", &M::email},
    {"q_website", &M::q_website},
    {"q_hometown", &M::q_hometown},
    {"q_addr", &M::q_addr},
    {"q_corp", &M::q_corp},
    {"q_depart", &M::q_depart},
    {"q_office", &M::q_office},
    {"manage_power", &M::manage_power},
    {"user_face", &M::user_face},
    {"sign", &M::sign},
    {"level", &M::level},
    {"topics", &M::topics},
    {"replies", &M::replies},
    {"digests", &M::digests},
    {"attachments", &M::attachments},
    {"is_banned", &M::is_banned, FlagRule::NonZero},
    {"is_vip", &M::is_vip, FlagRule::NonZero},
};

// "user_id" goes to uid, so {"user_id": 7} here and {"uid": 7} in the member list fill the same
// member. There is no row for gid, and "gender" and "birth" go to members of their own, apart from
// the list's q_sex and q_birth. Code that takes models from both replies has to look in the right
// pair.
const Field<M> kMemberInfoFields[] = {
    {"user_id", &M::uid},
    {"user_name", &M::user_name},
    {"join_time", &M::join_time},
    {"last_post_time", &M::last_post_time},
    {"last_login_time", &M::last_login_time},
    {"cate_id", &M::cate_id},
    {"alias_name", &M::alias_name},
    {"mobile", &M::mobile},
    {"q_weibo", &M::q_weibo},
    {"remark", &M::remark},
    {"email", &M::email},
    {"q_website", &M::q_website},
    {"q_hometown", &M::q_hometown},
    {"q_addr", &M::q_addr},
    {"q_corp", &M::q_corp},
    {"q_depart", &M::q_depart},
    {"q_office", &M::q_office},
    {"q_hometown_code", &M::q_hometown_code},
    {"location", &M::location},
    {"gender", &M::gender},
    {"birth", &M::birth},
    {"animal", &M::animal},
    {"zodiac", &M::zodiac},
    {"blood_type", &M::blood_type},
    {"face_m", &M::face_m},
    {"face_l", &M::face_l},
    {"level_desc", &M::level_desc},
    {"cate_name", &M::cate_name},
    {"level", &M::level},
    {"is_member", &M::is_member, FlagRule::NonZero},
    {"is_friend", &M::is_friend, FlagRule::NonZero},
};

using N = CGroupNoticeModel;

// A notice carries uqd besides nid, and uqd is the name of the first argument of
// CGroupNoticeActionRequest, so dropping that row would leave code that answers a notice without
// the value.
const Field<N> kNoticeFields[] = {
    {"nid", &N::nid},           {"uid", &N::uid},         {"gid", &N::gid},   {"uqd", &N::uqd},
    {"category", &N::category}, {"subject", &N::subject}, {"type", &N::type},
};

using R = CGroupManagerModel;

// Applied to the top level of the reply, so "message" is read from beside the menu entries. Only
// the last two rows are flags with a rule; the others are read without one.
const Field<R> kManagerFields[] = {
    {"message", &R::message},
    {"basic", &R::basic},
    {"category", &R::category},
    {"recycle", &R::recycle},
    {"topics", &R::topics},
    {"members", &R::members},
    {"links", &R::links},
    {"myaccess", &R::myaccess},
    {"files", &R::files},
    {"sms", &R::sms},
    {"files_recycle", &R::files_recycle},
    {"task", &R::task},
    {"all", &R::all},
    {"profile", &R::profile},
    {"is_owner", &R::is_owner, FlagRule::NonZero},
    {"is_manager", &R::is_manager, FlagRule::NonZero},
};

using T = CTopicModel;

// The user's own topics: "author_uid" is the creator, "is_attachment" says
// whether it has a file, "is_activity" and "replies" are numbers.
const Field<T> kMyTopicFields[] = {
    {"tid", &T::tid},
    {"gid", &T::gid},
    {"fid", &T::fid},
    {"author_uid", &T::creator_id},
    {"author_username", &T::creator_name},
    {"user_face", &T::user_face},
    {"subject", &T::title},
    {"group_name", &T::group_name},
    {"post_time", &T::create_time},
    {"category", &T::category_id},
    {"pic", &T::pic},
    {"content", &T::content},
    {"pics", &T::pics},
    {"is_digest", &T::is_digest, FlagRule::NonZero},
    {"is_top", &T::is_top, FlagRule::NonZero},
    {"is_top_cate", &T::is_top_cate, FlagRule::NonZero},
    {"pri", &T::has_pri, FlagRule::NonZero},
    {"is_attachment", &T::has_file, FlagRule::NonZero},
    {"has_image", &T::has_image, FlagRule::NonZero},
    {"has_video", &T::has_video, FlagRule::NonZero},
    {"status", &T::status},
    {"is_activity", &T::activity},
    {"views", &T::browse_count},
    {"replies", &T::reply_count},
};

// Keys equal member names except "has_pic", which fills has_image. Mind "category": here it goes
// to T::category and "category_id" has its own row, while in the user's own topics "category" goes
// to T::category_id. Merging the two tables would therefore put one reply's value into the wrong
// member. Nothing here fills is_digest or is_locked.
const Field<T> kTopicListFields[] = {
    {"tid", &T::tid},
    {"gid", &T::gid},
    {"creator_id", &T::creator_id},
    {"creator_name", &T::creator_name},
    {"user_face", &T::user_face},
    {"title", &T::title},
    {"create_time", &T::create_time},
    {"update_time", &T::update_time},
    {"category_id", &T::category_id},
    {"category", &T::category},
    {"content", &T::content},
    {"content_url", &T::content_url},
    {"is_top", &T::is_top, FlagRule::NonZero},
    {"has_pri", &T::has_pri, FlagRule::NonZero},
    {"has_file", &T::has_file, FlagRule::NonZero},
    {"has_pic", &T::has_image, FlagRule::NonZero},
    {"browse_count", &T::browse_count},
    {"reply_count", &T::reply_count},
    {"highlight", &T::highlight},
    {"post_from", &T::post_from},
};

// As in the topic list, "category" fills T::category, but this reply has no row for category_id or
// for the has_file flag. Whether there are attachments has to be judged from attachment_count or
// attachment_id; the latter is also an argument of CGroupLoadFilesRequest.
const Field<T> kTopicContentFields[] = {
    {"tid", &T::tid},
    {"gid", &T::gid},
    {"creator_id", &T::creator_id},
    {"creator_name", &T::creator_name},
    {"title", &T::title},
    {"create_time", &T::create_time},
    {"category", &T::category},
    {"content", &T::content},
    {"content_url", &T::content_url},
    {"attachment_id", &T::attachment_id},
    {"browse_count", &T::browse_count},
    {"reply_count", &T::reply_count},
    {"supports", &T::supports},
    {"total_reward", &T::total_reward},
    {"fb_balance", &T::fb_balance},
    {"fy_balance", &T::fy_balance},
    {"attachment_count", &T::attachment_count},
    {"attachment_size", &T::attachment_size},
};

// A category is stored in a CTopicModel using the same pair of members as a listed topic: {"c_id":
// 3, "c_name": "News"} puts 3 in category_id and News in category. Code can so match a topic to
// its category by category_id. The topic members, such as tid and title, stay unfilled.
const Field<T> kTopicCategoryFields[] = {
    {"gid", &T::gid},
    {"c_id", &T::category_id},
    {"c_name", &T::category},
    {"order_no", &T::order_no},
};

// An attachment file also uses CTopicModel, with only the file members filled. Neither tid nor gid
// is among them, so the caller must keep those from its request if it goes on to save the file.
const Field<T> kTopicFileFields[] = {
    {"file_id", &T::file_id},   {"file_name", &T::file_name}, {"file_size", &T::file_size},
    {"pickcode", &T::pickcode}, {"sha1", &T::sha1},
};

// The dynamics feed: the author keys go to the author fields, and
// "is_attachment", "is_activity" and "replies" to fields of their own name.
const Field<T> kDynamicTopicFields[] = {
    {"tid", &T::tid},
    {"gid", &T::gid},
    {"subject", &T::title},
    {"post_time", &T::create_time},
    {"last_post_time", &T::last_post_time},
    {"replies", &T::replies},
    {"update_time", &T::update_time},
    {"content", &T::content},
    {"author_uid", &T::author_uid},
    {"author_username", &T::author_username},
    {"user_face", &T::author_face},
    {"retweet_from", &T::retweet_from},
    {"allow_cates", &T::allow_cates},
    {"allow_uids", &T::allow_uids},
    {"anonymous", &T::anonymous},
    {"is_digest", &T::is_digest, FlagRule::NonZero},
    {"is_top", &T::is_top, FlagRule::NonZero},
    {"is_top_cate", &T::is_top_cate, FlagRule::NonZero},
    {"is_locked", &T::is_locked, FlagRule::NonZero},
    {"is_attachment", &T::is_attachment, FlagRule::NonZero},
    {"is_activity", &T::is_activity, FlagRule::NonZero},
    {"is_retweet", &T::is_retweet, FlagRule::NonZero},
    {"has_image", &T::has_image, FlagRule::NonZero},
    {"has_video", &T::has_video, FlagRule::NonZero},
    {"post_from", &T::post_from},
};

using P = CTopicRepliesModel;

// The nested "comments" array has no row, because a row fills one plain member; the
// CGroupLoadRepliesResponse constructor reads it separately with the next table.
const Field<P> kReplyFields[] = {
    {"id", &P::id},
    {"tid", &P::tid},
    {"gid", &P::gid},
    {"creator_name", &P::creator_name},
    {"creator_id", &P::creator_id},
    {"user_face", &P::user_face},
    {"create_time", &P::create_time},
    {"content", &P::content},
    {"fb_balance", &P::fb_balance},
    {"fy_balance", &P::fy_balance},
};

using C = CTopicCommentsModel;

// A comment has no tid, gid or parent id from the reply. What ties it to its reply is only its
// place in that reply's comments, so flattening the lists would lose the link.
const Field<C> kCommentFields[] = {
    {"id", &C::id},
    {"creator_name", &C::creator_name},
    {"creator_id", &C::creator_id},
    {"user_face", &C::user_face},
    {"content", &C::content},
    {"create_time", &C::create_time},
};

}  // namespace

// ---------------------------------------------------------------- data

CGroupListResponse::CGroupListResponse(std::string& body) : CHttpResponse(body)
{
    // The base constructor has finished by now, so isError() and m_root can be used. Returning
    // here leaves m_list empty, which looks the same as a reply with no circles; callers tell the
    // two apart through isError(). The other data responses follow the same pattern.
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kGroupListFields, m_list);
}

// The destructor does nothing itself; the list and the base part are released by their own
// destructors, as in the other response classes.
CGroupListResponse::~CGroupListResponse() {}

CGroupInfoResponse::CGroupInfoResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // "data" is a single object in this reply, not an array, so the member is picked first and its
    // fields go into the one m_model.
    webapi::ReadFields(webapi::Member(m_root, "data"), kGroupInfoFields, m_model);
}

CGroupInfoResponse::~CGroupInfoResponse() {}

// m_nCount is set to 0 before the body runs because the error return skips its assignment; without
// that, a failed search would leave it indeterminate.
CGroupSearchResponse::CGroupSearchResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    // The search names its number "total", while the other counted replies here use "count". It is
    // taken from the reply and not from m_list.size(), so the two may differ: a page of 20 records
    // can come with a total of 135.
    m_nCount = webapi::Int32(m_root, "total");
    webapi::ReadRecords(m_root, "data", kGroupSearchFields, m_list);
}

CGroupSearchResponse::~CGroupSearchResponse() {}

CGroupMyTopicListResponse::CGroupMyTopicListResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    // The reply's own number, kept apart from the size of the list because the request asks for
    // one page at a time.
    m_nCount = webapi::Int32(m_root, "count");
    webapi::ReadRecords(m_root, "data", kMyTopicFields, m_list);
}

CGroupMyTopicListResponse::~CGroupMyTopicListResponse() {}

CGroupTopicListResponse::CGroupTopicListResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    webapi::ReadRecords(m_root, "data", kTopicListFields, m_list);
}

CGroupTopicListResponse::~CGroupTopicListResponse() {}

CGroupTopicContentResponse::CGroupTopicContentResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // The topic's keys lie at the top level of the reply, so m_root is passed directly. Looking
    // under "data", as the circle info does, would miss them.
    webapi::ReadFields(m_root, kTopicContentFields, m_model);
}

CGroupTopicContentResponse::~CGroupTopicContentResponse() {}

CGroupTopicCategoriesResponse::CGroupTopicCategoriesResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kTopicCategoryFields, m_list);
}

CGroupTopicCategoriesResponse::~CGroupTopicCategoriesResponse() {}

CGroupFriendGroupsResponse::CGroupFriendGroupsResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    webapi::ReadRecords(m_root, "data", kFriendGroupFields, m_list);
}

CGroupFriendGroupsResponse::~CGroupFriendGroupsResponse() {}

CGroupLoadRepliesResponse::CGroupLoadRepliesResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    // This list sits under "replies" and has two levels, which a single table cannot express, so
    // ReadList gets a function that fills one reply from one array element. For two replies with
    // three comments and none, m_list gets two entries whose comments hold three items and zero.
    webapi::ReadList(webapi::Member(m_root, "replies"), m_list, [](const Json::Value& item, CTopicRepliesModel& reply) {
        webapi::ReadFields(item, kReplyFields, reply);
        // Reads from item, not m_root, so each reply receives only its own comments.
        webapi::ReadRecords(item, "comments", kCommentFields, reply.comments);
    });
}

CGroupLoadRepliesResponse::~CGroupLoadRepliesResponse() {}

CGroupLoadFilesResponse::CGroupLoadFilesResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kTopicFileFields, m_list);
}

CGroupLoadFilesResponse::~CGroupLoadFilesResponse() {}

CGroupMembersResponse::CGroupMembersResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // No count is read for members; the size of m_list is the only number a caller has.
    webapi::ReadRecords(m_root, "data", kMemberListFields, m_list);
}

CGroupMembersResponse::~CGroupMembersResponse() {}

CGroupGetGroupManagerResponse::CGroupGetGroupManagerResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Read from the top level, like the topic content and the member card, not from "data".
    webapi::ReadFields(m_root, kManagerFields, m_model);
}

CGroupGetGroupManagerResponse::~CGroupGetGroupManagerResponse() {}

CGroupMemberInfoResponse::CGroupMemberInfoResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Needs the card table: with kMemberListFields the user id would be lost, since this reply
    // calls it "user_id".
    webapi::ReadFields(m_root, kMemberInfoFields, m_model);
}

CGroupMemberInfoResponse::~CGroupMemberInfoResponse() {}

CGroupAllNoticeListResponse::CGroupAllNoticeListResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    webapi::ReadRecords(m_root, "data", kNoticeFields, m_list);
}

CGroupAllNoticeListResponse::~CGroupAllNoticeListResponse() {}

CGroupDynamicTopicResponse::CGroupDynamicTopicResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Uses the feed's own table, where the author goes to author_uid and author_username. Code
    // that reads creator_id and creator_name, as for the user's own topics, finds them unfilled
    // here. No count is kept either.
    webapi::ReadRecords(m_root, "data", kDynamicTopicFields, m_list);
}

CGroupDynamicTopicResponse::~CGroupDynamicTopicResponse() {}

// ---------------------------------------------------------------- status only

CGroupJoinResponse::CGroupJoinResponse(std::string& body) : CHttpResponse(body) {}
CGroupJoinResponse::~CGroupJoinResponse() {}

// Nothing from the reply is copied into members here, not even an id for the new topic, so a
// caller learns the outcome through the base class alone.
CGroupAddTopicResponse::CGroupAddTopicResponse(std::string& body) : CHttpResponse(body) {}
CGroupAddTopicResponse::~CGroupAddTopicResponse() {}

// The body is a non-const reference passed straight to the base, so callers of this and the other
// constructors need a named std::string; a literal or a temporary will not bind.
CGroupReplySubjectResponse::CGroupReplySubjectResponse(std::string& body) : CHttpResponse(body) {}
CGroupReplySubjectResponse::~CGroupReplySubjectResponse() {}

CGroupCancelFavTopicResponse::CGroupCancelFavTopicResponse(std::string& body) : CHttpResponse(body) {}
CGroupCancelFavTopicResponse::~CGroupCancelFavTopicResponse() {}

// Its request sends the same "loadFiles" method as the file list, yet the response types differ:
// this one reads no file records, so the two cannot be swapped.
CGroupSaveAttachmentResponse::CGroupSaveAttachmentResponse(std::string& body) : CHttpResponse(body) {}
CGroupSaveAttachmentResponse::~CGroupSaveAttachmentResponse() {}

CGroupReplyCommentResponse::CGroupReplyCommentResponse(std::string& body) : CHttpResponse(body) {}
CGroupReplyCommentResponse::~CGroupReplyCommentResponse() {}

CGroupEditOrAddGroupResponse::CGroupEditOrAddGroupResponse(std::string& body) : CHttpResponse(body) {}
CGroupEditOrAddGroupResponse::~CGroupEditOrAddGroupResponse() {}

// Lists loaded earlier are separate objects and still hold the deleted topics; a caller has to
// request the list again or remove the entries itself.
CGroupDeleteTopicResponse::CGroupDeleteTopicResponse(std::string& body) : CHttpResponse(body) {}
CGroupDeleteTopicResponse::~CGroupDeleteTopicResponse() {}

CGroupUpdateTopicManagerResponse::CGroupUpdateTopicManagerResponse(std::string& body) : CHttpResponse(body) {}
CGroupUpdateTopicManagerResponse::~CGroupUpdateTopicManagerResponse() {}

CGroupUnreadGroupNoticeNumberResponse::CGroupUnreadGroupNoticeNumberResponse(std::string& body) : CHttpResponse(body) {}
CGroupUnreadGroupNoticeNumberResponse::~CGroupUnreadGroupNoticeNumberResponse() {}

// Answering a notice leaves any notice list already loaded unchanged, for the same reason.
CGroupNoticeActionResponse::CGroupNoticeActionResponse(std::string& body) : CHttpResponse(body) {}
CGroupNoticeActionResponse::~CGroupNoticeActionResponse() {}

CGroupDynamicTopicUnreadResponse::CGroupDynamicTopicUnreadResponse(std::string& body) : CHttpResponse(body) {}
CGroupDynamicTopicUnreadResponse::~CGroupDynamicTopicUnreadResponse() {}

CGroupDynamicTopicQueryResponse::CGroupDynamicTopicQueryResponse(std::string& body) : CHttpResponse(body) {}
CGroupDynamicTopicQueryResponse::~CGroupDynamicTopicQueryResponse() {}

CGroupDynamicTopicSetResponse::CGroupDynamicTopicSetResponse(std::string& body) : CHttpResponse(body) {}
CGroupDynamicTopicSetResponse::~CGroupDynamicTopicSetResponse() {}

CGroupDynamicTopicRepliesResponse::CGroupDynamicTopicRepliesResponse(std::string& body) : CHttpResponse(body) {}
CGroupDynamicTopicRepliesResponse::~CGroupDynamicTopicRepliesResponse() {}

// The updated card is not read back. A CGroupMemberInfoResponse obtained before the update keeps
// its old values, so a fresh CGroupMemberInfoRequest is needed to show what the service now holds.
CGroupUpdateGroupMemberResponse::CGroupUpdateGroupMemberResponse(std::string& body) : CHttpResponse(body) {}
CGroupUpdateGroupMemberResponse::~CGroupUpdateGroupMemberResponse() {}

CGroupInviteFriendResponse::CGroupInviteFriendResponse(std::string& body) : CHttpResponse(body) {}
CGroupInviteFriendResponse::~CGroupInviteFriendResponse() {}

}  // namespace pro
