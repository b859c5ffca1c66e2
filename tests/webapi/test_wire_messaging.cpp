// What each request of the friend manager, message center, chat and
// round-table families puts on the wire, and which response class it
// builds.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "WebApiHarness.h"
#include "pro/ChatGroupRequest.h"
#include "pro/ChatRequest.h"
#include "pro/FriendManagerRequest.h"
#include "pro/MessageCenterRequest.h"

namespace {

using namespace webapitest;

// Ends without a slash, so the rows add "/index.php" themselves.
const std::string kFriends = kFriendsApiBase;
// The message center, chat and round-table rows all share this base and differ in the path and
// query they add, such as "/", "/proapi/im.php" or "/chat/r". The slash belongs to the row, not to
// the base.
const std::string kMsg = kMessageServiceBase;

// The plain base class itself, not a class derived from it.
ResponseCheck IsPlainResponse()
{
    // For a polymorphic class, typeid of the dereferenced pointer names the type of the object
    // itself, and the comparison is exact. A dynamic_cast would not do here, since it would also
    // accept every class derived from CHttpResponse. The sign-out and online status rows use this
    // check because those requests build no response class of their own.
    return [](pro::CHttpResponse* response) { return typeid(*response) == typeid(pro::CHttpResponse); };
}

// Spells out the map type once, so that a row can write its chat message as a braced list. The
// pair has a const key because that is the element type of the map, which lets the list go
// straight to the map's constructor. An empty list is valid and gives an empty map, which the send
// rows expect on the wire as "null" and a newline.
std::map<std::string, std::string> Message(std::initializer_list<std::pair<const std::string, std::string>> members)
{
    // The map orders its members by key, so the order in which a row lists them does not reach the
    // JSON text.
    return std::map<std::string, std::string>(members);
}

// "m" of a message holding content = hi, as the form body carries it.
const char kHiOnTheWire[] = "%7B%0A+++%22content%22+%3A+%22hi%22%0A%7D%0A";

// The POST rows of this family name a method twice, once in the URL and once in the body. The body
// takes it from the constructor's first argument, while the URL has a text fixed by the class: the
// remove row passes "m1" and still expects method=removeFriend in the URL. The profile and add
// rows pass the same word as the URL has, so they alone would not show the difference. The GET
// rows take no arguments and have a single method key.
std::vector<WireRow> FriendManagerRows()
{
    using namespace pro;
    // Empty arguments keep their keys in this family, as the last row shows with "friend_id=" and
    // "method=". The search row covers the encoding of form values: each UTF-8 byte becomes a
    // percent escape and the space a plus, so the condition is sent as %E5%BC%A0+%E4%B8%89.
    return {
        Get(
            "friends", [] { return new CFMFriendsListRequest(); },
            kFriends + "/index.php?api_version=2.0&method=friends", ResponseIs<CFMFriendsListResponse>()),
        Get(
            "grouped friends", [] { return new CFMGroupListRequest(); },
            kFriends + "/index.php?api_version=2.0&method=groupedFriends", ResponseIs<CFMGroupListResponse>()),
        Post(
            "profile", [] { return new CFMFriendInfoRequest("userInfo", "u2"); },
            kFriends + "/index.php?method=userInfo", "api_version=2.0&method=userInfo&target_user_id=u2",
            ResponseIs<CFMFriendInfoResponse>()),
        Post(
            "add friend", [] { return new CFMAddFriendRequest("addFriend", "f2", "g3", "r4", "a5"); },
            kFriends + "/index.php?method=addFriend",
            "answer=a5&api_version=2.0&friend_id=f2&group_id=g3&method=addFriend&reason=r4",
            ResponseIs<CFMAddFriendResponse>()),
        Post(
            "remove friend", [] { return new CFMRemoveFriendRequest("m1", "f2"); },
            kFriends + "/index.php?method=removeFriend", "api_version=2.0&friend_id=f2&method=m1",
            ResponseIs<CFMRemoveFriendResponse>()),
        Post(
            "search users", [] { return new CFMSearchUsersRequest("m1", "张 三"); },
            kFriends + "/index.php?method=searchUsers", "api_version=2.0&method=m1&query_condition=%E5%BC%A0+%E4%B8%89",
            ResponseIs<CFMSearchUsersResponse>()),
        Post(
            "remark", [] { return new CFMUpdateRemarkRequest("m1", "f2", "r3"); },
            kFriends + "/index.php?method=updateRemark", "api_version=2.0&friend_id=f2&method=m1&remark=r3",
            ResponseIs<CFMUpdateRemarkResponse>()),
        Post(
            "edit friend group", [] { return new CFMEditGroupRequest("m1", "n2"); },
            kFriends + "/index.php?method=editGroup", "api_version=2.0&group_name=n2&method=m1",
            ResponseIs<CFMEditGroupResponse>()),
        Post(
            "delete friend group", [] { return new CFMDeleteGroupRequest("m1", "g2"); },
            kFriends + "/index.php?method=editGroup", "api_version=2.0&group_id=g2&method=m1",
            ResponseIs<CFMDeleteGroupResponse>()),
        Post(
            "empty selector in the body beside the one in the URL", [] { return new CFMRemoveFriendRequest("", ""); },
            kFriends + "/index.php?method=removeFriend",
            "api_version=2.0&friend_id=&method=", ResponseIs<CFMRemoveFriendResponse>()),
    };
}

// Most of these requests take their method from the caller, so the rows pass "m1" or similar to
// show that it is sent on unchanged, even when empty. The attachment rows and the search by key
// have no method key at all, and deleting all notices is selected by ac=del_notice in the URL
// instead. GET rows put everything behind "/?", while the other POST rows expect a bare "/".
std::vector<WireRow> MessageCenterRows()
{
    using namespace pro;
    // The digit in a value tells which argument it was, which makes a swapped pair visible. In the
    // "one topic" row, t2, f3 and g4 are the second to fourth arguments and must arrive as
    // topic_id, friend_id and msg_id; after sorting they read friend_id=f3, method=m1, msg_id=g4,
    // topic_id=t2.
    return {
        Get(
            "unread user messages", [] { return new CUnreadUserMessageNumberRequest("m1", "c2"); },
            kMsg + "/?api_version=2.0&cate=c2&method=m1", ResponseIs<CUnreadUserMessageNumberResponse>()),
        Get(
            "unread system messages", [] { return new CUnreadSystemMessageNumberRequest("m3", "c4"); },
            kMsg + "/?api_version=2.0&cate=c4&method=m3", ResponseIs<CUnreadSystemMessageNumberResponse>()),
        Get(
            "all topics", [] { return new CAllTopicListRequest("m1", "s2"); },
            kMsg + "/?api_version=2.0&method=m1&start=s2", ResponseIs<CAllTopicListResponse>()),
        Get(
            "unread topics", [] { return new CUnreadTopicListRequest("m1", "u2"); },
            kMsg + "/?api_version=2.0&method=m1&unread=u2", ResponseIs<CUnreadTopicListResponse>()),
        Get(
            "one topic", [] { return new CTopicRequest("m1", "t2", "f3", "g4"); },
            kMsg + "/?api_version=2.0&friend_id=f3&method=m1&msg_id=g4&topic_id=t2", ResponseIs<CTopicResponse>()),
        Post(
            "delete notice", [] { return new CDelNoticeRequest("m1", "n2"); }, kMsg + "/",
            "api_version=2.0&method=m1&notice_id=n2", ResponseIs<CDelNoticeResponse>()),
        Post(
            "attachments", [] { return new CAttachmentListRequest("a1", "t2"); }, kMsg + "/",
            "api_version=2.0&attachment_id=a1&type=t2", ResponseIs<CAttachmentListResponse>()),
        Post(
            "save attachment", [] { return new CSaveAttachmentRequest("a1"); }, kMsg + "/",
            "api_version=2.0&attachment_id=a1", ResponseIs<CSaveAttachmentResponse>()),
        Post(
            "send message",
            [] {
                // Thirteen strings in a row, so only the numbered values show which argument feeds
                // which key: a6 is aid, c7 is cid, r11 is from, p12 is pic_pickcode and h13 is
                // pic_sha1. The eighth argument is the text itself and has no number; it is sent
                // as body. Its ampersand must become %26, or the server would read a new parameter
                // there, and its space becomes a plus.
                return new CSendMessageRequest("m1", "u2", "n3", "o4", "f5", "a6", "c7", "你好 &", "s9", "t10", "r11",
                                               "p12", "h13");
            },
            kMsg + "/",
            "aid=a6&api_version=2.0&body=%E4%BD%A0%E5%A5%BD+%26&cid=c7&file_id=f5&from=r11&method=m1&mobile=o4&pic_"
            "pickcode=p12&pic_sha1=h13&sign=s9&stime=t10&to_user_id=u2&to_user_name=n3",
            ResponseIs<CSendMessageResponse>()),
        Post(
            "system messages", [] { return new CSystemMessageListRequest("m1", "s2", "t3", "r4"); }, kMsg + "/",
            "api_version=2.0&method=m1&set_read=r4&start=s2&type=t3", ResponseIs<CSystemMessageListResponse>()),
        Post(
            "system message", [] { return new CSystemMessageContentRequest("m1", "n2"); }, kMsg + "/",
            "api_version=2.0&method=m1&notice_id=n2", ResponseIs<CSystemMessageContentResponse>()),
        Post(
            "answer system message", [] { return new CSystemMessageActionRequest("m1", "n2", "r3"); }, kMsg + "/",
            "api_version=2.0&method=m1&notice_id=n2&result=r3", ResponseIs<CSystemMessageActionResponse>()),
        Post(
            "friends by key", [] { return new CFriendListRequest("k1"); }, kMsg + "/", "api_version=2.0&match_key=k1",
            ResponseIs<CFriendListResponse>()),
        Post(
            "delete all notices", [] { return new CDelAllNoticeRequest("t1", "c2"); }, kMsg + "/?ac=del_notice",
            "api_version=2.0&clean=c2&type=t1", ResponseIs<CDelAllNoticeResponse>()),
        Get(
            "message settings", [] { return new CSettingMessageInfoRequest("m1"); },
            kMsg + "/?api_version=2.0&method=m1", ResponseIs<CSettingMessageInfoResponse>()),
        Post(
            "update message settings",
            [] { return new CUpdateSettingMessageInfoRequest("m1", "y2", "b3", "s4", "e5", "q6", "t7", "u8"); },
            kMsg + "/",
            "api_version=2.0&deny_qid=q6&deny_tid=t7&deny_uid=u8&method=m1&send_both_flag=b3&start_hour=s4&stop_hour="
            "e5&sys_message_flag=y2",
            ResponseIs<CUpdateSettingMessageInfoResponse>()),
        Post(
            "empty selector", [] { return new CDelNoticeRequest("", ""); }, kMsg + "/",
            "api_version=2.0&method=&notice_id=", ResponseIs<CDelNoticeResponse>()),
    };
}

// Two rules on order meet in this table. A POST keeps the query that belongs to its address as
// written, so "ac=send_m&VER=2&s=" stays unsorted and only the body is sorted. A GET has all its
// parameters in one sorted query, where capitals come before small letters in byte order; that is
// why the receive row starts with VER and goes on with api_version.
std::vector<WireRow> ChatRows()
{
    using namespace pro;
    // Channels and states are sent as plain numbers: the online status on the Mac channel gives
    // from=2 and status=1, the PC channel gives c=1, and a channel of -1 goes out as it is.
    // Changing the values of those enums would change what is sent. Spaces are encoded in two
    // ways: the session id in a send URL gets %20, while form bodies get a plus. The history rows
    // send limit and start as the strings they were given, so "l4" passes as well as "20".
    return {
        Post(
            "chat sign-in", [] { return new CChatSignInRequest(3); }, kMsg + "/proapi/im.php?ac=signin",
            "api_version=2.0&from=3", ResponseIs<CChatSignInResponse>()),
        Post(
            "chat sign-in on a negative channel", [] { return new CChatSignInRequest(-1); },
            kMsg + "/proapi/im.php?ac=signin", "api_version=2.0&from=-1", ResponseIs<CChatSignInResponse>()),
        Post(
            "chat sign-out", [] { return new CChatSignOutRequest("abc", 3); }, kMsg + "/proapi/im.php?ac=signout",
            "api_version=2.0&from=3&s=abc", IsPlainResponse()),
        Post(
            "online status", [] { return new CChatSetStatusRequest(CHAT_STATUS_ONLINE, DEVICE_CHANNEL_MAC); },
            kMsg + "/proapi/im.php?ac=set_status", "api_version=2.0&from=2&status=1", IsPlainResponse()),
        Post(
            "send message",
            [] {
                // The session id goes into the URL, the rest into the body. The tid is given in
                // decimal and sent in base 36 with small letters. For 123456 the steps are 2 times
                // 46656, leaving 30144; 23 times 1296, leaving 336; 9 times 36, leaving 12. The
                // digits 2, 23, 9 and 12 are written 2n9c. The message becomes JSON text laid out
                // over several lines, with a newline at its end, and is then form-encoded as m.
                return new CChatSendMessageRequest("abc", "f", "123456", "n", "t", Message({{"content", "hi"}}), "sg",
                                                   "st");
            },
            kMsg + "/?ac=send_m&VER=2&s=abc",
            std::string("api_version=2.0&fn=f&m=") + kHiOnTheWire + "&sign=sg&stime=st&tid=2n9c&tn=n&tt=t",
            ResponseIs<CChatSendMessageResponse>()),
        Post(
            "send an empty message to tid 36",
            [] { return new CChatSendMessageRequest("s1", "", "36", "", "", Message({}), "", ""); },
            kMsg + "/?ac=send_m&VER=2&s=s1",
            "api_version=2.0&fn=&m=null%0A&sign=&stime=&tid=10&tn=&tt=", ResponseIs<CChatSendMessageResponse>()),
        Post(
            "send to tid 35",
            [] {
                // 35 is the highest value that fits one base 36 digit and gives "z"; the row
                // before has 36, the first that needs two digits, and gives "10". An empty tid
                // counts as zero and is sent as "0". A member with an empty value stays in the
                // JSON text, and an empty session id leaves "s=" at the end of the URL.
                return new CChatSendMessageRequest("", "", "35", "", "", Message({{"a", ""}}), "", "");
            },
            kMsg + "/?ac=send_m&VER=2&s=",
            "api_version=2.0&fn=&m=%7B%0A+++%22a%22+%3A+%22%22%0A%7D%0A&sign=&stime=&tid=z&tn=&tt=",
            ResponseIs<CChatSendMessageResponse>()),
        Post(
            "send with an empty tid",
            [] { return new CChatSendMessageRequest("", "", "", "", "", Message({}), "", ""); },
            kMsg + "/?ac=send_m&VER=2&s=", "api_version=2.0&fn=&m=null%0A&sign=&stime=&tid=0&tn=&tt=",
            ResponseIs<CChatSendMessageResponse>()),
        // UTF-8 stays as it is in the JSON text, not escaped; quotes are
        // escaped, and the whole text is form-encoded once.
        Post(
            "send UTF-8 and quotes",
            [] {
                // The row lists body before a, yet a comes first on the wire, because the map
                // sorts its keys. Each quote inside the value is first escaped for JSON as a
                // backslash and a quote, then form-encoded, which gives %5C%22. In the expected
                // text below, the compiler joins the adjacent literals, so the split before BD
                // adds nothing to the string.
                return new CChatSendMessageRequest("s1", "", "1", "", "", Message({{"body", "你好"}, {"a", "\"q\""}}),
                                                   "", "");
            },
            kMsg + "/?ac=send_m&VER=2&s=s1",
            "api_version=2.0&fn=&m=%7B%0A+++%22a%22+%3A+%22%5C%22q%5C%22%22%2C%0A+++%22body%22+%3A+%22%E4%BD%A0%E5%A5%"
            "BD"
            "%22%0A%7D%0A&sign=&stime=&tid=1&tn=&tt=",
            ResponseIs<CChatSendMessageResponse>()),
        // A session id that could add parameters or break the request line
        // is percent-encoded into the URL.
        Post(
            "send with a hostile session id",
            [] { return new CChatSendMessageRequest("a&b c\r\nX: y", "", "1", "", "", Message({}), "", ""); },
            kMsg + "/?ac=send_m&VER=2&s=a%26b%20c%0D%0AX%3A%20y",
            "api_version=2.0&fn=&m=null%0A&sign=&stime=&tid=1&tn=&tt=", ResponseIs<CChatSendMessageResponse>()),
        Get(
            "receive", [] { return new CChatReceiveMessageRequest(DEVICE_CHANNEL_PC, "2", "xyz"); },
            kMsg + "/chat/r?VER=2&api_version=2.0&c=1&s=xyz", ResponseIs<CChatReceiveMessageResponse>()),
        Get(
            "history of contact 42", [] { return new CChatListHistoryRequest("1", "42", "0", "20"); },
            kMsg + "/?ac=list_history&api_version=2.0&limit=20&start=0&to_id=42&type=1",
            ResponseIs<CChatListHistoryResponse>()),
        Get(
            "history", [] { return new CChatListHistoryRequest("t1", "i2", "s3", "l4"); },
            kMsg + "/?ac=list_history&api_version=2.0&limit=l4&start=s3&to_id=i2&type=t1",
            ResponseIs<CChatListHistoryResponse>()),
        Post(
            "delete history", [] { return new CChatDelHistoryRequest("t1", "i2", "m3", "c4"); },
            kMsg + "/?ac=del_history", "api_version=2.0&clean=c4&mid=m3&to_id=i2&type=t1",
            ResponseIs<CChatDelHistoryResponse>()),
        Post(
            "picture addresses", [] { return new CChatGetPictureURLRequest("r1,r2"); }, kMsg + "/?ac=get_pic_url",
            "api_version=2.0&rs=r1%2Cr2", ResponseIs<CChatGetPictureURLResponse>()),
        Post(
            "mark read", [] { return new CChatSetUserMessageReadRequest("t1", "i2", "s3", "m4"); },
            kMsg + "/?ac=set_read", "api_version=2.0&mid=m4&s=s3&to_id=i2&type=t1",
            ResponseIs<CChatSetUserMessageReadResponse>()),
        Get(
            "online query", [] { return new CChatGetOnlineUsersRequest("f1"); },
            kMsg + "/?ac=get_online&api_version=2.0&friend_id=f1", ResponseIs<CChatGetOnlineUsersResponse>()),
        Get(
            "recent contacts", [] { return new CChatGetRecentContactsRequest("o1"); },
            kMsg + "/?ac=get_last_contacts&api_version=2.0&offset=o1", ResponseIs<CChatGetRecentContactsResponse>()),
        Get(
            "recent contacts' messages", [] { return new CChatGetRecentContactsMessagesRequest("o1", "g2"); },
            kMsg + "/?ac=get_last_contacts_topics&api_version=2.0&gid=g2&offset=o1",
            ResponseIs<CChatGetRecentContactsMessagesResponse>()),
        Post(
            "remove recent contact", [] { return new CChatDelRecentContactsRequest("i1"); },
            kMsg + "/?ac=remove_last_contacts", "api_version=2.0&to_id=i1",
            ResponseIs<CChatDelRecentContactsResponse>()),
        Get(
            "unread count", [] { return new CChatGetUnreadMsgCountRequest("t1", "f2", "s3", "q4", "g5"); },
            kMsg + "/?ac=unread&api_version=2.0&gid=g5&inbox_from=f2&inbox_subject=s3&qiye=q4&type=t1",
            ResponseIs<CChatGetUnreadMsgCountResponse>()),
        Get(
            "unread messages", [] { return new CChatGetUnreadMsgListRequest("t1", "i2"); },
            kMsg + "/?ac=get_unread&api_version=2.0&to_id=i2&type=t1", ResponseIs<CChatGetUnreadMsgListResponse>()),
    };
}

// The same two parameters show both rules on order: a POST has "ct=round_table&ac=create" in its
// address as written, while in a GET ac sorts to the front and ct moves behind api_version.
// Comparing the two kinds of row by eye is misleading unless this is kept in mind.
std::vector<WireRow> RoundTableRows()
{
    using namespace pro;
    // The list row expects get_latest_chat=1 although no argument supplies it; only gid and member
    // come from the caller. The history row has no ct key and names ac twice: the URL has the
    // fixed note_edit, the body the caller's first argument. Lists of members are one string with
    // commas, each sent as %2C, so "3,4" stays a single value.
    return {
        Post(
            "create", [] { return new CChatGroupCreateRequest("g1", "n2", "t3", "1,2"); },
            kMsg + "/?ct=round_table&ac=create", "api_version=2.0&gid=g1&members=1%2C2&name=n2&timestamp=t3",
            ResponseIs<CChatGroupCreateResponse>()),
        Post(
            "dismiss", [] { return new CChatGroupDismissRequest("t1"); }, kMsg + "/?ct=round_table&ac=dismiss",
            "api_version=2.0&tid=t1", ResponseIs<CChatGroupDismissResponse>()),
        Post(
            "quit", [] { return new CChatGroupQuitRequest("t2"); }, kMsg + "/?ct=round_table&ac=quit",
            "api_version=2.0&tid=t2", ResponseIs<CChatGroupQuitResponse>()),
        Get(
            "list", [] { return new CChatGroupGetListRequest("7", "9"); },
            kMsg + "/?ac=ls&api_version=2.0&ct=round_table&get_latest_chat=1&gid=7&member=9",
            ResponseIs<CChatGroupGetListResponse>()),
        Post(
            "history, posted behind the root",
            [] { return new CChatGroupHistoryListRequest("a1", "n2", "c3", "m4", "x5"); }, kMsg + "/?ac=note_edit",
            "ac=a1&api_version=2.0&cat_id=c3&content=x5&mark=m4&nid=n2", ResponseIs<CChatGroupHistoryListResponse>()),
        Get(
            "members", [] { return new CChatGroupGetMembersListRequest("5"); },
            kMsg + "/?ac=members&api_version=2.0&ct=round_table&tid=5", ResponseIs<CChatGroupGetMembersListResponse>()),
        Post(
            "add members", [] { return new CChatGroupAddMemberRequest("g1", "t2", "3,4", "t5"); },
            kMsg + "/?ct=round_table&ac=update_member", "add_members=3%2C4&api_version=2.0&gid=g1&tid=t2&timestamp=t5",
            ResponseIs<CChatGroupAddMemberResponse>()),
        Post(
            "rename", [] { return new CChatGroupRenameGroupRequest("5", "abc"); }, kMsg + "/?ct=round_table&ac=rename",
            "api_version=2.0&name=abc&tid=5", ResponseIs<CChatGroupRenameGroupResponse>()),
    };
}

// An empty fixture again, so that the four families report under one suite name of their own.
class MessagingWire : public WebApiTest {};

// One test for each family, so a failure names the family at once and a single family can be run
// by filter. None of these four signs in, because their tables expect no source or user_id.
TEST_F(MessagingWire, FriendManagerRequests)
{
    for (const WireRow& row : FriendManagerRows()) ExpectWire(row);
}

// The expected URLs keep the slash between the base and the question mark, so a change in how
// addresses are joined would show up in this table.
TEST_F(MessagingWire, MessageCenterRequests)
{
    for (const WireRow& row : MessageCenterRows()) ExpectWire(row);
}

// The only family test here that also checks for the plain base response, in the sign-out and
// online status rows.
TEST_F(MessagingWire, ChatRequests)
{
    for (const WireRow& row : ChatRows()) ExpectWire(row);
}

TEST_F(MessagingWire, RoundTableRequests)
{
    for (const WireRow& row : RoundTableRows()) ExpectWire(row);
}

// The session's keys take their places in byte order; the chat session id
// of the send stays in the URL.
TEST_F(MessagingWire, SignedIn)
{
    using namespace pro;
    // Comes before the checks, since every row below expects source=r1 and user_id=42. With both
    // arguments filled, both keys must appear.
    SignIn("r1", "42");
    // A few requests from each kind of address are enough here, as the tables above cover the
    // rest. The rows are picked so that source falls in different places: after reason, between
    // msg_id and topic_id, between sign and stime, and right behind the key s, which sorts first
    // as its prefix. In the POST rows the URL is the same as when signed out; the session keys go
    // into the body only. The receive row also covers the web channel, sent as c=0.
    const std::vector<WireRow> rows = {
        Get(
            "grouped friends", [] { return new CFMGroupListRequest(); },
            kFriends + "/index.php?api_version=2.0&method=groupedFriends&source=r1&user_id=42",
            ResponseIs<CFMGroupListResponse>()),
        Post(
            "add friend", [] { return new CFMAddFriendRequest("m", "f", "g", "r", "a"); },
            kFriends + "/index.php?method=addFriend",
            "answer=a&api_version=2.0&friend_id=f&group_id=g&method=m&reason=r&source=r1&user_id=42",
            ResponseIs<CFMAddFriendResponse>()),
        Get(
            "one topic", [] { return new CTopicRequest("m", "t", "f", "g"); },
            kMsg + "/?api_version=2.0&friend_id=f&method=m&msg_id=g&source=r1&topic_id=t&user_id=42",
            ResponseIs<CTopicResponse>()),
        Post(
            "send message",
            [] {
                // The arguments match the first send row of the chat table, so the two expected
                // bodies differ in nothing but source and user_id. A mismatch in this row alone
                // therefore points at the session keys and not at the tid or the message text.
                return new CChatSendMessageRequest("abc", "f", "123456", "n", "t", Message({{"content", "hi"}}), "sg",
                                                   "st");
            },
            kMsg + "/?ac=send_m&VER=2&s=abc",
            std::string("api_version=2.0&fn=f&m=") + kHiOnTheWire +
                "&sign=sg&source=r1&stime=st&tid=2n9c&tn=n&tt=t&user_id=42",
            ResponseIs<CChatSendMessageResponse>()),
        Get(
            "receive", [] { return new CChatReceiveMessageRequest(DEVICE_CHANNEL_WEB, "2", "s"); },
            kMsg + "/chat/r?VER=2&api_version=2.0&c=0&s=s&source=r1&user_id=42",
            ResponseIs<CChatReceiveMessageResponse>()),
        Post(
            "add members", [] { return new CChatGroupAddMemberRequest("g", "t", "m", "1"); },
            kMsg + "/?ct=round_table&ac=update_member",
            "add_members=m&api_version=2.0&gid=g&source=r1&tid=t&timestamp=1&user_id=42",
            ResponseIs<CChatGroupAddMemberResponse>()),
    };
    // These rows stay local to the test because they hold only after the sign-in above; in one of
    // the shared tables they would fail.
    for (const WireRow& row : rows) ExpectWire(row);
}

}  // namespace
