// The response classes of the circles, friend manager, message center, chat
// and round-table families, for the fixture table and the hostile sweep.

#include "ResponseShapes.h"
#include "SocialModelText.h"
#include "SocialSamples.h"
#include "pro/ChatGroupResponse.h"
#include "pro/ChatResponse.h"
#include "pro/FriendManagerResponse.h"
#include "pro/GroupResponse.h"
#include "pro/MessageCenterResponse.h"

namespace webapitest {

// A whole object with its braces, so it goes unchanged into a "data" array or stands as the "data"
// object itself, as in CGroupInfoResponse. The values mix JSON forms: reply_count and auth_type
// are quoted numbers, is_member is "0", unaudited is 1, joinable is true, and subgroup holds a
// string and a number. browse_count is 2^32 + 1 and gp_type is 2^32 + 3, so a read cut to 32 bits
// gives 1 and 3 instead of the full values.
const char kGroupItem[] =
    "{\"gid\":\"g1\",\"name\":\"n1\",\"avatar\":\"av\",\"creator_id\":\"ci\",\"creator_name\":\"cn\","
    "\"create_time\":\"ct\",\"auth_question\":\"aq\",\"auth_answer\":\"aa\",\"category\":\"cat\",\"area\":\"ar\","
    "\"cate_name\":\"can\",\"cate_id\":\"cai\",\"desc\":\"de\",\"logo\":\"lo\",\"icon\":\"ic\","
    "\"subgroup\":[\"s1\",2],\"browse_count\":4294967297,\"reply_count\":\"12\",\"members\":5000000000,"
    "\"limits\":7,\"gp_type\":4294967299,\"auth_type\":\"6\",\"parent_id\":8,\"grade\":9,\"count\":10,"
    "\"is_member\":\"0\",\"unaudited\":1,\"joinable\":true}";

// Bare pairs with no braces and no comma at either end, because they are used in two places: Item
// makes an array element of them for CGroupMembersResponse, and RootReply sets them beside "state"
// for CGroupMemberInfoResponse. They must not hold a "state" key of their own, which would repeat
// the verdict's key. uid and user_id differ ("mu" and "mui"), so the uid line that Describe prints
// shows which of the two was taken.
const char kMemberKeys[] =
    "\"gid\":\"mg\",\"uid\":\"mu\",\"user_id\":\"mui\",\"user_name\":\"mn\",\"ban_expire\":\"be\","
    "\"join_time\":\"jt\",\"last_post_time\":\"lp\",\"last_login_time\":\"ll\",\"last_update_time\":\"lu\","
    "\"privacy\":\"pr\",\"join_from\":\"jf\",\"cate_id\":\"ci\",\"alias_name\":\"al\",\"mobile\":\"mo\","
    "\"q_weibo\":\"qw\",\"q_sex\":\"qs\",\"q_birth\":\"qb\",\"remark\":\"re\",\"email\":\"em\","
    "\"q_website\":\"qws\",\"q_hometown\":\"qh\",\"q_addr\":\"qa\",\"q_corp\":\"qc\",\"q_depart\":\"qd\","
    "\"q_office\":\"qo\",\"q_hometown_code\":\"qhc\",\"manage_power\":\"mp\",\"user_face\":\"uf\",\"sign\":\"si\","
    "\"location\":\"lo\",\"gender\":\"ge\",\"birth\":\"bi\",\"animal\":\"an\",\"zodiac\":\"zo\","
    "\"blood_type\":\"bt\",\"face_m\":\"fm\",\"face_l\":\"fl\",\"level_desc\":\"ld\",\"cate_name\":\"cn\","
    "\"level\":3,\"topics\":4,\"replies\":\"5\",\"digests\":6,\"attachments\":7,\"is_banned\":1,\"is_vip\":\"2\","
    "\"is_member\":1,\"is_friend\":\"1\"";

// type is 2^32 + 2: read in full it is 4294967298, cut to 32 bits it is 2, so the two readings can
// be told apart.
const char kNoticeItem[] =
    "{\"nid\":\"n1\",\"uid\":\"u1\",\"gid\":\"g1\",\"uqd\":\"q1\",\"category\":\"c1\",\"subject\":\"s1\","
    "\"type\":4294967298}";

// Pairs for the root of a reply, so RootReply supplies the braces. "all" is the number 1 although
// kBlankGroupManager shows it as a text field, and the two flags come once as a bare 1 and once as
// a quoted "0".
const char kManagerKeys[] =
    "\"message\":\"me\",\"basic\":\"ba\",\"category\":\"ca\",\"recycle\":\"rc\",\"topics\":\"to\","
    "\"members\":\"mb\",\"links\":\"li\",\"myaccess\":\"my\",\"files\":\"fi\",\"sms\":\"sm\","
    "\"files_recycle\":\"fr\",\"task\":\"ta\",\"all\":1,\"profile\":\"pf\",\"is_owner\":1,\"is_manager\":\"0\"";

// Used as an array element through Item and at the root through RootReply. Some keys are close in
// meaning but differ in value, such as "subject" with "su" and "title" with "ti", or "post_time"
// with "pt" and "create_time" with "ct", so the text from Describe shows which key a class took;
// keep such values distinct when adding one. The last pair is a decoy: a topic's description has
// no id line, and the odd value stands out if it lands in another field.
const char kTopicKeys[] =
    "\"tid\":\"t1\",\"gid\":\"g1\",\"fid\":\"f1\",\"author_uid\":\"au\",\"author_username\":\"aun\","
    "\"user_face\":\"uf\",\"subject\":\"su\",\"group_name\":\"gn\",\"post_time\":\"pt\","
    "\"last_post_time\":\"lpt\",\"replies\":7,\"update_time\":\"ut\",\"category\":\"cy\",\"pic\":\"pc\","
    "\"content\":\"co\",\"content_url\":\"cu\",\"attachment_id\":\"ai\",\"retweet_from\":\"rf\","
    "\"allow_cates\":\"ac\",\"allow_uids\":\"al\",\"anonymous\":\"an\",\"file_id\":\"fi\",\"file_name\":\"fn\","
    "\"file_size\":123,\"pickcode\":\"pk\",\"sha1\":\"sh\",\"pics\":[\"p1\",7],\"is_digest\":1,\"is_top\":\"1\","
    "\"is_top_cate\":2,\"pri\":true,\"is_locked\":\"3\",\"is_attachment\":1,\"is_activity\":4,\"is_retweet\":1,"
    "\"has_file\":0,\"has_image\":1,\"has_pic\":0,\"has_video\":1,\"status\":5,\"views\":4294967298,"
    "\"browse_count\":4294967297,\"reply_count\":11,\"highlight\":12,\"post_from\":13,\"supports\":14,"
    "\"total_reward\":15,\"fb_balance\":16,\"fy_balance\":17,\"attachment_count\":18,\"order_no\":19,"
    "\"attachment_size\":5000000000,\"creator_id\":\"ci\",\"creator_name\":\"cn\",\"title\":\"ti\","
    "\"create_time\":\"ct\",\"category_id\":\"cid\",\"has_pri\":0,\"c_id\":\"cc\",\"c_name\":\"cna\","
    "\"id\":\"not a topic key\"";

// tid is a decoy: the description of a comment has no tid line, so its text appears only if a
// reader puts it into a wrong field. RepliesSample nests this object in a reply that has a tid of
// its own, "t".
const char kCommentItem[] =
    "{\"id\":\"k1\",\"creator_name\":\"kn\",\"creator_id\":\"kc\",\"user_face\":\"kf\",\"content\":\"kt\","
    "\"create_time\":\"kct\",\"tid\":\"not a comment key\"}";

// age and online are quoted numbers. gender is the number 2 while the record's description shows
// it as a flag, so a value other than 0 and 1 meets a true/false field.
const char kFriendItem[] =
    "{\"user_id\":\"u\",\"user_name\":\"un\",\"remark\":\"re\",\"group_id\":\"gi\",\"group_name\":\"gn\","
    "\"mobile\":\"mo\",\"email\":\"em\",\"hometown\":\"ht\",\"address\":\"ad\",\"introduce\":\"in\","
    "\"blood_type\":\"bt\",\"animal\":\"an\",\"star\":\"st\",\"birthday\":\"bd\",\"last_login\":\"ll\","
    "\"face_s\":\"fs\",\"face_m\":\"fm\",\"face_l\":\"fl\",\"location\":\"lo\",\"sign\":\"si\",\"user_face\":\"uf\","
    "\"location_link\":\"lk\",\"location_links\":\"lks\",\"location_birth\":\"lb\",\"stime\":\"sti\","
    "\"age\":\"25\",\"online\":\"1\",\"gender\":2}";

// mid is a number here and the string "m9" in kContactsTopicItem, while from_type is a string here
// and a number there; both records describe these fields as text, so the pair covers both JSON
// forms. user_id and unread are real keys of the contacts record but decoys in this one. body puts
// non-ASCII text into the sample.
const char kHistoryItem[] =
    "{\"mid\":123,\"from_id\":\"fi\",\"to_id\":\"ti\",\"body\":\"你好\",\"from_type\":\"1\",\"send_time\":\"st\","
    "\"read_time\":\"rt\",\"friend_read\":0,\"user_id\":\"not a history key\",\"unread\":\"not a history key\"}";

// Has a value for each of the ten lines that Describe prints for this record. friend_read is a
// bare true and unread a bare 3, yet both are text fields, blank as an empty value and not as
// false or 0.
const char kContactsTopicItem[] =
    "{\"user_id\":\"cu\",\"mid\":\"m9\",\"from_id\":\"cf\",\"to_id\":\"ct\",\"body\":\"b\",\"from_type\":2,"
    "\"send_time\":\"cs\",\"read_time\":\"cr\",\"friend_read\":true,\"unread\":3}";

// Turns bare pairs into one object: "\"a\":1" becomes {"a":1}, and an empty string becomes {}. The
// explicit std::string is needed because a literal plus a const char* would add two pointers and
// not compile.
std::string Item(const char* keys) { return std::string("{") + keys + "}"; }

// Puts the pairs on the same level as "state", for classes whose fields are not under "data". keys
// must hold at least one pair: the comma after true is written regardless, and a closing brace
// right after it is not valid JSON.
std::string RootReply(const char* keys) { return std::string("{\"state\":true,") + keys + "}"; }

// Both arguments are pasted in as they are. items is a list of objects that the caller has already
// joined with commas, and may be empty, which gives "data":[]. more is either empty or whole pairs
// that each end in a comma.
std::string DataReply(const std::string& items, const std::string& more)
{
    // With more as "\"count\":1," and one item this gives {"state":true,"count":1,"data":[{...}]};
    // without the trailing comma in more, the count would run into the "data" key.
    return "{\"state\":true," + more + "\"data\":[" + items + "]}";
}

namespace {

// Gets back the concrete class behind the base pointer that a shape's check receives.
template <class R>
R* As(pro::CHttpResponse* response)
{
    // A pointer dynamic_cast gives null when the object is not an R. The callers dereference the
    // result at once, so a check may only be run on a response made by its own shape.
    return dynamic_cast<R*>(response);
}

// Builds the shape of a class for which only the verdict matters. The last three slots stay null,
// so the shape carries no check of its own on getters. name must be spelled like the class R,
// because ShapeOf looks shapes up by that text and nothing ties the two together at compile time.
template <class R>
ResponseShape StatusOnly(const std::string& name)
{
    // Data beside the verdict that a status-only class must not trip on.
    return ResponseShape{
        name,    Make<R>(), "{\"state\":true,\"data\":[{\"tid\":1,\"x\":[1,{\"y\":\"z\"}]}],\"count\":3}",
        nullptr, nullptr,   nullptr};
}

// A data-reading class whose every getter is empty (lists) or blank
// (records) is untouched.
template <class R>
ResponseShape Reading(const std::string& name, const std::string& sample, std::function<bool(R&)> untouched)
{
    // The shape stores one kind of callable for all classes, taking the base pointer, so this
    // lambda casts to R and passes the object on to the typed check. untouched is captured by
    // value because it is a parameter and the shape outlives this call; a reference would dangle.
    return ResponseShape{name,    Make<R>(), sample, [untouched](pro::CHttpResponse* r) { return untouched(*As<R>(r)); },
                        nullptr, nullptr};
}

// Built by hand because the list sits under "replies" and not under "data", which is the key
// DataReply writes.
std::string RepliesSample()
{
    // The first reply has every field and two comments, the second only an id and an empty
    // comments array, so both a filled and a missing field occur. fb_balance is a number and
    // fy_balance a quoted one. count agrees with the two replies, so change it along with the
    // list.
    return std::string(
               "{\"state\":true,\"count\":2,\"replies\":[{\"id\":\"r1\",\"tid\":\"t\",\"gid\":\"g\","
               "\"creator_name\":\"n\",\"creator_id\":\"c\",\"user_face\":\"f\",\"create_time\":\"ct\","
               "\"content\":\"x\",\"fb_balance\":1,\"fy_balance\":\"2\",\"comments\":[") +
           kCommentItem + "," + kCommentItem + "]},{\"id\":\"r2\",\"comments\":[]}]}";
}

// Also built by hand, for a list under "groups" whose elements hold lists of their own.
std::string GroupsSample()
{
    // The first group says total 5 but lists two friends, so a total taken from the key can be
    // told from one counted off the list. Its second friend has only a user_id. The second group
    // has a quoted total and no "friends" key at all, unlike the empty comments array in
    // RepliesSample.
    return std::string(
               "{\"state\":true,\"groups\":[{\"group_id\":\"g1\",\"group_name\":\"n1\",\"total\":5,"
               "\"friends\":[") +
           kFriendItem + ",{\"user_id\":\"u2\"}]},{\"group_id\":\"g2\",\"group_name\":\"n2\",\"total\":\"0\"}]}";
}

}  // namespace

// The table is a function-local static: it is built on the first call and lives until the program
// ends. It is const and never grows, so pointers to its elements stay good between calls.
const std::vector<ResponseShape>& CirclesShapes()
{
    using namespace pro;
    // Shared by the samples that carry topics in a "data" array; CGroupTopicContentResponse takes
    // the bare keys instead, as its fields are at the root. A plain local is enough, since it is
    // read only while the static table is being built.
    const std::string topic = Item(kTopicKeys);
    // Where a class has a counter as well as a list, its check wants both at zero, so a response
    // that filled just one of them does not pass as untouched. Single records have no such test
    // and are compared by their whole description with the blank text. The counter key is "total"
    // for the search and "count" elsewhere; the search sample says 3 and the friend groups sample
    // 4 with one item each, so a counter read from the reply differs from the size of the list.
    static const std::vector<ResponseShape> shapes = {
        Reading<CGroupListResponse>("CGroupListResponse", DataReply(kGroupItem),
                                    [](CGroupListResponse& r) { return r.GetGroupList().empty(); }),
        Reading<CGroupInfoResponse>("CGroupInfoResponse", std::string("{\"state\":true,\"data\":") + kGroupItem + "}",
                                    [](CGroupInfoResponse& r) { return Describe(r.GetModel()) == kBlankGroup; }),
        Reading<CGroupSearchResponse>(
            "CGroupSearchResponse", DataReply(kGroupItem, "\"total\":3,"),
            [](CGroupSearchResponse& r) { return r.GetCount() == 0 && r.GetGroupList().empty(); }),
        Reading<CGroupMyTopicListResponse>(
            "CGroupMyTopicListResponse", DataReply(topic, "\"count\":1,"),
            [](CGroupMyTopicListResponse& r) { return r.GetCount() == 0 && r.GetTopicList().empty(); }),
        Reading<CGroupTopicListResponse>(
            "CGroupTopicListResponse", DataReply(topic, "\"count\":1,"),
            [](CGroupTopicListResponse& r) { return r.GetCount() == 0 && r.GetTopicList().empty(); }),
        Reading<CGroupTopicContentResponse>(
            "CGroupTopicContentResponse", RootReply(kTopicKeys),
            [](CGroupTopicContentResponse& r) { return Describe(r.GetModel()) == kBlankTopic; }),
        Reading<CGroupTopicCategoriesResponse>(
            "CGroupTopicCategoriesResponse", DataReply(topic),
            [](CGroupTopicCategoriesResponse& r) { return r.GetTopicCategories().empty(); }),
        Reading<CGroupFriendGroupsResponse>(
            "CGroupFriendGroupsResponse", DataReply(kGroupItem, "\"count\":4,"),
            [](CGroupFriendGroupsResponse& r) { return r.GetCount() == 0 && r.GetFriendGroups().empty(); }),
        Reading<CGroupLoadRepliesResponse>(
            "CGroupLoadRepliesResponse", RepliesSample(),
            [](CGroupLoadRepliesResponse& r) { return r.GetCount() == 0 && r.GetRepliesList().empty(); }),
        Reading<CGroupLoadFilesResponse>("CGroupLoadFilesResponse", DataReply(topic),
                                         [](CGroupLoadFilesResponse& r) { return r.GetFileList().empty(); }),
        Reading<CGroupMembersResponse>("CGroupMembersResponse", DataReply(Item(kMemberKeys)),
                                       [](CGroupMembersResponse& r) { return r.GetGroupMemberList().empty(); }),
        Reading<CGroupGetGroupManagerResponse>(
            "CGroupGetGroupManagerResponse", RootReply(kManagerKeys),
            [](CGroupGetGroupManagerResponse& r) { return Describe(r.GetModel()) == kBlankGroupManager; }),
        Reading<CGroupMemberInfoResponse>(
            "CGroupMemberInfoResponse", RootReply(kMemberKeys),
            [](CGroupMemberInfoResponse& r) { return Describe(r.GetModel()) == kBlankGroupMember; }),
        Reading<CGroupAllNoticeListResponse>(
            "CGroupAllNoticeListResponse", DataReply(kNoticeItem, "\"count\":1,"),
            [](CGroupAllNoticeListResponse& r) { return r.GetCount() == 0 && r.GetAllNoticeList().empty(); }),
        Reading<CGroupDynamicTopicResponse>(
            "CGroupDynamicTopicResponse", DataReply(topic),
            [](CGroupDynamicTopicResponse& r) { return r.GetDynamicTopicList().empty(); }),
        StatusOnly<CGroupJoinResponse>("CGroupJoinResponse"),
        StatusOnly<CGroupAddTopicResponse>("CGroupAddTopicResponse"),
        StatusOnly<CGroupReplySubjectResponse>("CGroupReplySubjectResponse"),
        StatusOnly<CGroupCancelFavTopicResponse>("CGroupCancelFavTopicResponse"),
        StatusOnly<CGroupSaveAttachmentResponse>("CGroupSaveAttachmentResponse"),
        StatusOnly<CGroupReplyCommentResponse>("CGroupReplyCommentResponse"),
        StatusOnly<CGroupEditOrAddGroupResponse>("CGroupEditOrAddGroupResponse"),
        StatusOnly<CGroupDeleteTopicResponse>("CGroupDeleteTopicResponse"),
        StatusOnly<CGroupUpdateTopicManagerResponse>("CGroupUpdateTopicManagerResponse"),
        StatusOnly<CGroupUnreadGroupNoticeNumberResponse>("CGroupUnreadGroupNoticeNumberResponse"),
        StatusOnly<CGroupNoticeActionResponse>("CGroupNoticeActionResponse"),
        StatusOnly<CGroupDynamicTopicUnreadResponse>("CGroupDynamicTopicUnreadResponse"),
        StatusOnly<CGroupDynamicTopicQueryResponse>("CGroupDynamicTopicQueryResponse"),
        StatusOnly<CGroupDynamicTopicSetResponse>("CGroupDynamicTopicSetResponse"),
        StatusOnly<CGroupDynamicTopicRepliesResponse>("CGroupDynamicTopicRepliesResponse"),
        StatusOnly<CGroupUpdateGroupMemberResponse>("CGroupUpdateGroupMemberResponse"),
        StatusOnly<CGroupInviteFriendResponse>("CGroupInviteFriendResponse"),
    };
    return shapes;
}

// The three classes that read data take three layouts: an array under "data", an array under
// "groups", and a single object under "data".
const std::vector<ResponseShape>& FriendManagerShapes()
{
    using namespace pro;
    // The friends list sample ends in an empty object, so an item without a single key is also
    // parsed.
    static const std::vector<ResponseShape> shapes = {
        Reading<CFMFriendsListResponse>("CFMFriendsListResponse", DataReply(std::string(kFriendItem) + ",{}"),
                                        [](CFMFriendsListResponse& r) { return r.GetFriendsList().empty(); }),
        Reading<CFMGroupListResponse>("CFMGroupListResponse", GroupsSample(),
                                      [](CFMGroupListResponse& r) { return r.GetGroupList().empty(); }),
        Reading<CFMFriendInfoResponse>(
            "CFMFriendInfoResponse", std::string("{\"state\":true,\"data\":") + kFriendItem + "}",
            [](CFMFriendInfoResponse& r) { return Describe(r.GetFriendInfo()) == kBlankFriend; }),
        StatusOnly<CFMAddFriendResponse>("CFMAddFriendResponse"),
        StatusOnly<CFMRemoveFriendResponse>("CFMRemoveFriendResponse"),
        StatusOnly<CFMSearchUsersResponse>("CFMSearchUsersResponse"),
        StatusOnly<CFMUpdateRemarkResponse>("CFMUpdateRemarkResponse"),
        StatusOnly<CFMEditGroupResponse>("CFMEditGroupResponse"),
        StatusOnly<CFMDeleteGroupResponse>("CFMDeleteGroupResponse"),
    };
    return shapes;
}

// Every entry is status-only, the classes named after lists included, so all of them get the same
// sample. A class here that starts to fill getters from the reply needs a Reading entry with its
// own sample and check.
const std::vector<ResponseShape>& MessageCenterShapes()
{
    using namespace pro;
    static const std::vector<ResponseShape> shapes = {
        StatusOnly<CUnreadUserMessageNumberResponse>("CUnreadUserMessageNumberResponse"),
        StatusOnly<CUnreadSystemMessageNumberResponse>("CUnreadSystemMessageNumberResponse"),
        StatusOnly<CAllTopicListResponse>("CAllTopicListResponse"),
        StatusOnly<CUnreadTopicListResponse>("CUnreadTopicListResponse"),
        StatusOnly<CTopicResponse>("CTopicResponse"),
        StatusOnly<CDelNoticeResponse>("CDelNoticeResponse"),
        StatusOnly<CAttachmentListResponse>("CAttachmentListResponse"),
        StatusOnly<CSaveAttachmentResponse>("CSaveAttachmentResponse"),
        StatusOnly<CSendMessageResponse>("CSendMessageResponse"),
        StatusOnly<CSystemMessageListResponse>("CSystemMessageListResponse"),
        StatusOnly<CSystemMessageContentResponse>("CSystemMessageContentResponse"),
        StatusOnly<CSystemMessageActionResponse>("CSystemMessageActionResponse"),
        StatusOnly<CFriendListResponse>("CFriendListResponse"),
        StatusOnly<CDelAllNoticeResponse>("CDelAllNoticeResponse"),
        StatusOnly<CSettingMessageInfoResponse>("CSettingMessageInfoResponse"),
        StatusOnly<CUpdateSettingMessageInfoResponse>("CUpdateSettingMessageInfoResponse"),
    };
    return shapes;
}

// Sign-in has its two values at the root; the other reading classes take items from a "data"
// array, where the history and the unread list share kHistoryItem.
const std::vector<ResponseShape>& ChatShapes()
{
    using namespace pro;
    // Sign-in counts as untouched only while both of its strings are empty. The picture URL entry
    // is written out by hand because its check goes into the last slot, whereas Reading fills the
    // fourth: there the empty list is the expected result for a good reply too.
    static const std::vector<ResponseShape> shapes = {
        Reading<CChatSignInResponse>(
            "CChatSignInResponse", "{\"state\":true,\"session_id\":\"s1\",\"server\":\"srv.test\"}",
            [](CChatSignInResponse& r) { return r.GetSessionID().empty() && r.GetServer().empty(); }),
        Reading<CChatListHistoryResponse>("CChatListHistoryResponse", DataReply(std::string(kHistoryItem) + ",{}"),
                                          [](CChatListHistoryResponse& r) { return r.GetHistoryMessage().empty(); }),
        Reading<CChatGetUnreadMsgListResponse>(
            "CChatGetUnreadMsgListResponse", DataReply(kHistoryItem),
            [](CChatGetUnreadMsgListResponse& r) { return r.GetHistoryMessageList().empty(); }),
        Reading<CChatGetRecentContactsMessagesResponse>(
            "CChatGetRecentContactsMessagesResponse", DataReply(kContactsTopicItem),
            [](CChatGetRecentContactsMessagesResponse& r) { return r.GetContactsTopicsList().empty(); }),
        // Reads nothing whatever the reply: its list stays empty.
        {"CChatGetPictureURLResponse", Make<CChatGetPictureURLResponse>(),
         "{\"state\":true,\"data\":{\"k\":{\"s\":\"a\",\"m\":\"b\",\"l\":\"c\"}}}", nullptr, nullptr,
         [](pro::CHttpResponse* r) { return As<CChatGetPictureURLResponse>(r)->GetContactsPicUrlList().empty(); }},
        StatusOnly<CChatSendMessageResponse>("CChatSendMessageResponse"),
        StatusOnly<CChatReceiveMessageResponse>("CChatReceiveMessageResponse"),
        StatusOnly<CChatDelHistoryResponse>("CChatDelHistoryResponse"),
        StatusOnly<CChatSetUserMessageReadResponse>("CChatSetUserMessageReadResponse"),
        StatusOnly<CChatGetOnlineUsersResponse>("CChatGetOnlineUsersResponse"),
        StatusOnly<CChatGetRecentContactsResponse>("CChatGetRecentContactsResponse"),
        StatusOnly<CChatDelRecentContactsResponse>("CChatDelRecentContactsResponse"),
        StatusOnly<CChatGetUnreadMsgCountResponse>("CChatGetUnreadMsgCountResponse"),
    };
    return shapes;
}

// Only the create class reads data; the list, history and member classes are status-only.
const std::vector<ResponseShape>& RoundTableShapes()
{
    using namespace pro;
    // The create sample has its values at the root. A record that holds them describes as
    // "tid=88\nname=abc\n", which differs from kBlankRoundTable in both lines, so one filled field
    // is enough to fail the untouched check.
    static const std::vector<ResponseShape> shapes = {
        Reading<CChatGroupCreateResponse>(
            "CChatGroupCreateResponse", "{\"state\":true,\"tid\":\"88\",\"name\":\"abc\"}",
            [](CChatGroupCreateResponse& r) { return Describe(r.GetRoundTableModel()) == kBlankRoundTable; }),
        StatusOnly<CChatGroupDismissResponse>("CChatGroupDismissResponse"),
        StatusOnly<CChatGroupQuitResponse>("CChatGroupQuitResponse"),
        StatusOnly<CChatGroupGetListResponse>("CChatGroupGetListResponse"),
        StatusOnly<CChatGroupHistoryListResponse>("CChatGroupHistoryListResponse"),
        StatusOnly<CChatGroupGetMembersListResponse>("CChatGroupGetMembersListResponse"),
        StatusOnly<CChatGroupAddMemberResponse>("CChatGroupAddMemberResponse"),
        StatusOnly<CChatGroupRenameGroupResponse>("CChatGroupRenameGroupResponse"),
    };
    return shapes;
}

}  // namespace webapitest
