/*
 * Turns chat replies into response objects. The CHttpResponse base takes the body first; a
 * constructor that reads more then stops on isError() and otherwise copies values out of m_root.
 * Lists go through webapi::ReadRecords, driven by the field tables below, while the sign-in texts
 * are read one by one.
 */
#include "pro/ChatResponse.h"

#include <json/json.h>

#include <cstddef>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;

namespace {

using H = CHistoryMessageModel;

// Each row pairs a JSON key with the model member that receives it. Both the history list and the
// unread list use this table, so a changed row affects both.
const Field<H> kHistoryFields[] = {
    {"mid", &H::mid},
    {"from_id", &H::from_id},
    {"to_id", &H::to_id},
    {"body", &H::body},
    {"from_type", &H::from_type},
    {"send_time", &H::send_time},
    {"read_time", &H::read_time},
    {"friend_read", &H::friend_read},
};

using T = CContactsTopicsModel;

// Holds the eight keys of kHistoryFields plus "user_id" and "unread". The models are separate
// types, so a key added to one table does not reach the other.
const Field<T> kContactsTopicFields[] = {
    {"user_id", &T::user_id},
    {"mid", &T::mid},
    {"from_id", &T::from_id},
    {"to_id", &T::to_id},
    {"body", &T::body},
    {"from_type", &T::from_type},
    {"send_time", &T::send_time},
    {"read_time", &T::read_time},
    {"friend_read", &T::friend_read},
    {"unread", &T::unread},
};

}  // namespace

CChatSignInResponse::CChatSignInResponse(std::string& body) : CHttpResponse(body)
{
    // After an error both texts stay empty, so check the verdict before passing the session id on
    // to other requests.
    if (isError()) return;
    m_strSessionId = webapi::StrictText(webapi::Member(m_root, "session_id"));
    m_strServer = webapi::StrictText(webapi::Member(m_root, "server"));
}

CChatSignInResponse::~CChatSignInResponse() {}

CChatListHistoryResponse::CChatListHistoryResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // On an error the list is empty too, so an empty list alone does not tell a failed call from a
    // contact without history.
    webapi::ReadRecords(m_root, "data", kHistoryFields, m_list);
}

CChatListHistoryResponse::~CChatListHistoryResponse() {}

CChatGetUnreadMsgListResponse::CChatGetUnreadMsgListResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    webapi::ReadRecords(m_root, "data", kHistoryFields, m_list);
}

CChatGetUnreadMsgListResponse::~CChatGetUnreadMsgListResponse() {}

CChatGetRecentContactsMessagesResponse::CChatGetRecentContactsMessagesResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    // Needs the contacts table, since the member pointers of kHistoryFields belong to another
    // model type.
    webapi::ReadRecords(m_root, "data", kContactsTopicFields, m_list);
}

CChatGetRecentContactsMessagesResponse::~CChatGetRecentContactsMessagesResponse() {}

// Nothing fills m_list, so an empty result from GetContactsPicUrlList() does not mean that the
// service found no pictures.
CChatGetPictureURLResponse::CChatGetPictureURLResponse(std::string& body) : CHttpResponse(body) {}
CChatGetPictureURLResponse::~CChatGetPictureURLResponse() {}

CChatSendMessageResponse::CChatSendMessageResponse(std::string& body) : CHttpResponse(body) {}
CChatSendMessageResponse::~CChatSendMessageResponse() {}

CChatReceiveMessageResponse::CChatReceiveMessageResponse(std::string& body) : CHttpResponse(body) {}
CChatReceiveMessageResponse::~CChatReceiveMessageResponse() {}

CChatDelHistoryResponse::CChatDelHistoryResponse(std::string& body) : CHttpResponse(body) {}
CChatDelHistoryResponse::~CChatDelHistoryResponse() {}

CChatSetUserMessageReadResponse::CChatSetUserMessageReadResponse(std::string& body) : CHttpResponse(body) {}
CChatSetUserMessageReadResponse::~CChatSetUserMessageReadResponse() {}

CChatGetOnlineUsersResponse::CChatGetOnlineUsersResponse(std::string& body) : CHttpResponse(body) {}
CChatGetOnlineUsersResponse::~CChatGetOnlineUsersResponse() {}

CChatGetRecentContactsResponse::CChatGetRecentContactsResponse(std::string& body) : CHttpResponse(body) {}
CChatGetRecentContactsResponse::~CChatGetRecentContactsResponse() {}

CChatDelRecentContactsResponse::CChatDelRecentContactsResponse(std::string& body) : CHttpResponse(body) {}
CChatDelRecentContactsResponse::~CChatDelRecentContactsResponse() {}

CChatGetUnreadMsgCountResponse::CChatGetUnreadMsgCountResponse(std::string& body) : CHttpResponse(body) {}
CChatGetUnreadMsgCountResponse::~CChatGetUnreadMsgCountResponse() {}

}  // namespace pro
