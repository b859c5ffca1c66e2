#pragma once

// Describe() and construction values for the circle, friend and message
// records, in the layout of ModelText.h (Set() works on them too).

#include <string>
#include <vector>

#include "pro/model/FriendModel.h"
#include "pro/model/GroupModel.h"
#include "pro/model/MessageModel.h"
#include "pro/model/TopicModel.h"

namespace webapitest {

std::string Describe(const pro::CGroupModel& record);
std::string Describe(const pro::CGroupMemberModel& record);
std::string Describe(const pro::CGroupNoticeModel& record);
std::string Describe(const pro::CGroupManagerModel& record);
std::string Describe(const pro::CTopicModel& record);
// The reply's fields, then "comments=N" and each comment's lines behind
// "comments.<i>." (see Nested).
std::string Describe(const pro::CTopicRepliesModel& record);
std::string Describe(const pro::CTopicCommentsModel& record);
std::string Describe(const pro::CFriendModel& record);
// The group's fields, then "friends=N" and each friend's lines behind
// "friends.<i>.".
std::string Describe(const pro::CFriendGroupModel& record);
std::string Describe(const pro::CHistoryMessageModel& record);
std::string Describe(const pro::CContactsTopicsModel& record);
std::string Describe(const pro::CRoundTableModel& record);

// Construction values in the layout of Describe. A list of texts is
// written as its elements, each in brackets ("pics=[7][8]"; empty: "pics=").
extern const char kBlankGroup[];
extern const char kBlankGroupMember[];
extern const char kBlankGroupNotice[];
extern const char kBlankGroupManager[];
extern const char kBlankTopic[];
extern const char kBlankTopicReply[];
extern const char kBlankTopicComment[];
extern const char kBlankFriend[];
extern const char kBlankFriendGroup[];
extern const char kBlankHistoryMessage[];
extern const char kBlankContactsTopic[];
extern const char kBlankRoundTable[];

// Every line of `text` behind `prefix`: the lines of a nested record.
std::string Nested(const std::string& prefix, const std::string& text);

using Texts = std::vector<std::string>;

// Describe of every record of a list.
template <class Record>
Texts Described(const std::vector<Record>& list)
{
    Texts out;
    for (const Record& record : list) out.push_back(Describe(record));
    return out;
}

}  // namespace webapitest
