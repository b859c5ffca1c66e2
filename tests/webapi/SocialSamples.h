#pragma once

// Reply items that carry every key any reply reads for a record, each with
// a value of its own, so that one item read by two replies shows which key
// each reply takes for which field. Where the replies read a flag from
// different keys, the keys hold different truths (so the wrong key shows).
// The *Keys texts are the members without braces, for replies that carry
// a record at their root.

#include <string>

namespace webapitest {

extern const char kGroupItem[];
extern const char kMemberKeys[];
extern const char kNoticeItem[];
extern const char kManagerKeys[];
extern const char kTopicKeys[];
extern const char kCommentItem[];
extern const char kFriendItem[];
extern const char kHistoryItem[];
extern const char kContactsTopicItem[];

// "{" + keys + "}"
std::string Item(const char* keys);
// "{\"state\":true," + keys + "}": a successful reply with the record at
// its root.
std::string RootReply(const char* keys);
// A successful reply with `items` as its "data" list, `more` (members with
// a trailing comma) before it.
std::string DataReply(const std::string& items, const std::string& more = "");

}  // namespace webapitest
