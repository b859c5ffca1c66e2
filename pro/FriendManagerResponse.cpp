/*
 * Reads friend manager replies into models. The base constructor takes the body first, so the
 * verdict and m_root are ready when a derived constructor body runs; that body returns early on an
 * error and otherwise copies fields by the tables below. A table row pairs a JSON key with a
 * pointer to the member that receives it, so reading one more key takes one more row. On an error
 * the lists stay empty and the profile stays as CFriendModel constructs it.
 */
#include "pro/FriendManagerResponse.h"

#include <json/json.h>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;
using webapi::FlagRule;

namespace {

using F = CFriendModel;

// A friend of the flat list.
const Field<F> kFlatFields[] = {
    {"group_id", &F::group_id},
    {"user_id", &F::user_id},
    {"remark", &F::remark},
    {"user_name", &F::user_name},
    {"online", &F::online, FlagRule::NonZero},
    {"email", &F::email},
    {"mobile", &F::mobile},
    {"introduce", &F::introduce},
    {"last_login", &F::last_login},
    {"face_s", &F::face_s},
    {"face_m", &F::face_m},
    {"face_l", &F::face_l},
    {"gender", &F::gender, FlagRule::NonZero},
    {"age", &F::age},
    {"location", &F::location},
    {"group_name", &F::group_name},
    {"sign", &F::sign},
};

// A friend of a group: the flat keys without "last_login".
const Field<F> kGroupedFields[] = {
    {"group_id", &F::group_id},
    {"user_id", &F::user_id},
    {"remark", &F::remark},
    {"user_name", &F::user_name},
    {"online", &F::online, FlagRule::NonZero},
    {"email", &F::email},
    {"mobile", &F::mobile},
    {"face_s", &F::face_s},
    {"face_m", &F::face_m},
    {"face_l", &F::face_l},
    {"gender", &F::gender, FlagRule::NonZero},
    {"age", &F::age},
    {"location", &F::location},
    {"group_name", &F::group_name},
    {"introduce", &F::introduce},
    {"sign", &F::sign},
};

// This table fills the same model as the two list tables but from other keys: the picture comes as
// "user_face", not as the face_* sizes. A member without a row here is not touched by the profile
// read.
const Field<F> kProfileFields[] = {
    {"user_id", &F::user_id},
    {"user_name", &F::user_name},
    {"remark", &F::remark},
    {"gender", &F::gender, FlagRule::NonZero},
    {"mobile", &F::mobile},
    {"email", &F::email},
    {"hometown", &F::hometown},
    {"address", &F::address},
    {"introduce", &F::introduce},
    {"user_face", &F::user_face},
    {"blood_type", &F::blood_type},
    {"animal", &F::animal},
    {"star", &F::star},
    {"location_link", &F::location_link},
    {"location_links", &F::location_links},
    {"location_birth", &F::location_birth},
    {"birthday", &F::birthday},
    {"sign", &F::sign},
    {"stime", &F::stime},
};

using G = CFriendGroupModel;

// "total" is the number the reply states, not a count of the friends read. The nested "friends"
// array has no row because it needs a table of its own.
const Field<G> kGroupFields[] = {
    {"group_id", &G::group_id},
    {"group_name", &G::group_name},
    {"total", &G::total},
};

}  // namespace

CFMFriendsListResponse::CFMFriendsListResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kFlatFields, m_list);
}

CFMFriendsListResponse::~CFMFriendsListResponse() {}

CFMGroupListResponse::CFMGroupListResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Two levels are read: the callback fills a group's own fields, then its "friends" array into
    // that same group. Two groups with three friends and none give two entries, the second with an
    // empty friends vector.
    webapi::ReadList(webapi::Member(m_root, "groups"), m_list, [](const Json::Value& item, CFriendGroupModel& group) {
        webapi::ReadFields(item, kGroupFields, group);
        webapi::ReadRecords(item, "friends", kGroupedFields, group.friends);
    });
}

CFMGroupListResponse::~CFMGroupListResponse() {}

CFMFriendInfoResponse::CFMFriendInfoResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Here "data" is a single object, not an array as in the flat list, hence ReadFields and not
    // ReadRecords.
    webapi::ReadFields(webapi::Member(m_root, "data"), kProfileFields, m_info);
}

CFMFriendInfoResponse::~CFMFriendInfoResponse() {}

CFMAddFriendResponse::CFMAddFriendResponse(std::string& body) : CHttpResponse(body) {}
CFMAddFriendResponse::~CFMAddFriendResponse() {}

CFMRemoveFriendResponse::CFMRemoveFriendResponse(std::string& body) : CHttpResponse(body) {}
CFMRemoveFriendResponse::~CFMRemoveFriendResponse() {}

CFMSearchUsersResponse::CFMSearchUsersResponse(std::string& body) : CHttpResponse(body) {}
CFMSearchUsersResponse::~CFMSearchUsersResponse() {}

CFMUpdateRemarkResponse::CFMUpdateRemarkResponse(std::string& body) : CHttpResponse(body) {}
CFMUpdateRemarkResponse::~CFMUpdateRemarkResponse() {}

CFMEditGroupResponse::CFMEditGroupResponse(std::string& body) : CHttpResponse(body) {}
CFMEditGroupResponse::~CFMEditGroupResponse() {}

// The body is left to the base, as in the other status-only classes. Should one of them start to
// read m_root, it needs the isError() test first, like the lists above.
CFMDeleteGroupResponse::CFMDeleteGroupResponse(std::string& body) : CHttpResponse(body) {}
CFMDeleteGroupResponse::~CFMDeleteGroupResponse() {}

}  // namespace pro
