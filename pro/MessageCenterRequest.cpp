/*
 * Turns the arguments of each message-center call into a description of one HTTP request. A
 * constructor stores its strings in members; buildParameters later hands the url, method and
 * params references to a webapi::ParamWriter, whose chain first picks GET or POST with the address
 * and then puts the keys. Nothing is validated here and no member changes during a build, so a
 * request object contributes the same values each time it is asked. Because most requests share
 * one address, the verb, the keys and the "method" value are what tell them apart.
 */
#include "pro/MessageCenterRequest.h"

#include <string>

#include "pro/WebApiSupport.h"

namespace pro {

// Both arguments are strings, so swapping them still compiles and would put the cate value under
// "method". The members are copies, so the caller's strings need not outlive the constructor.
CUnreadUserMessageNumberRequest::CUnreadUserMessageNumberRequest(const std::string& method, const std::string& cate)
    : m_strMethod(method), m_strCate(cate)
{
}

// Two different things are called method here: the HttpMethod reference is the HTTP verb to be
// filled in, while the "method" key carries m_strMethod, the operation name.
void CUnreadUserMessageNumberRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The slash is added here, so a base URL that already ended in one would give a double slash.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("cate", m_strCate);
}

CUnreadSystemMessageNumberRequest::CUnreadSystemMessageNumberRequest(const std::string& method, const std::string& cate)
    : m_strMethod(method), m_strCate(cate)
{
}

void CUnreadSystemMessageNumberRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Address, verb and keys equal those of CUnreadUserMessageNumberRequest. Only the values the
    // caller chose for method and cate can make this a different question to the service.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("cate", m_strCate);
}

CAllTopicListRequest::CAllTopicListRequest(const std::string& method, const std::string& start)
    : m_strMethod(method), m_strStart(start)
{
}

void CAllTopicListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The start value remains text throughout: "20" goes in as those two characters, and nothing
    // here checks that it is a number.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("start", m_strStart);
}

CUnreadTopicListRequest::CUnreadTopicListRequest(const std::string& method, const std::string& unread)
    : m_strMethod(method), m_strUnread(unread)
{
}

void CUnreadTopicListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Differs from CAllTopicListRequest in sending "unread" where that one sends "start", so this
    // request offers no starting position.
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("unread", m_strUnread);
}

// Four strings in a row give no type protection. The order is operation, topic, friend, message,
// the same order in which the keys are put below.
CTopicRequest::CTopicRequest(const std::string& method, const std::string& topic_id, const std::string& friend_id,
                             const std::string& msg_id)
    : m_strMethod(method), m_strTopicId(topic_id), m_strFriendId(friend_id), m_strMsgId(msg_id)
{
}

void CTopicRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Get(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("topic_id", m_strTopicId)
        .Put("friend_id", m_strFriendId)
        .Put("msg_id", m_strMsgId);
}

CDelNoticeRequest::CDelNoticeRequest(const std::string& method, const std::string& notice_id)
    : m_strMethod(method), m_strNoticeId(notice_id)
{
}

void CDelNoticeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // A POST with the same two keys as CSystemMessageContentRequest. The method value alone
    // separates deleting a notice from reading one, so the operation name must match the class
    // that is used.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("notice_id", m_strNoticeId);
}

CAttachmentListRequest::CAttachmentListRequest(const std::string& attachment_id, const std::string& type)
    : m_strAttachmentId(attachment_id), m_strType(type)
{
}

void CAttachmentListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // With no "method" key, this request is told from CSaveAttachmentRequest, which has the same
    // verb and address, only by the extra "type" key. Dropping that key would make the two
    // identical.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("attachment_id", m_strAttachmentId)
        .Put("type", m_strType);
}

CSaveAttachmentRequest::CSaveAttachmentRequest(const std::string& attachment_id) : m_strAttachmentId(attachment_id) {}

void CSaveAttachmentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The lone attachment_id key is the whole message; adding "type" here would give it the shape
    // of CAttachmentListRequest.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("attachment_id", m_strAttachmentId);
}

// Thirteen strings are matched by position alone. Exchanging neighbours such as aid and cid, or
// sign and stime, compiles and silently files each value under the other's key, so check call
// sites against this order.
CSendMessageRequest::CSendMessageRequest(const std::string& method, const std::string& to_user_id,
                                         const std::string& to_user_name, const std::string& mobile,
                                         const std::string& file_id, const std::string& aid, const std::string& cid,
                                         const std::string& body, const std::string& sign, const std::string& stime,
                                         const std::string& from, const std::string& pic_pickcode,
                                         const std::string& pic_sha1)
    : m_strMethod(method),
      m_strToUserId(to_user_id),
      m_strToUserName(to_user_name),
      m_strMobile(mobile),
      m_strFileId(file_id),
      m_strAid(aid),
      m_strCid(cid),
      m_strBody(body),
      m_strSign(sign),
      m_strStime(stime),
      m_strFrom(from),
      m_strPicPickcode(pic_pickcode),
      m_strPicSha1(pic_sha1)
{
}

void CSendMessageRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // There is no branch on the kind of message: a plain text still goes through the file_id and
    // picture keys, and to_user_id, to_user_name and mobile are all put without one being
    // preferred. A new field needs a constructor argument, a member and a Put.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("to_user_id", m_strToUserId)
        .Put("to_user_name", m_strToUserName)
        .Put("mobile", m_strMobile)
        .Put("file_id", m_strFileId)
        .Put("aid", m_strAid)
        .Put("cid", m_strCid)
        .Put("body", m_strBody)
        .Put("sign", m_strSign)
        .Put("stime", m_strStime)
        .Put("from", m_strFrom)
        .Put("pic_pickcode", m_strPicPickcode)
        .Put("pic_sha1", m_strPicSha1);
}

CSystemMessageListRequest::CSystemMessageListRequest(const std::string& method, const std::string& start,
                                                     const std::string& type, const std::string& set_read)
    : m_strMethod(method), m_strStart(start), m_strType(type), m_strSetRead(set_read)
{
}

void CSystemMessageListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Uses POST although it fetches a list, unlike the topic lists, and carries set_read next to
    // the starting position and type.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("start", m_strStart)
        .Put("type", m_strType)
        .Put("set_read", m_strSetRead);
}

CSystemMessageContentRequest::CSystemMessageContentRequest(const std::string& method, const std::string& notice_id)
    : m_strMethod(method), m_strNoticeId(notice_id)
{
}

void CSystemMessageContentRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Keys, verb and address match CDelNoticeRequest exactly, so passing that request's operation
    // name here would ask for the deletion instead.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("notice_id", m_strNoticeId);
}

CSystemMessageActionRequest::CSystemMessageActionRequest(const std::string& method, const std::string& notice_id,
                                                         const std::string& result)
    : m_strMethod(method), m_strNoticeId(notice_id), m_strResult(result)
{
}

void CSystemMessageActionRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // Extends the notice_id pair with "result", the answer itself; its permitted values are not
    // checked.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("notice_id", m_strNoticeId)
        .Put("result", m_strResult);
}

CFriendListRequest::CFriendListRequest(const std::string& match_key) : m_strMatchKey(match_key) {}

void CFriendListRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("match_key", m_strMatchKey);
}

CDelAllNoticeRequest::CDelAllNoticeRequest(const std::string& type, const std::string& clean)
    : m_strType(type), m_strClean(clean)
{
}

void CDelAllNoticeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The selector travels in the query string as "ac=del_notice", while type and clean go through
    // the parameter map. Moving it into the map would change the address to the bare root shared
    // by the others.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/?ac=del_notice")
        .Put("type", m_strType)
        .Put("clean", m_strClean);
}

CSettingMessageInfoRequest::CSettingMessageInfoRequest(const std::string& method) : m_strMethod(method) {}

void CSettingMessageInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    webapi::ParamWriter(url, method, params).Get(webapi::MessageServiceBaseUrl() + "/").Put("method", m_strMethod);
}

// Each setting is a required argument, so a caller that wants to change one must also supply the
// other six.
CUpdateSettingMessageInfoRequest::CUpdateSettingMessageInfoRequest(
    const std::string& method, const std::string& sys_message_flag, const std::string& send_both_flag,
    const std::string& start_hour, const std::string& stop_hour, const std::string& deny_qid,
    const std::string& deny_tid, const std::string& deny_uid)
    : m_strMethod(method),
      m_strSysMessageFlag(sys_message_flag),
      m_strSendBothFlag(send_both_flag),
      m_strStartHour(start_hour),
      m_strStopHour(stop_hour),
      m_strDenyQid(deny_qid),
      m_strDenyTid(deny_tid),
      m_strDenyUid(deny_uid)
{
}

void CUpdateSettingMessageInfoRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    // The hours are independent strings: start "22" and stop "7" are put just so, with no check
    // that start comes before stop and no handling of a span over midnight.
    webapi::ParamWriter(url, method, params)
        .Post(webapi::MessageServiceBaseUrl() + "/")
        .Put("method", m_strMethod)
        .Put("sys_message_flag", m_strSysMessageFlag)
        .Put("send_both_flag", m_strSendBothFlag)
        .Put("start_hour", m_strStartHour)
        .Put("stop_hour", m_strStopHour)
        .Put("deny_qid", m_strDenyQid)
        .Put("deny_tid", m_strDenyTid)
        .Put("deny_uid", m_strDenyUid);
}
}  // namespace pro
