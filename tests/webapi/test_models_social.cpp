// The circle, friend and message records: construction values, and copies
// that own their nested lists.

#include <gtest/gtest.h>

#include <string>

#include "ModelText.h"
#include "SocialModelText.h"

namespace {

using namespace webapitest;

TEST(SocialModels, ConstructionValues)
{
    EXPECT_EQ(Describe(pro::CGroupModel()), kBlankGroup);
    EXPECT_EQ(Describe(pro::CGroupMemberModel()), kBlankGroupMember);
    EXPECT_EQ(Describe(pro::CGroupNoticeModel()), kBlankGroupNotice);
    EXPECT_EQ(Describe(pro::CGroupManagerModel()), kBlankGroupManager);
    EXPECT_EQ(Describe(pro::CTopicModel()), kBlankTopic);
    EXPECT_EQ(Describe(pro::CTopicRepliesModel()), kBlankTopicReply);
    EXPECT_EQ(Describe(pro::CTopicCommentsModel()), kBlankTopicComment);
    EXPECT_EQ(Describe(pro::CFriendModel()), kBlankFriend);
    EXPECT_EQ(Describe(pro::CFriendGroupModel()), kBlankFriendGroup);
    EXPECT_EQ(Describe(pro::CHistoryMessageModel()), kBlankHistoryMessage);
    EXPECT_EQ(Describe(pro::CContactsTopicsModel()), kBlankContactsTopic);
    EXPECT_EQ(Describe(pro::CRoundTableModel()), kBlankRoundTable);
    // The two picture records are checked field by field, without a blank text to compare with.
    EXPECT_TRUE(pro::CContactsPicUrlModel().pics.empty());
    const pro::CPicUrlModel pic;
    EXPECT_TRUE(pic.url_s.empty() && pic.url_m.empty() && pic.url_l.empty());
}

// A copied reply owns its comments and a copied friend group its friends:
// changing the copy leaves the original as it was.
TEST(SocialModels, CopiesOwnTheirNestedLists)
{
    pro::CTopicRepliesModel reply;
    reply.id = "r1";
    reply.comments.resize(2);
    reply.comments[0].content = std::string(100, 'c');
    // The text is taken before any copy exists, so each later comparison is with the untouched
    // original.
    const std::string original = Describe(reply);

    pro::CTopicRepliesModel copy(reply);
    EXPECT_EQ(Describe(copy), original);
    // Both a changed list length and a changed element are tried. With a shared list either one
    // would alter the description of the original.
    copy.comments.push_back(pro::CTopicCommentsModel());
    copy.comments[0].content = "changed";
    EXPECT_EQ(Describe(reply), original);

    pro::CTopicRepliesModel assigned;
    assigned = reply;
    // Assignment is a separate path from copy construction, so it gets its own check.
    assigned.comments.clear();
    EXPECT_EQ(Describe(reply), original);

    pro::CFriendGroupModel group;
    group.group_id = "g";
    group.total = 5;
    group.friends.resize(1);
    group.friends[0].user_id = "u";
    const std::string groupText = Describe(group);
    pro::CFriendGroupModel groupCopy = group;
    groupCopy.friends[0].user_id = "other";
    groupCopy.friends.push_back(pro::CFriendModel());
    EXPECT_EQ(Describe(group), groupText);
    // The description gives a nested list as its length, followed by each element under a prefix
    // such as "friends.0.". total is a plain field and does not follow the list: it stays 5 with
    // one friend. This also proves that the description shows nested changes at all, without which
    // the comparison above would mean little.
    EXPECT_EQ(Describe(group), Set(kBlankFriendGroup, {{"group_id", "g"}, {"total", "5"}, {"friends", "1"}}) +
                                   Nested("friends.0.", Set(kBlankFriend, {{"user_id", "u"}})));
}

}  // namespace
