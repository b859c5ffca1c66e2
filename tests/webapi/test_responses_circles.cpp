// What the circles responses read from their replies. The items of
// SocialSamples.h carry the keys of every reply that fills a record, so
// each row shows which keys its reply takes and which it leaves. Each row
// is also sent with "state" false, which must leave every getter at its
// construction value.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "ModelText.h"
#include "ResponseShapes.h"
#include "SocialModelText.h"
#include "SocialSamples.h"
#include "WebApiHarness.h"
#include "pro/GroupResponse.h"

namespace {

using namespace webapitest;
using namespace pro;

// DataReply puts a whole JSON object into its list, while RootReply takes bare keys. The topic and
// member samples are sent both ways, so their key texts are wrapped by Item here and also passed
// to RootReply as they stand. The circle sample is already an object and needs no wrapping.
const std::string kGroup = kGroupItem;
const std::string kTopic = Item(kTopicKeys);
const std::string kMember = Item(kMemberKeys);

// What each field of a record reads from a sample item under the key of
// its own name, by field. A row names the fields its reply takes; a field
// it reads from another key it sets beside them.
using FieldValues = std::map<std::string, std::string>;

// Of kGroupItem; the 32-bit type keeps the low bits of 4294967299.
const FieldValues kGroupValues = {
    {"gid", "g1"}, {"name", "n1"}, {"avatar", "av"}, {"creator_id", "ci"}, {"creator_name", "cn"},
    {"create_time", "ct"}, {"auth_question", "aq"}, {"auth_answer", "aa"}, {"category", "cat"}, {"area", "ar"},
    {"cate_name", "can"}, {"cate_id", "cai"}, {"desc", "de"}, {"logo", "lo"}, {"icon", "ic"}, {"subgroup", "[s1][2]"},
    {"browse_count", "4294967297"}, {"reply_count", "12"}, {"members", "5000000000"}, {"limits", "7"},
    {"gp_type", "3"}, {"auth_type", "6"}, {"parent_id", "8"}, {"grade", "9"}, {"count", "10"}, {"is_member", "true"},
    {"unaudited", "true"}, {"joinable", "true"}};

// Of kTopicKeys; the 32-bit browse count keeps the low bits of 4294967297.
const FieldValues kTopicValues = {
    {"tid", "t1"}, {"gid", "g1"}, {"fid", "f1"}, {"creator_id", "ci"}, {"creator_name", "cn"}, {"user_face", "uf"},
    {"title", "ti"}, {"group_name", "gn"}, {"create_time", "ct"}, {"last_post_time", "lpt"}, {"replies", "7"},
    {"update_time", "ut"}, {"category_id", "cid"}, {"category", "cy"}, {"pic", "pc"}, {"content", "co"},
    {"content_url", "cu"}, {"attachment_id", "ai"}, {"author_uid", "au"}, {"author_username", "aun"},
    {"retweet_from", "rf"}, {"allow_cates", "ac"}, {"allow_uids", "al"}, {"anonymous", "an"}, {"file_id", "fi"},
    {"file_name", "fn"}, {"file_size", "123"}, {"pickcode", "pk"}, {"sha1", "sh"}, {"pics", "[p1][7]"},
    {"is_digest", "true"}, {"is_top", "true"}, {"is_top_cate", "true"}, {"is_locked", "true"},
    {"is_attachment", "true"}, {"is_activity", "true"}, {"is_retweet", "true"}, {"has_image", "true"},
    {"has_video", "true"}, {"status", "5"}, {"browse_count", "1"}, {"reply_count", "11"}, {"highlight", "12"},
    {"post_from", "13"}, {"supports", "14"}, {"total_reward", "15"}, {"fb_balance", "16"}, {"fy_balance", "17"},
    {"attachment_count", "18"}, {"attachment_size", "5000000000"}, {"order_no", "19"}};

// Of kMemberKeys.
const FieldValues kMemberValues = {
    {"gid", "mg"}, {"uid", "mu"}, {"user_name", "mn"}, {"ban_expire", "be"}, {"join_time", "jt"},
    {"last_post_time", "lp"}, {"last_login_time", "ll"}, {"last_update_time", "lu"}, {"privacy", "pr"},
    {"join_from", "jf"}, {"cate_id", "ci"}, {"alias_name", "al"}, {"mobile", "mo"}, {"q_weibo", "qw"},
    {"q_sex", "qs"}, {"q_birth", "qb"}, {"remark", "re"}, {"email", "em"}, {"q_website", "qws"}, {"q_hometown", "qh"},
    {"q_addr", "qa"}, {"q_corp", "qc"}, {"q_depart", "qd"}, {"q_office", "qo"}, {"q_hometown_code", "qhc"},
    {"manage_power", "mp"}, {"user_face", "uf"}, {"sign", "si"}, {"location", "lo"}, {"gender", "ge"},
    {"birth", "bi"}, {"animal", "an"}, {"zodiac", "zo"}, {"blood_type", "bt"}, {"face_m", "fm"}, {"face_l", "fl"},
    {"level_desc", "ld"}, {"cate_name", "cn"}, {"level", "3"}, {"topics", "4"}, {"replies", "5"}, {"digests", "6"},
    {"attachments", "7"}, {"is_banned", "true"}, {"is_vip", "true"}, {"is_member", "true"}, {"is_friend", "true"}};

// `blank` with each of `fields` set to its value in `values`; a field with
// no value there fails the test.
std::string Taking(const std::string& blank, const FieldValues& values, std::initializer_list<const char*> fields)
{
    // Starting from the blank text means a field that is not named keeps its construction value. A
    // row therefore also fails when the response fills a field that its reply should leave alone.
    std::string text = blank;
    // Each pass edits the text left by the pass before, so the changes add up.
    for (const char* field : fields) {
        const auto value = values.find(field);
        if (value == values.end()) {
            // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void.
            // The failure is recorded and the loop goes on, so one run names every field that
            // lacks a sample value.
            ADD_FAILURE() << "no sample value for " << field;
            continue;
        }
        text = Set(text, {{field, value->second}});
    }
    return text;
}

// The records each reply makes of kGroupItem: the fields it takes.
std::string GroupOfList()
{
    // Category, icon and creator_name are in the sample but not taken. The browse count of
    // 4294967297 and the 5000000000 members must come through whole, so both fields need more than
    // 32 bits, unlike gp_type, which is cut to 3.
    return Taking(kBlankGroup, kGroupValues,
                  {"gid", "name", "avatar", "creator_id", "create_time", "cate_name", "cate_id", "logo",
                   "browse_count", "reply_count", "members", "gp_type"});
}

// This is the only circle record that takes auth_question, auth_answer, desc, limits and
// auth_type. It leaves even the name blank, although the sample carries one.
std::string GroupOfInfo()
{
    return Taking(kBlankGroup, kGroupValues,
                  {"gid", "auth_question", "auth_answer", "desc", "members", "limits", "auth_type"});
}

// The three flags and area are taken by this reply alone. Icon is filled and logo stays blank, the
// reverse of the circle list.
std::string GroupOfSearch()
{
    return Taking(kBlankGroup, kGroupValues,
                  {"gid", "name", "avatar", "creator_id", "creator_name", "create_time", "category", "area",
                   "cate_name", "cate_id", "icon", "browse_count", "reply_count", "members", "gp_type", "is_member",
                   "unaudited", "joinable"});
}

// The count here is the entry's own value, 10 in the sample. The count at the root of the reply is
// checked through GetCount instead.
std::string GroupOfLoadGroups()
{
    return Taking(kBlankGroup, kGroupValues, {"cate_name", "cate_id", "subgroup", "parent_id", "grade", "count"});
}

// The records each reply makes of kTopicKeys: the fields it takes under
// their own keys, then those it reads from other keys.
std::string TopicOfMine()
{
    // From author_uid, author_username, subject, post_time, category, pri,
    // is_attachment, is_activity, views (the low bits of 4294967298) and
    // replies.
    return Set(Taking(kBlankTopic, kTopicValues,
                      {"tid", "gid", "fid", "user_face", "group_name", "pic", "content", "pics", "is_digest", "is_top",
                       "is_top_cate", "has_image", "has_video", "status"}),
               {{"creator_id", "au"}, {"creator_name", "aun"}, {"title", "su"}, {"create_time", "pt"},
                {"category_id", "cy"}, {"has_pri", "true"}, {"has_file", "true"}, {"activity", "4"},
                {"browse_count", "2"}, {"reply_count", "7"}});
}

// Here creator_id, title, create_time and reply_count come from the keys of those names, so
// reply_count is 11. The own topics reply reads its reply_count from replies and gets 7 out of the
// same sample.
std::string TopicOfList()
{
    return Taking(kBlankTopic, kTopicValues,
                  {"tid", "gid", "creator_id", "creator_name", "user_face", "title", "create_time", "update_time",
                   "category_id", "category", "content", "content_url", "is_top", "browse_count", "reply_count",
                   "highlight", "post_from"});
}

// The attachment size of 5000000000 does not fit in 32 bits and must arrive whole, while the
// browse count of the same record is cut to 1.
std::string TopicOfContent()
{
    return Taking(kBlankTopic, kTopicValues,
                  {"tid", "gid", "creator_id", "creator_name", "title", "create_time", "category", "content",
                   "content_url", "attachment_id", "browse_count", "reply_count", "supports", "total_reward",
                   "fb_balance", "fy_balance", "attachment_count", "attachment_size"});
}

// Only the five file fields are taken. Even tid and gid stay blank, although the sample carries
// both.
std::string TopicOfFiles()
{
    return Taking(kBlankTopic, kTopicValues, {"file_id", "file_name", "file_size", "pickcode", "sha1"});
}

// The author stays in author_uid and author_username, where the own topics reply moves the same
// two keys to creator_id and creator_name. The key user_face fills author_face, and the field
// user_face itself stays blank. No browse count is taken.
std::string TopicOfDynamics()
{
    // From subject, post_time and user_face.
    return Set(Taking(kBlankTopic, kTopicValues,
                      {"tid", "gid", "last_post_time", "replies", "update_time", "content", "author_uid",
                       "author_username", "retweet_from", "allow_cates", "allow_uids", "anonymous", "is_digest",
                       "is_top", "is_top_cate", "is_locked", "is_attachment", "is_activity", "is_retweet",
                       "has_image", "has_video", "post_from"}),
               {{"title", "su"}, {"create_time", "pt"}, {"author_face", "uf"}});
}

// The records the member replies make of kMemberKeys.
std::string MemberOfList()
{
    return Taking(kBlankGroupMember, kMemberValues,
                  {"gid", "uid", "user_name", "ban_expire", "join_time", "last_post_time", "last_login_time",
                   "last_update_time", "privacy", "join_from", "cate_id", "alias_name", "mobile", "q_weibo", "q_sex",
                   "q_birth", "remark", "email", "q_website", "q_hometown", "q_addr", "q_corp", "q_depart",
                   "q_office", "manage_power", "user_face", "sign", "level", "topics", "replies", "digests",
                   "attachments", "is_banned", "is_vip"});
}

// The sample holds both uid, with the value mu, and user_id, with the value mui. Expecting mui
// shows which of the two keys the card reads. The gid is left blank, and so are q_sex and q_birth,
// whose place gender and birth take here.
std::string MemberOfCard()
{
    // The id from user_id.
    return Set(Taking(kBlankGroupMember, kMemberValues,
                      {"user_name", "join_time", "last_post_time", "last_login_time", "cate_id", "alias_name",
                       "mobile", "q_weibo", "remark", "email", "q_website", "q_hometown", "q_addr", "q_corp",
                       "q_depart", "q_office", "q_hometown_code", "location", "gender", "birth", "animal", "zodiac",
                       "blood_type", "face_m", "face_l", "level_desc", "cate_name", "level", "is_member",
                       "is_friend"}),
               {{"uid", "mui"}});
}

// The record expected from kCommentItem, with every field text distinct so that two swapped keys
// would show up as a mismatch.
std::string Comment()
{
    return Set(kBlankTopicComment, {{"id", "k1"},
                                    {"creator_name", "kn"},
                                    {"creator_id", "kc"},
                                    {"user_face", "kf"},
                                    {"content", "kt"},
                                    {"create_time", "kct"}});
}

// Adds nothing to WebApiTest; it gives the tests below a suite name of their own.
class CirclesResponses : public WebApiTest {};

TEST_F(CirclesResponses, CircleRecords)
{
    // A row holds its title, the shape of the response, the reply text and a typed check. The
    // class is named in ShapeOf as text, in Expect as a type and again in the lambda, so change
    // all three together when copying a row. The second argument of DataReply adds keys to the
    // root and must end with a comma, because more keys follow it.
    const std::vector<FixtureRow> rows = {
        {"circle list column", ShapeOf("CGroupListResponse"), DataReply(kGroup + ",{}"),
         Expect<CGroupListResponse>([](CGroupListResponse& r) {
             // Two calls must give one address, so the getter has to return a reference to a
             // stored list. A getter that returned a copy would not compile here, since the
             // address of a temporary cannot be taken.
             EXPECT_EQ(&r.GetGroupList(), &r.GetGroupList()) << "the response's own list";
             // The empty object after the sample still has to add an entry, so the list holds two
             // records and the second is blank.
             EXPECT_EQ(Described(r.GetGroupList()), (Texts{GroupOfList(), kBlankGroup}));
         })},
        {"circle information column, from the object data", ShapeOf("CGroupInfoResponse"),
         "{\"state\":true,\"gid\":\"root\",\"data\":" + kGroup + "}",
         Expect<CGroupInfoResponse>([](CGroupInfoResponse& r) {
             EXPECT_EQ(&r.GetModel(), &r.GetModel());
             // The root carries a gid of its own, root, as a decoy. The record must show g1, the
             // value inside data.
             EXPECT_EQ(Describe(r.GetModel()), GroupOfInfo());
         })},
        {"circle information whose data is a list", ShapeOf("CGroupInfoResponse"), DataReply(kGroup),
         Expect<CGroupInfoResponse>([](CGroupInfoResponse& r) { EXPECT_EQ(Describe(r.GetModel()), kBlankGroup); })},
        {"search column, count from total", ShapeOf("CGroupSearchResponse"), DataReply(kGroup, "\"total\":\"33\",\"count\":9,"),
         Expect<CGroupSearchResponse>([](CGroupSearchResponse& r) {
             // The reply also holds a count of 9, which must be ignored, and total is a quoted
             // number that must still be read as 33.
             EXPECT_EQ(r.GetCount(), 33);
             EXPECT_EQ(Described(r.GetGroupList()), Texts{GroupOfSearch()});
         })},
        {"search flags follow the truth rule", ShapeOf("CGroupSearchResponse"),
         DataReply("{\"is_member\":\"0\",\"unaudited\":\"\",\"joinable\":0},"
              "{\"is_member\":[],\"unaudited\":{\"a\":1},\"joinable\":\"false\"}"),
         Expect<CGroupSearchResponse>([](CGroupSearchResponse& r) {
             // With no total in the reply the count stays 0, even though two circles are listed.
             EXPECT_EQ(r.GetCount(), 0);
             // By the truth rule a non-empty text is true whatever it says, so "0" and "false"
             // both count as true. The empty text, the number 0 and the empty list are false, and
             // an object with a key is true. That leaves is_member set in the first record, and
             // unaudited and joinable in the second.
             EXPECT_EQ(Described(r.GetGroupList()),
                       (Texts{Set(kBlankGroup, {{"is_member", "true"}}),
                              Set(kBlankGroup, {{"unaudited", "true"}, {"joinable", "true"}})}));
         })},
        {"loadGroups column, root count beside each entry's count", ShapeOf("CGroupFriendGroupsResponse"),
         DataReply(kGroup + ",{\"count\":\"5\",\"subgroup\":[]},{\"subgroup\":\"s1\"}", "\"count\":2,"),
         Expect<CGroupFriendGroupsResponse>([](CGroupFriendGroupsResponse& r) {
             // The root count is 2 while the list has three entries, so the count is clearly read
             // from the reply and not taken from the list's length.
             EXPECT_EQ(r.GetCount(), 2);
             EXPECT_EQ(&r.GetFriendGroups(), &r.GetFriendGroups());
             // The quoted count "5" is read as a number. An empty subgroup list adds nothing, and
             // a subgroup that is a plain text instead of a list is ignored, which leaves the
             // third record blank.
             EXPECT_EQ(Described(r.GetFriendGroups()),
                       (Texts{GroupOfLoadGroups(), Set(kBlankGroup, {{"count", "5"}}), kBlankGroup}));
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(CirclesResponses, TopicRecords)
{
    const std::vector<FixtureRow> rows = {
        {"own topics column", ShapeOf("CGroupMyTopicListResponse"), DataReply(kTopic, "\"count\":\"12\","),
         Expect<CGroupMyTopicListResponse>([](CGroupMyTopicListResponse& r) {
             // The count is the quoted 12 from the root, although only one topic is listed.
             EXPECT_EQ(r.GetCount(), 12);
             EXPECT_EQ(&r.GetTopicList(), &r.GetTopicList());
             EXPECT_EQ(Described(r.GetTopicList()), Texts{TopicOfMine()});
         })},
        {"own topics: pictures and the is_top rule", ShapeOf("CGroupMyTopicListResponse"),
         DataReply("{\"pics\":[\"a\",\"b\",\"c\"],\"is_top\":\"1\"},{\"pics\":[7,8],\"is_top\":\"0\"},"
              "{\"is_top\":\"abc\"},{\"pics\":\"x\"}"),
         Expect<CGroupMyTopicListResponse>([](CGroupMyTopicListResponse& r) {
             // Picture lists may hold texts or numbers, and both are described as text, so 7 and 8
             // give [7][8]. A pics value that is not a list gives none. For is_top "1" is true
             // while "0" and "abc" are false, so this flag does not follow the truth rule of the
             // circle search flags, where "0" is true.
             EXPECT_EQ(Described(r.GetTopicList()),
                       (Texts{Set(kBlankTopic, {{"pics", "[a][b][c]"}, {"is_top", "true"}}),
                              Set(kBlankTopic, {{"pics", "[7][8]"}}), kBlankTopic, kBlankTopic}));
         })},
        {"topic list column", ShapeOf("CGroupTopicListResponse"),
         DataReply(kTopic + ",{\"has_file\":\"1\",\"has_pic\":2,\"has_pri\":true,\"is_top\":\"0\"}", "\"count\":1,"),
         Expect<CGroupTopicListResponse>([](CGroupTopicListResponse& r) {
             EXPECT_EQ(r.GetCount(), 1);
             // This reply fills has_image from has_pic. That is why TopicOfList does not name
             // has_image, while the second item, with has_pic 2, sets it. The flags accept "1", 2
             // and true alike, and is_top "0" stays false.
             EXPECT_EQ(Described(r.GetTopicList()),
                       (Texts{TopicOfList(),
                              Set(kBlankTopic, {{"has_pri", "true"}, {"has_file", "true"}, {"has_image", "true"}})}));
         })},
        {"topic list: a count and no topics", ShapeOf("CGroupTopicListResponse"), DataReply("", "\"count\":\"12\","),
         Expect<CGroupTopicListResponse>([](CGroupTopicListResponse& r) {
             // The count has to be read even when the list is empty, so it must not depend on
             // there being an entry.
             EXPECT_EQ(r.GetCount(), 12);
             EXPECT_TRUE(r.GetTopicList().empty());
         })},
        {"topic content from the root", ShapeOf("CGroupTopicContentResponse"), RootReply(kTopicKeys),
         Expect<CGroupTopicContentResponse>([](CGroupTopicContentResponse& r) {
             EXPECT_EQ(&r.GetModel(), &r.GetModel());
             // The sample keys stand directly at the root here. The next row sends the same keys
             // inside data and expects a blank record, which pins down that this response does not
             // look there.
             EXPECT_EQ(Describe(r.GetModel()), TopicOfContent());
         })},
        {"topic content nested under data", ShapeOf("CGroupTopicContentResponse"),
         "{\"state\":true,\"data\":" + kTopic + "}",
         Expect<CGroupTopicContentResponse>(
             [](CGroupTopicContentResponse& r) { EXPECT_EQ(Describe(r.GetModel()), kBlankTopic); })},
        {"categories column", ShapeOf("CGroupTopicCategoriesResponse"), DataReply(kTopic),
         Expect<CGroupTopicCategoriesResponse>([](CGroupTopicCategoriesResponse& r) {
             EXPECT_EQ(&r.GetTopicCategories(), &r.GetTopicCategories());
             // The values cc and cna differ from the cid and cy that the sample holds under
             // category_id and category, so both fields are read from other keys. Only gid and
             // order_no come from keys of their own name.
             EXPECT_EQ(Described(r.GetTopicCategories()),
                       Texts{Set(kBlankTopic,
                                 {{"gid", "g1"}, {"category_id", "cc"}, {"category", "cna"}, {"order_no", "19"}})});
         })},
        {"attachment files column, handed out as copies", ShapeOf("CGroupLoadFilesResponse"), DataReply(kTopic),
         Expect<CGroupLoadFilesResponse>([](CGroupLoadFilesResponse& r) {
             // The record is compared before and after the local vector is edited and emptied, and
             // the response must give the same file both times.
             EXPECT_EQ(Described(r.GetFileList()), Texts{TopicOfFiles()});
             std::vector<CTopicModel> copy = r.GetFileList();
             copy[0].file_id = "changed";
             copy.clear();
             EXPECT_EQ(Described(r.GetFileList()), Texts{TopicOfFiles()});
         })},
        {"dynamics column, handed out as copies", ShapeOf("CGroupDynamicTopicResponse"), DataReply(kTopic + ",{}"),
         Expect<CGroupDynamicTopicResponse>([](CGroupDynamicTopicResponse& r) {
             std::vector<CTopicModel> copy = r.GetDynamicTopicList();
             // The second, empty item must still give a record, so later code can count on one
             // topic for each object in the list.
             EXPECT_EQ(Described(copy), (Texts{TopicOfDynamics(), kBlankTopic}));
             copy[0].author_uid = "changed";
             EXPECT_EQ(Described(r.GetDynamicTopicList()), (Texts{TopicOfDynamics(), kBlankTopic}));
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(CirclesResponses, RepliesWithComments)
{
    // The leading std::string makes each + a string join even if kCommentItem is a plain character
    // array. Both rows below share this list, so they differ in where the replies stand and not in
    // the comments they carry.
    const std::string twoComments = std::string("[") + kCommentItem + ",{\"id\":\"k2\"}]";
    const std::vector<FixtureRow> rows = {
        {"replies with two and with no comments", ShapeOf("CGroupLoadRepliesResponse"),
         "{\"state\":true,\"count\":\"7\",\"data\":[{\"id\":\"d\"}],\"replies\":[{\"id\":\"r1\",\"tid\":\"t\","
         "\"gid\":\"g\",\"creator_name\":\"n\",\"creator_id\":\"c\",\"user_face\":\"f\",\"create_time\":\"ct\","
         "\"content\":\"x\",\"fb_balance\":16,\"fy_balance\":\"17\",\"comments\":" +
             twoComments + "},{\"id\":\"r2\",\"comments\":[]},{\"id\":\"r3\",\"comments\":{\"id\":\"k\"}}]}",
         Expect<CGroupLoadRepliesResponse>([](CGroupLoadRepliesResponse& r) {
             // The count of 7 comes from the root, while the reply lists three entries.
             EXPECT_EQ(r.GetCount(), 7);
             EXPECT_EQ(&r.GetRepliesList(), &r.GetRepliesList());
             // The comments field shows only how many there are, here 2. The comments themselves
             // follow as nested texts with the prefixes comments.0. and comments.1., which must be
             // joined in list order to match the description. The balances are sent as 16 and "17"
             // to cover both number forms.
             const std::string first = Set(kBlankTopicReply, {{"id", "r1"},
                                                              {"tid", "t"},
                                                              {"gid", "g"},
                                                              {"creator_name", "n"},
                                                              {"creator_id", "c"},
                                                              {"user_face", "f"},
                                                              {"create_time", "ct"},
                                                              {"content", "x"},
                                                              {"fb_balance", "16"},
                                                              {"fy_balance", "17"},
                                                              {"comments", "2"}}) +
                                       Nested("comments.0.", Comment()) +
                                       Nested("comments.1.", Set(kBlankTopicComment, {{"id", "k2"}}));
             // The item d under data must not appear, since the entries come from the replies key.
             // An empty comments list and a comments value that is a single object both leave a
             // reply with no comments and do not drop the reply itself.
             EXPECT_EQ(Described(r.GetRepliesList()),
                       (Texts{first, Set(kBlankTopicReply, {{"id", "r2"}}), Set(kBlankTopicReply, {{"id", "r3"}})}));
         })},
        {"replies carried under data", ShapeOf("CGroupLoadRepliesResponse"),
         "{\"state\":true,\"count\":1,\"data\":[{\"id\":\"r1\",\"comments\":" + twoComments + "}]}",
         Expect<CGroupLoadRepliesResponse>([](CGroupLoadRepliesResponse& r) {
             // The count is still read when the replies stand under data, but the list stays
             // empty, because that key is not a fallback for replies.
             EXPECT_EQ(r.GetCount(), 1);
             EXPECT_TRUE(r.GetRepliesList().empty());
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(CirclesResponses, MemberNoticeAndMenuRecords)
{
    const std::vector<FixtureRow> rows = {
        {"member list column, handed out as copies", ShapeOf("CGroupMembersResponse"), DataReply(kMember),
         Expect<CGroupMembersResponse>([](CGroupMembersResponse& r) {
             // Built once and compared twice, before and after the copy is changed, so both checks
             // use the same expected text.
             const std::string member = MemberOfList();
             std::vector<CGroupMemberModel> copy = r.GetGroupMemberList();
             EXPECT_EQ(Described(copy), Texts{member});
             copy[0].uid = "changed";
             EXPECT_EQ(Described(r.GetGroupMemberList()), Texts{member});
         })},
        {"member card from the root, the id under user_id", ShapeOf("CGroupMemberInfoResponse"), RootReply(kMemberKeys),
         Expect<CGroupMemberInfoResponse>([](CGroupMemberInfoResponse& r) {
             // The keys stand at the root of this reply. The next row wraps them in data and
             // expects a blank member.
             EXPECT_EQ(Describe(r.GetModel()), MemberOfCard());
         })},
        {"member card nested under data", ShapeOf("CGroupMemberInfoResponse"), "{\"state\":true,\"data\":" + kMember + "}",
         Expect<CGroupMemberInfoResponse>(
             [](CGroupMemberInfoResponse& r) { EXPECT_EQ(Describe(r.GetModel()), kBlankGroupMember); })},
        {"management menu from the root", ShapeOf("CGroupGetGroupManagerResponse"), RootReply(kManagerKeys),
         Expect<CGroupGetGroupManagerResponse>([](CGroupGetGroupManagerResponse& r) {
             // The keys of kManagerKeys are sent at the root, without a data object around them.
             // Of these fields is_owner is the only flag, and all is described as 1, not as true.
             EXPECT_EQ(Describe(r.GetModel()), Set(kBlankGroupManager, {{"message", "me"},
                                                                        {"basic", "ba"},
                                                                        {"category", "ca"},
                                                                        {"recycle", "rc"},
                                                                        {"topics", "to"},
                                                                        {"members", "mb"},
                                                                        {"links", "li"},
                                                                        {"myaccess", "my"},
                                                                        {"files", "fi"},
                                                                        {"sms", "sm"},
                                                                        {"files_recycle", "fr"},
                                                                        {"task", "ta"},
                                                                        {"all", "1"},
                                                                        {"profile", "pf"},
                                                                        {"is_owner", "true"}}));
         })},
        {"notices, count cut to 32 bits", ShapeOf("CGroupAllNoticeListResponse"),
         DataReply(std::string(kNoticeItem) + ",{}", "\"count\":4294967301,"),
         Expect<CGroupAllNoticeListResponse>([](CGroupAllNoticeListResponse& r) {
             // The 32-bit count keeps the low bits: 4294967301 less 4294967296 is 5.
             EXPECT_EQ(r.GetCount(), 5);
             EXPECT_EQ(&r.GetAllNoticeList(), &r.GetAllNoticeList());
             // The empty object after the sample notice has to give a blank second record, as in
             // the circle list.
             EXPECT_EQ(Described(r.GetAllNoticeList()), (Texts{Set(kBlankGroupNotice, {{"nid", "n1"},
                                                                                       {"uid", "u1"},
                                                                                       {"gid", "g1"},
                                                                                       {"uqd", "q1"},
                                                                                       {"category", "c1"},
                                                                                       {"subject", "s1"},
                                                                                       {"type", "2"}}),
                                                               kBlankGroupNotice}));
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

}  // namespace
