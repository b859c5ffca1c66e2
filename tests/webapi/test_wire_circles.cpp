// What each request of the circles family puts on the wire, and which
// response class it builds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebApiHarness.h"
#include "pro/GroupRequest.h"

namespace {

using namespace webapitest;

// A std::string, so that the GET rows can append their query to it with +; the POST rows expect
// this address bare, with every parameter in the form body.
const std::string kCircles = kCirclesApiBase;

// Builds the table that EveryRequest walks, a row per case: a name, a factory for the request, the
// expected URL, the expected body for a POST, and a check on the response class. The expected
// texts are compared as whole strings, so the order of the keys counts as well as their values.
// Keys stand in byte order whatever the order of the constructor's arguments: "ac" comes before
// "api_version" because c sorts before p. No row has a source or user_id key, so the table holds
// only while nobody is signed in.
std::vector<WireRow> CirclesRows()
{
    using namespace pro;
    // Empty arguments are not all treated alike, and the rows pin down which is which. An empty
    // type, category_id or query_condition drops its key, while an empty gid or reason stays as
    // "gid=" or "reason=". Only a truly empty string is dropped: a category of one space is sent
    // as "category_id=+". Numbers go out unchecked, so start -1, page size 0 and both ends of int
    // appear as they were given. Paging values passed as strings are not parsed either: "0x" stays
    // "0x" and " 20" becomes "+20".
    return {
        Get(
            "circle list", [] { return new CGroupListRequest(); }, kCircles + "?api_version=2.0&method=loadCircles",
            ResponseIs<CGroupListResponse>()),
        Post(
            "circle information", [] { return new CGroupInfoRequest("g1", "t2"); }, kCircles,
            "api_version=2.0&gid=g1&method=get_group_info&type=t2&ver=2", ResponseIs<CGroupInfoResponse>()),
        Post(
            "circle information without type", [] { return new CGroupInfoRequest("g1", ""); }, kCircles,
            "api_version=2.0&gid=g1&method=get_group_info&ver=2", ResponseIs<CGroupInfoResponse>()),
        Post(
            "circle information of type 1", [] { return new CGroupInfoRequest("", "1"); }, kCircles,
            "api_version=2.0&gid=&method=get_group_info&type=1&ver=2", ResponseIs<CGroupInfoResponse>()),
        Post(
            "circle search", [] { return new CGroupSearchRequest("读书 会", 40, 20); }, kCircles,
            "api_version=2.0&method=searchCircles&page_size=20&q_key=%E8%AF%BB%E4%B9%A6+%E4%BC%9A&start=40",
            ResponseIs<CGroupSearchResponse>()),
        Post(
            "join", [] { return new CGroupJoinRequest("g1", "r2"); }, kCircles,
            "api_version=2.0&gid=g1&method=joinCircle&reason=r2", ResponseIs<CGroupJoinResponse>()),
        Post(
            "join without a reason", [] { return new CGroupJoinRequest("g1", ""); }, kCircles,
            "api_version=2.0&gid=g1&method=joinCircle&reason=", ResponseIs<CGroupJoinResponse>()),
        Post(
            "own topics", [] { return new CGroupMyTopicListRequest("fav", 10, 5); }, kCircles,
            "ac=fav&api_version=2.0&method=my_topics&page_size=5&start=10", ResponseIs<CGroupMyTopicListResponse>()),
        Post(
            "topics of a circle", [] { return new CGroupTopicListRequest("g1", "c2", "q3", 30, 15); }, kCircles,
            "api_version=2.0&category_id=c2&gid=g1&method=loadSubjects&page_size=15&query_condition=q3&start=30",
            ResponseIs<CGroupTopicListResponse>()),
        Post(
            "topics without category and query, start -1",
            [] { return new CGroupTopicListRequest("g1", "", "", -1, 0); }, kCircles,
            "api_version=2.0&gid=g1&method=loadSubjects&page_size=0&start=-1", ResponseIs<CGroupTopicListResponse>()),
        Post(
            "topics with a blank category, paging at the ends of int",
            [] { return new CGroupTopicListRequest("", " ", "", 2147483647, -2147483647 - 1); }, kCircles,
            "api_version=2.0&category_id=+&gid=&method=loadSubjects&page_size=-2147483648&start=2147483647",
            ResponseIs<CGroupTopicListResponse>()),
        Post(
            "topic content", [] { return new CGroupTopicContentRequest("g1", "t2"); }, kCircles,
            "api_version=2.0&gid=g1&method=subjectContent&tid=t2", ResponseIs<CGroupTopicContentResponse>()),
        Post(
            "new topic", [] { return new CGroupAddTopicRequest("g1", "ti", "a&b=c", "c4"); }, kCircles,
            "api_version=2.0&categoryId=c4&content=a%26b%3Dc&gid=g1&method=addSubject&title=ti",
            ResponseIs<CGroupAddTopicResponse>()),
        Get(
            "reply to a topic", [] { return new CGroupReplySubjectRequest("g1", "t2", "回复 a&b", "s4", "f5"); },
            kCircles +
                "?api_version=2.0&content=%E5%9B%9E%E5%A4%8D+a%26b&from=f5&gid=g1&method=replySubject&sha1=s4&tid=t2",
            ResponseIs<CGroupReplySubjectResponse>()),
        Post(
            "topic categories", [] { return new CGroupTopicCategoriesRequest("g1"); }, kCircles,
            "api_version=2.0&gid=g1&method=getCategories", ResponseIs<CGroupTopicCategoriesResponse>()),
        Post(
            "loadGroups", [] { return new CGroupFriendGroupsRequest("g1"); }, kCircles,
            "api_version=2.0&gid=g1&method=loadGroups", ResponseIs<CGroupFriendGroupsResponse>()),
        Post(
            "favourite", [] { return new CGroupCancelFavTopicRequest("del", "f2"); }, kCircles,
            "api_version=2.0&fid=f2&method=fav&op=del", ResponseIs<CGroupCancelFavTopicResponse>()),
        Post(
            "replies", [] { return new CGroupLoadRepliesRequest("g1", "t2", "0x", " 20"); }, kCircles,
            "api_version=2.0&gid=g1&method=loadReplies&page_size=+20&start=0x&tid=t2",
            ResponseIs<CGroupLoadRepliesResponse>()),
        Post(
            "attachment files", [] { return new CGroupLoadFilesRequest("a1", "t2", "g3", "u4"); }, kCircles,
            "api_version=2.0&attachment_id=a1&author_uid=u4&gid=g3&method=loadFiles&tid=t2",
            ResponseIs<CGroupLoadFilesResponse>()),
        Post(
            "save attachments", [] { return new CGroupSaveAttachmentRequest("a1", "c2", "g3", "f4", "p5,p6"); },
            kCircles, "aid=a1&api_version=2.0&cid=c2&file_id=f4&gid=g3&method=loadFiles&pickcodes=p5%2Cp6",
            ResponseIs<CGroupSaveAttachmentResponse>()),
        Post(
            "comment", [] { return new CGroupReplyCommentRequest("g1", "t2", "p3", "c4"); }, kCircles,
            "api_version=2.0&content=c4&gid=g1&method=addComment&pid=p3&tid=t2",
            ResponseIs<CGroupReplyCommentResponse>()),
        Post(
            "edit group", [] { return new CGroupEditOrAddGroupRequest("i1", "n2"); }, kCircles,
            "api_version=2.0&group_id=i1&group_name=n2&method=editGroup", ResponseIs<CGroupEditOrAddGroupResponse>()),
        Post(
            "members", [] { return new CGroupMembersRequest("g1", "i2", "q3"); }, kCircles,
            "api_version=2.0&gid=g1&group_id=i2&method=loadMembers&query_condition=q3",
            ResponseIs<CGroupMembersResponse>()),
        Post(
            "management menu", [] { return new CGroupGetGroupManagerRequest("g1"); }, kCircles,
            "api_version=2.0&gid=g1&method=check_show_menu", ResponseIs<CGroupGetGroupManagerResponse>()),
        Post(
            "delete topics", [] { return new CGroupDeleteTopicRequest("g1", "1,2", "u3", "s4", "m5", "d6", "d7"); },
            kCircles,
            "api_version=2.0&del_file=d7&del_user=d6&gid=g1&is_send=s4&mark=m5&method=del&tids=1%2C2&user_ids=u3",
            ResponseIs<CGroupDeleteTopicResponse>()),
        Post(
            "manage topics",
            [] {
                // With eleven string arguments a swapped pair would still compile, so most values
                // carry their position: a3 is the third and arrives as ac, c6 the sixth as cid,
                // k11 the last as category. The two flags have different values for the same
                // reason, the seventh argument giving is_top=1 and the eighth is_digest=0. The #
                // of the colour must be sent as %23. The lowest value of int in the topics row is
                // spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
                return new CGroupUpdateTopicManagerRequest("g1", "t2", "a3", "s4", "#ff0000", "c6", "1", "0", "l9",
                                                           "h10", "k11");
            },
            kCircles,
            "ac=a3&api_version=2.0&category=k11&cid=c6&color=%23ff0000&gid=g1&high=h10&is_digest=0&is_locked=l9&is_top="
            "1&method=topic_manage&style=s4&tids=t2",
            ResponseIs<CGroupUpdateTopicManagerResponse>()),
        Post(
            "member card", [] { return new CGroupMemberInfoRequest("u1", "g2"); }, kCircles,
            "api_version=2.0&gid=g2&method=memberInfo&uid=u1", ResponseIs<CGroupMemberInfoResponse>()),
        Post(
            "unread notices", [] { return new CGroupUnreadGroupNoticeNumberRequest(); }, kCircles,
            "api_version=2.0&method=unreadNotice", ResponseIs<CGroupUnreadGroupNoticeNumberResponse>()),
        Post(
            "notices", [] { return new CGroupAllNoticeListRequest("s1", "t2"); }, kCircles,
            "api_version=2.0&method=noticeList&start=s1&type=t2", ResponseIs<CGroupAllNoticeListResponse>()),
        Post(
            "answer a notice", [] { return new CGroupNoticeActionRequest("q1", "r2", "c3"); }, kCircles,
            "api_version=2.0&cate_id=c3&method=noticeDeal&result=r2&uqd=q1", ResponseIs<CGroupNoticeActionResponse>()),
        Get(
            "dynamics", [] { return new CGroupDynamicTopicRequest("200", "100"); },
            kCircles + "?api_version=2.0&max_time=200&method=get_dynamics&min_time=100",
            ResponseIs<CGroupDynamicTopicResponse>()),
        Get(
            "new dynamics", [] { return new CGroupDynamicTopicUnreadRequest("201", "101"); },
            kCircles + "?api_version=2.0&max_time=201&method=get_dynamics_count&min_time=101",
            ResponseIs<CGroupDynamicTopicUnreadResponse>()),
        Post(
            "dynamics query", [] { return new CGroupDynamicTopicQueryRequest("q1", "s2"); }, kCircles,
            "api_version=2.0&method=get_user_topics&q=q1&start=s2", ResponseIs<CGroupDynamicTopicQueryResponse>()),
        Post(
            "dynamics circles", [] { return new CGroupDynamicTopicSetRequest("add", "1,2,3"); }, kCircles,
            "api_version=2.0&gids=1%2C2%2C3&method=set_gps&op=add", ResponseIs<CGroupDynamicTopicSetResponse>()),
        Get(
            "dynamics replies", [] { return new CGroupDynamicTopicRepliesRequest("202", "102"); },
            kCircles + "?api_version=2.0&max_time=202&method=get_dynamics_reply&min_time=102",
            ResponseIs<CGroupDynamicTopicRepliesResponse>()),
        Post(
            "update member card",
            [] { return new CGroupUpdateGroupMemberRequest("u1", "g2", "a3", "m4", "h5", "d6", "c7", "p8", "o9"); },
            kCircles,
            "alias_name=a3&api_version=2.0&gid=g2&method=update_card&mobile=m4&q_addr=d6&q_corp=c7&q_depart=p8&q_"
            "hometown=h5&q_office=o9&uid=u1",
            ResponseIs<CGroupUpdateGroupMemberResponse>()),
        Post(
            "invite friends", [] { return new CGroupInviteFriendRequest("g1", "f2,f3"); }, kCircles,
            "api_version=2.0&fids=f2%2Cf3&gid=g1&method=invite_friend", ResponseIs<CGroupInviteFriendResponse>()),

    };
}

// Adds nothing to the harness fixture; GoogleTest takes the suite name from the fixture class, so
// this one groups the circles tests under their own name.
class CirclesWire : public WebApiTest {};

// Runs without a SignIn call, since the expected texts of the table have no session keys.
TEST_F(CirclesWire, EveryRequest)
{
    // The loop keeps the returned vector alive until it ends, so the references to its rows stay
    // valid. A new request class is covered by adding a row to the table.
    for (const WireRow& row : CirclesRows()) ExpectWire(row);
}

// The session's keys join in byte order of the keys, GET and POST alike.
TEST_F(CirclesWire, SignedIn)
{
    using namespace pro;
    // The first argument is what arrives as source and the second what arrives as user_id. With
    // the first one empty, the next two checks expect user_id=1001 and no source key at all.
    SignIn("", "1001");
    // user_id lands last, after start, because u sorts after s. The empty category is still
    // dropped when signed in, and start 0 is still sent.
    ExpectWire(Post(
        "topics of a circle", [] { return new CGroupTopicListRequest("7", "", "abc", 0, 20); }, kCircles,
        "api_version=2.0&gid=7&method=loadSubjects&page_size=20&query_condition=abc&start=0&user_id=1001",
        ResponseIs<CGroupTopicListResponse>()));
    // A GET has no body, so here the session key must show up in the query of the URL.
    ExpectWire(Get(
        "circle list", [] { return new CGroupListRequest(); },
        kCircles + "?api_version=2.0&method=loadCircles&user_id=1001", ResponseIs<CGroupListResponse>()));
    // A second sign-in within the same test replaces the first: the next expected text has
    // user_id=42 and no trace of 1001.
    SignIn("r1", "42");
    // The session's user_id and the request's own user_ids are separate keys that must not be
    // mixed up. The shorter one sorts first, being a prefix of the other, and source falls between
    // method and tids. The four empty arguments keep their keys, unlike the empty category above.
    ExpectWire(Post(
        "delete topics of other users", [] { return new CGroupDeleteTopicRequest("g", "t", "7,8", "", "", "", ""); },
        kCircles,
        "api_version=2.0&del_file=&del_user=&gid=g&is_send=&mark=&method=del&source=r1&tids=t&user_id=42"
        "&user_ids=7%2C8",
        ResponseIs<CGroupDeleteTopicResponse>()));
}

// The two setters change what the next build sends; a type set empty
// again leaves the earlier "type" in the map, as every request keeps what
// an earlier build wrote.
TEST_F(CirclesWire, SettersTakeEffect)
{
    // One object is built from several times here, which the tables cannot show because their
    // factories make a new request on each call.
    pro::CGroupInfoRequest info("g1", "");
    EXPECT_EQ(info.GetType(), "");
    // This first build happens while the type is still empty, so no "type" entry gets into the
    // map.
    EXPECT_EQ(WireOf(info).body, "api_version=2.0&gid=g1&method=get_group_info&ver=2");
    info.SetType("1");
    EXPECT_EQ(info.GetType(), "1");
    // This build writes type=1 into the map, and the last check on this object depends on it;
    // without it that body would have no type key.
    EXPECT_EQ(WireOf(info).body, "api_version=2.0&gid=g1&method=get_group_info&type=1&ver=2");
    // Empties the member only. The next build skips an empty type instead of erasing the key, so
    // the entry written before survives.
    info.SetType("");
    EXPECT_EQ(WireOf(info).body, "api_version=2.0&gid=g1&method=get_group_info&type=1&ver=2");

    pro::CGroupMyTopicListRequest mine("all", 0, 20);
    EXPECT_EQ(mine.GetAction(), "all");
    // Called before the first build, so "all" never reaches the map and only "fav" can be sent.
    mine.SetAction("fav");
    EXPECT_EQ(mine.GetAction(), "fav");
    // Start 0 is sent as a value of its own and not treated as absent.
    EXPECT_EQ(WireOf(mine).body, "ac=fav&api_version=2.0&method=my_topics&page_size=20&start=0");
}

}  // namespace
