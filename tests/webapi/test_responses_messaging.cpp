// What the friend manager, chat and round-table responses read from their
// replies (the message center's are all status-only: the hostile sweep
// covers them). Each row is also sent with "state" false, which must leave
// every getter at its construction value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelText.h"
#include "ResponseShapes.h"
#include "SocialModelText.h"
#include "SocialSamples.h"
#include "WebApiHarness.h"
#include "pro/ChatGroupResponse.h"
#include "pro/ChatResponse.h"
#include "pro/FriendManagerResponse.h"

namespace {

using namespace webapitest;
using namespace pro;

// Sends sample replies through the friend, chat and round-table response classes and compares what
// their getters return with the text expected. Each test fills a table of FixtureRow entries, each
// holding a name, the shape of a response class, a reply and a check wrapped by Expect, and hands
// them one by one to RunFixtureRow. Models are compared as text: Describe and Described turn them
// into strings, and Set builds the expected string by overriding fields of a blank model's text.
// FlatFriend, GroupedFriend, ProfileFriend and History hold the expectations for the shared sample
// items, so a change to a sample must be matched there.
const std::string kFriend = kFriendItem;

// What each friend reply makes of kFriendItem: the flat list reads 17 keys,
// a grouped friend the same but "last_login", the profile 19 keys of its own.
std::string FlatFriend()
{
    // Starting from the blank friend makes the keys left out count too: they must keep their blank
    // value. The sample also carries "birthday", for instance, which the profile reads, so the
    // friend list row fails if the flat list starts reading it.
    return Set(kBlankFriend, {{"user_id", "u"},
                              {"user_name", "un"},
                              {"remark", "re"},
                              {"group_id", "gi"},
                              {"group_name", "gn"},
                              {"mobile", "mo"},
                              {"email", "em"},
                              {"introduce", "in"},
                              {"last_login", "ll"},
                              {"face_s", "fs"},
                              {"face_m", "fm"},
                              {"face_l", "fl"},
                              {"location", "lo"},
                              {"sign", "si"},
                              {"age", "25"},
                              {"online", "true"},
                              {"gender", "true"}});
}

// Deriving from FlatFriend means a key added there is expected of grouped friends as well. Putting
// "last_login" back to empty asserts that it stays unread although the sample holds "ll".
std::string GroupedFriend() { return Set(FlatFriend(), {{"last_login", ""}}); }

std::string ProfileFriend()
{
    // Built from the blank friend rather than from FlatFriend because the two sets overlap in just
    // eight keys. The profile leaves the group, face, "location", "age", "online" and "last_login"
    // fields blank.
    return Set(kBlankFriend, {{"user_id", "u"},
                              {"user_name", "un"},
                              {"remark", "re"},
                              {"mobile", "mo"},
                              {"email", "em"},
                              {"hometown", "ht"},
                              {"address", "ad"},
                              {"introduce", "in"},
                              {"blood_type", "bt"},
                              {"animal", "an"},
                              {"star", "st"},
                              {"birthday", "bd"},
                              {"sign", "si"},
                              {"user_face", "uf"},
                              {"location_link", "lk"},
                              {"location_links", "lks"},
                              {"location_birth", "lb"},
                              {"stime", "sti"},
                              {"gender", "true"}});
}

std::string History()
{
    // The non-ASCII body checks that message text comes through with its bytes unchanged. Here
    // "friend_read" is expected as "0", while the recent contacts row below expects "true"; each
    // is the text of its own model, so the two expectations cannot share a helper.
    return Set(kBlankHistoryMessage, {{"mid", "123"},
                                      {"from_id", "fi"},
                                      {"to_id", "ti"},
                                      {"body", "你好"},
                                      {"from_type", "1"},
                                      {"send_time", "st"},
                                      {"read_time", "rt"},
                                      {"friend_read", "0"}});
}

// Adds nothing to WebApiTest; it gives these tests a suite name of their own on top of the
// harness's set-up.
class MessagingResponses : public WebApiTest {};

TEST_F(MessagingResponses, FriendManager)
{
    // The friend list is handed out by reference, while the group list and the profile are handed
    // out as copies, and the checks below pin both behaviours.
    const std::vector<FixtureRow> rows = {
        {"friend list keys", ShapeOf("CFMFriendsListResponse"), DataReply(kFriend + ",{}"),
         Expect<CFMFriendsListResponse>([](CFMFriendsListResponse& r) {
             // Taking the address compiles because the getter returns a reference, and equal
             // addresses show that both calls give the same list. A caller that keeps this
             // reference must not outlive the response.
             EXPECT_EQ(&r.GetFriendsList(), &r.GetFriendsList()) << "the response's own list";
             // The empty object still makes an entry, so the list has two items and the second is
             // blank. The parentheses around Texts are needed because the macro would otherwise
             // split its arguments at the comma inside the braces.
             EXPECT_EQ(Described(r.GetFriendsList()), (Texts{FlatFriend(), kBlankFriend}));
         })},
        {"online and gender are numbers against 0, age is cut to 32 bits", ShapeOf("CFMFriendsListResponse"),
         DataReply("{\"online\":\"1\",\"age\":\"25\"},{\"online\":\"0\",\"gender\":\"0\"},{\"online\":2,\"gender\":1},"
              "{\"age\":4294967297,\"gender\":\"x\"}"),
         Expect<CFMFriendsListResponse>([](CFMFriendsListResponse& r) {
             // Item by item: "1" turns online on and "25" reads as 25; "0" leaves both flags off,
             // so the second friend is blank; 2 counts as on just as 1 does. In the last,
             // 4294967297 is 2^32 + 1 and keeps 1 in its low 32 bits, while the text "x" has no
             // number in it and leaves gender off.
             EXPECT_EQ(Described(r.GetFriendsList()),
                       (Texts{Set(kBlankFriend, {{"age", "25"}, {"online", "true"}}), kBlankFriend,
                              Set(kBlankFriend, {{"online", "true"}, {"gender", "true"}}),
                              Set(kBlankFriend, {{"age", "1"}})}));
         })},
        {"groups with two friends and with none; data is not read", ShapeOf("CFMGroupListResponse"),
         "{\"state\":true,\"data\":[{\"group_id\":\"d\"}],\"groups\":[{\"group_id\":\"g1\",\"group_name\":\"n1\","
         "\"total\":5,\"friends\":[" +
             kFriend +
             ",{\"user_id\":\"u2\"}]},{\"group_id\":\"g2\",\"group_name\":\"n2\",\"total\":\"0\"},"
             "{\"group_id\":\"g3\",\"friends\":{\"user_id\":\"u3\"}}]}",
         Expect<CFMGroupListResponse>([](CFMGroupListResponse& r) {
             // The first group's total is 5 although it has two friends, because it comes from the
             // reply's key and not from the length of the list. The second group's "0" equals the
             // blank value and so is not listed. The third group's friends are an object instead
             // of an array, which gives no friends but keeps the group.
             const Texts expected = {
                 Set(kBlankFriendGroup, {{"group_id", "g1"}, {"group_name", "n1"}, {"total", "5"}, {"friends", "2"}}) +
                     Nested("friends.0.", GroupedFriend()) +
                     Nested("friends.1.", Set(kBlankFriend, {{"user_id", "u2"}})),
                 Set(kBlankFriendGroup, {{"group_id", "g2"}, {"group_name", "n2"}}),
                 Set(kBlankFriendGroup, {{"group_id", "g3"}}),
             };
             // The list is taken into a variable so that it can be changed below; emptying the
             // first group's friends must not show in the next call, which also proves that the
             // nested list is copied.
             std::vector<CFriendGroupModel> copy = r.GetGroupList();
             EXPECT_EQ(Described(copy), expected);
             copy[0].friends.clear();
             EXPECT_EQ(Described(r.GetGroupList()), expected) << "the getter hands out copies";
         })},
        {"groups carried under data only", ShapeOf("CFMGroupListResponse"),
         "{\"state\":true,\"data\":[{\"group_id\":\"g1\",\"friends\":[" + kFriend + "]}]}",
         Expect<CFMGroupListResponse>([](CFMGroupListResponse& r) { EXPECT_TRUE(r.GetGroupList().empty()); })},
        {"profile keys", ShapeOf("CFMFriendInfoResponse"),
         "{\"state\":true,\"user_id\":\"root\",\"data\":" + kFriend + "}",
         Expect<CFMFriendInfoResponse>([](CFMFriendInfoResponse& r) {
             CFriendModel copy = r.GetFriendInfo();
             // The reply has "user_id" twice, "root" beside data and "u" inside it. Expecting "u"
             // shows that the profile comes from data.
             EXPECT_EQ(Describe(copy), ProfileFriend());
             copy.user_id = "changed";
             // Read a second time after the copy was changed, to show that the response still
             // holds "u".
             EXPECT_EQ(Describe(r.GetFriendInfo()), ProfileFriend());
         })},
        {"profile whose data is a list", ShapeOf("CFMFriendInfoResponse"), DataReply(kFriend),
         Expect<CFMFriendInfoResponse>(
             [](CFMFriendInfoResponse& r) { EXPECT_EQ(Describe(r.GetFriendInfo()), kBlankFriend); })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(MessagingResponses, Chat)
{
    const std::vector<FixtureRow> rows = {
        {"chat session", ShapeOf("CChatSignInResponse"),
         "{\"state\":true,\"session_id\":\"s1\",\"server\":\"srv.test\",\"data\":{\"session_id\":\"inner\"}}",
         Expect<CChatSignInResponse>([](CChatSignInResponse& r) {
             // The reply also has a "session_id" of "inner" under data; getting "s1" shows that
             // the root is what counts.
             EXPECT_EQ(r.GetSessionID(), "s1");
             EXPECT_EQ(r.GetServer(), "srv.test");
         })},
        // Only texts count: a number reads as missing, true and false as
        // their names.
        {"chat session of other kinds", ShapeOf("CChatSignInResponse"),
         "{\"state\":true,\"session_id\":123,\"server\":true}", Expect<CChatSignInResponse>([](CChatSignInResponse& r) {
             EXPECT_EQ(r.GetSessionID(), "");
             EXPECT_EQ(r.GetServer(), "true");
         })},
        {"chat session of lists, objects and null", ShapeOf("CChatSignInResponse"),
         "{\"state\":true,\"session_id\":[\"s\"],\"server\":{\"a\":\"b\"}}",
         Expect<CChatSignInResponse>([](CChatSignInResponse& r) {
             // The list ["s"] is not unwrapped to its one text, and an object gives no text
             // either, so both getters return empty strings.
             EXPECT_EQ(r.GetSessionID(), "");
             EXPECT_EQ(r.GetServer(), "");
         })},
        {"history in reply order, handed out as copies", ShapeOf("CChatListHistoryResponse"),
         DataReply(std::string(kHistoryItem) + ",{\"mid\":\"m2\",\"body\":7}"),
         Expect<CChatListHistoryResponse>([](CChatListHistoryResponse& r) {
             // Unlike the session keys above, a message body takes a number: 7 becomes "7". The
             // second item has two keys, and the fields it lacks stay blank instead of repeating
             // those of the first.
             const Texts expected = {History(), Set(kBlankHistoryMessage, {{"mid", "m2"}, {"body", "7"}})};
             std::vector<CHistoryMessageModel> first = r.GetHistoryMessage();
             EXPECT_EQ(Described(first), expected);
             // Changing the first copy must not reach the messages that the next call returns.
             first[0].mid = "changed";
             EXPECT_EQ(Described(r.GetHistoryMessage()), expected);
         })},
        {"unread messages", ShapeOf("CChatGetUnreadMsgListResponse"), DataReply(kHistoryItem),
         Expect<CChatGetUnreadMsgListResponse>([](CChatGetUnreadMsgListResponse& r) {
             // The sample is the one used for the history, so sharing History() holds unread
             // messages to the same reading of the same keys.
             EXPECT_EQ(Described(r.GetHistoryMessageList()), Texts{History()});
         })},
        {"recent contacts' messages", ShapeOf("CChatGetRecentContactsMessagesResponse"),
         DataReply(std::string(kContactsTopicItem) + ",{\"unread\":\"1\"}"),
         Expect<CChatGetRecentContactsMessagesResponse>([](CChatGetRecentContactsMessagesResponse& r) {
             // The second item carries nothing but an unread count, and it still gets an entry
             // with the message fields blank. Its "1" comes as text and must read the same as a
             // number would.
             EXPECT_EQ(Described(r.GetContactsTopicsList()), (Texts{Set(kBlankContactsTopic, {{"user_id", "cu"},
                                                                                              {"mid", "m9"},
                                                                                              {"from_id", "cf"},
                                                                                              {"to_id", "ct"},
                                                                                              {"body", "b"},
                                                                                              {"from_type", "2"},
                                                                                              {"send_time", "cs"},
                                                                                              {"read_time", "cr"},
                                                                                              {"friend_read", "true"},
                                                                                              {"unread", "3"}}),
                                                                    Set(kBlankContactsTopic, {{"unread", "1"}})}));
         })},
        {"picture addresses are not read", ShapeOf("CChatGetPictureURLResponse"),
         "{\"state\":true,\"data\":[{\"k\":{\"s\":\"a\"}}]}",
         Expect<CChatGetPictureURLResponse>([](CChatGetPictureURLResponse& r) {
             // Checked before the list so that an empty list cannot be put down to a rejected
             // reply: the reply is accepted and its data ignored.
             EXPECT_FALSE(r.isError());
             EXPECT_TRUE(r.GetContactsPicUrlList().empty());
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(MessagingResponses, RoundTable)
{
    // The three rows fix where the table's fields are read from, the root of the reply, and which
    // JSON kinds they take.
    const std::vector<FixtureRow> rows = {
        {"new round table from the root", ShapeOf("CChatGroupCreateResponse"),
         "{\"state\":true,\"tid\":\"88\",\"name\":\"abc\",\"data\":{\"tid\":\"inner\"}}",
         Expect<CChatGroupCreateResponse>([](CChatGroupCreateResponse& r) {
             // "88" from the root must win over "inner" under data; the next row shows that data
             // is not used as a fallback when the root has neither key.
             EXPECT_EQ(Describe(r.GetRoundTableModel()), Set(kBlankRoundTable, {{"tid", "88"}, {"name", "abc"}}));
         })},
        {"new round table under data", ShapeOf("CChatGroupCreateResponse"),
         "{\"state\":true,\"data\":{\"tid\":\"88\",\"name\":\"abc\"}}",
         Expect<CChatGroupCreateResponse>(
             [](CChatGroupCreateResponse& r) { EXPECT_EQ(Describe(r.GetRoundTableModel()), kBlankRoundTable); })},
        // Only texts count, as for the chat session: a number reads as
        // missing, true and false as their names.
        {"new round table of other kinds", ShapeOf("CChatGroupCreateResponse"),
         "{\"state\":true,\"tid\":88,\"name\":false}",
         Expect<CChatGroupCreateResponse>([](CChatGroupCreateResponse& r) {
             // The number 88 leaves the id blank while false gives the name "false", so one bad
             // field does not stop the other from being read.
             EXPECT_EQ(Describe(r.GetRoundTableModel()), Set(kBlankRoundTable, {{"name", "false"}}));
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

}  // namespace
