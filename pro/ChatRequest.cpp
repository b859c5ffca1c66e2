/*
 * Builds the HTTP calls of the chat API. Each constructor stores the caller's values, and
 * buildParameters later reads them and fills the url, method and params it is given through one
 * chain on a webapi::ParamWriter. The chain first picks Post or Get together with the address,
 * then adds the parameters. No class here looks up the session id: the caller takes it from the
 * sign-in response and passes it as `s` to the requests that need it. Values are not checked for
 * range or emptiness before they go out.
 */
#include "pro/ChatRequest.h"

#include <string>
#include <utility>

#include "pro/WebApiSupport.h"
#include "pro/common/Utils.h"

namespace pro {

CChatSignInRequest::CChatSignInRequest(int from) : m_nFrom(from) {}

void CChatSignInRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The operation stands in the address, so "from" is the only parameter added. The path brings
    // its own leading slash, so a base address that ended in one would give two in a row.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/proapi/im.php?ac=signin")
        .PutNumber("from", m_nFrom);
}

CChatSignOutRequest::CChatSignOutRequest(const std::string& s, int from) : m_strS(s), m_nFrom(from) {}

void CChatSignOutRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The session id goes out as an ordinary parameter, not as part of the address, so it is not
    // passed through Utils::UrlEncode as in CChatSendMessageRequest.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/proapi/im.php?ac=signout")
        .Put("s", m_strS)
        .PutNumber("from", m_nFrom);
}

CChatSetStatusRequest::CChatSetStatusRequest(CChatOnlineStatus status, DeviceChannelType from)
    : m_status(status), m_from(from)
{
}

void CChatSetStatusRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Both enums go out as their numbers: CHAT_STATUS_AWAY with DEVICE_CHANNEL_PC gives status 2
    // and from 1. Renumbering an enumerator therefore changes what the service receives.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/proapi/im.php?ac=set_status")
        .PutNumber("status", static_cast<long long>(m_status))
        .PutNumber("from", static_cast<long long>(m_from));
}

// The arguments taken by value are moved into the fields, while `s` is a const reference and is
// copied. m_strS closes the list because the header declares it last, and C++ initialises members
// in declaration order whatever the list says. Seven of the eight arguments are texts, so two
// swapped at a call site still compile.
CChatSendMessageRequest::CChatSendMessageRequest(const std::string& s, std::string fn, std::string tid, std::string tn,
                                                 std::string tt, std::map<std::string, std::string> m, std::string sign,
                                                 std::string stime)
    : m_strFn(std::move(fn)),
      m_strTid(std::move(tid)),
      m_strTn(std::move(tn)),
      m_strTt(std::move(tt)),
      m_message(std::move(m)),
      m_strSign(std::move(sign)),
      m_strStime(std::move(stime)),
      m_strS(s)
{
}

// The caller must pass tid in decimal, since it is converted on each call: "36" goes out as "10"
// and "72" as "20". The whole message map becomes a single JSON text under the key "m". Because
// "s" is already in the address, a Put for it as well would send it twice.
void CChatSendMessageRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The session id is written into the URL by hand, so it is encoded
    // here: an "&", a blank or a line break in it must not add parameters
    // or break the request line. Letters and digits go out unchanged.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=send_m&VER=2&s=" + Utils::UrlEncode(m_strS))
        .Put("fn", m_strFn)
        .Put("tid", Utils::ChangeHex(m_strTid, 10, 36))
        .Put("tn", m_strTn)
        .Put("tt", m_strTt)
        .Put("m", Utils::GetJsonStringFromMap(m_message))
        .Put("sign", m_strSign)
        .Put("stime", m_strStime);
}

CChatReceiveMessageRequest::CChatReceiveMessageRequest(DeviceChannelType c, const std::string& VER,
                                                       const std::string& s)
    : m_channel(c), m_strVer(VER), m_strS(s)
{
}

void CChatReceiveMessageRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The protocol version is the caller's choice here, whereas the send request fixes VER=2 in
    // its address. The channel goes out as its enum number, so DEVICE_CHANNEL_MOBILE gives c=3.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/chat/r")
        .PutNumber("c", static_cast<long long>(m_channel))
        .Put("VER", m_strVer)
        .Put("s", m_strS);
}

CChatListHistoryRequest::CChatListHistoryRequest(const std::string& type, const std::string& to_id,
                                                 const std::string& start, const std::string& limit)
    : m_strType(type), m_strToId(to_id), m_strStart(start), m_strLimit(limit)
{
}

void CChatListHistoryRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // With Get the operation is a parameter like the others, so the address ends at the root. The
    // start and limit texts are passed on unparsed, and as the fields are set only in the
    // constructor, another page needs a new request object.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "list_history")
        .Put("type", m_strType)
        .Put("to_id", m_strToId)
        .Put("start", m_strStart)
        .Put("limit", m_strLimit);
}

CChatDelHistoryRequest::CChatDelHistoryRequest(const std::string& type, const std::string& to_id,
                                               const std::string& mid, const std::string& clean)
    : m_strType(type), m_strToId(to_id), m_strMid(mid), m_strClean(clean)
{
}

void CChatDelHistoryRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Both mid and clean are sent on each call, even when one is empty. Nothing here chooses
    // between them, so the pair the caller passes decides what is asked to be deleted.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=del_history")
        .Put("type", m_strType)
        .Put("to_id", m_strToId)
        .Put("mid", m_strMid)
        .Put("clean", m_strClean);
}

CChatGetPictureURLRequest::CChatGetPictureURLRequest(const std::string& rs) : m_strRs(rs) {}

void CChatGetPictureURLRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=get_pic_url")
        .Put("rs", m_strRs);
}

// All four arguments are texts, with the session id third and the message id last, so a swapped
// pair compiles without a warning.
CChatSetUserMessageReadRequest::CChatSetUserMessageReadRequest(const std::string& type, const std::string& to_id,
                                                               const std::string& s, const std::string& mid)
    : m_strType(type), m_strToId(to_id), m_strS(s), m_strMid(mid)
{
}

void CChatSetUserMessageReadRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=set_read")
        .Put("type", m_strType)
        .Put("to_id", m_strToId)
        .Put("s", m_strS)
        .Put("mid", m_strMid);
}

CChatGetOnlineUsersRequest::CChatGetOnlineUsersRequest(const std::string& friend_id) : m_strFriendId(friend_id) {}

void CChatGetOnlineUsersRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "get_online")
        .Put("friend_id", m_strFriendId);
}

CChatGetRecentContactsRequest::CChatGetRecentContactsRequest(const std::string& offset) : m_strOffset(offset) {}

void CChatGetRecentContactsRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // This name is a prefix of "get_last_contacts_topics", used by the next request. Only that
    // other one has a response class that fills a list.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "get_last_contacts")
        .Put("offset", m_strOffset);
}

CChatGetRecentContactsMessagesRequest::CChatGetRecentContactsMessagesRequest(const std::string& offset,
                                                                             const std::string& gid)
    : m_strOffset(offset), m_strGid(gid)
{
}

void CChatGetRecentContactsMessagesRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The response class reads the records with kContactsTopicFields, so the operation named here
    // and that table belong together. An empty gid is still sent as a key.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "get_last_contacts_topics")
        .Put("offset", m_strOffset)
        .Put("gid", m_strGid);
}

CChatDelRecentContactsRequest::CChatDelRecentContactsRequest(const std::string& to_id) : m_strToId(to_id) {}

void CChatDelRecentContactsRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Only the contact is named here; deleting its messages is a separate request,
    // CChatDelHistoryRequest.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=remove_last_contacts")
        .Put("to_id", m_strToId);
}

// Five texts in a row: keep the order type, inbox_from, inbox_subject, qiye, gid at call sites,
// because the compiler cannot notice a mix-up.
CChatGetUnreadMsgCountRequest::CChatGetUnreadMsgCountRequest(const std::string& type, const std::string& inbox_from,
                                                             const std::string& inbox_subject, const std::string& qiye,
                                                             const std::string& gid)
    : m_strType(type), m_strInboxFrom(inbox_from), m_strInboxSubject(inbox_subject), m_strQiye(qiye), m_strGid(gid)
{
}

void CChatGetUnreadMsgCountRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // "unread" asks for the count and "get_unread", below, for the messages. The header ties each
    // request to its own response class, so changing the operation here means changing that class
    // too.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "unread")
        .Put("type", m_strType)
        .Put("inbox_from", m_strInboxFrom)
        .Put("inbox_subject", m_strInboxSubject)
        .Put("qiye", m_strQiye)
        .Put("gid", m_strGid);
}

CChatGetUnreadMsgListRequest::CChatGetUnreadMsgListRequest(const std::string& type, const std::string& to_id)
    : m_strType(type), m_strToId(to_id)
{
}

void CChatGetUnreadMsgListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The reply is read with the same field table as the history list, though this request has no
    // start or limit to page with.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("ac", "get_unread")
        .Put("type", m_strType)
        .Put("to_id", m_strToId);
}
}  // namespace pro
