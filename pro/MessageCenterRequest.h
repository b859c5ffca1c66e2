#pragma once

// Requests of the message center. All but one go to the message service
// root "/" and name the operation by "method", the caller's first argument
// (three send no selector at all); the delete-all request names it in its
// URL. Every key is sent as the caller gave it, also when empty.

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/MessageCenterResponse.h"

namespace pro {

// The number of unread user messages.
class CUnreadUserMessageNumberRequest : public CHttpRequestOf<CUnreadUserMessageNumberResponse> {
public:
    CUnreadUserMessageNumberRequest(const std::string& method, const std::string& cate);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strCate;
};

// The number of unread system messages.
class CUnreadSystemMessageNumberRequest : public CHttpRequestOf<CUnreadSystemMessageNumberResponse> {
public:
    CUnreadSystemMessageNumberRequest(const std::string& method, const std::string& cate);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strCate;
};

// All message topics.
class CAllTopicListRequest : public CHttpRequestOf<CAllTopicListResponse> {
public:
    CAllTopicListRequest(const std::string& method, const std::string& start);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strStart;
};

// The unread message topics.
class CUnreadTopicListRequest : public CHttpRequestOf<CUnreadTopicListResponse> {
public:
    CUnreadTopicListRequest(const std::string& method, const std::string& unread);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strUnread;
};

// One message topic.
class CTopicRequest : public CHttpRequestOf<CTopicResponse> {
public:
    CTopicRequest(const std::string& method, const std::string& topic_id, const std::string& friend_id,
                  const std::string& msg_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strTopicId;
    std::string m_strFriendId;
    std::string m_strMsgId;
};

// Deletes one notice.
class CDelNoticeRequest : public CHttpRequestOf<CDelNoticeResponse> {
public:
    CDelNoticeRequest(const std::string& method, const std::string& notice_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strNoticeId;
};

// The attachments of a message; no selector.
class CAttachmentListRequest : public CHttpRequestOf<CAttachmentListResponse> {
public:
    CAttachmentListRequest(const std::string& attachment_id, const std::string& type);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAttachmentId;
    std::string m_strType;
};

// Saves an attachment of a message; no selector.
class CSaveAttachmentRequest : public CHttpRequestOf<CSaveAttachmentResponse> {
public:
    explicit CSaveAttachmentRequest(const std::string& attachment_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strAttachmentId;
};

// Sends a message to a user. `sign` and `stime` are the caller's; the client
// computes neither.
class CSendMessageRequest : public CHttpRequestOf<CSendMessageResponse> {
public:
    CSendMessageRequest(const std::string& method, const std::string& to_user_id, const std::string& to_user_name,
                        const std::string& mobile, const std::string& file_id, const std::string& aid,
                        const std::string& cid, const std::string& body, const std::string& sign,
                        const std::string& stime, const std::string& from, const std::string& pic_pickcode,
                        const std::string& pic_sha1);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strToUserId;
    std::string m_strToUserName;
    std::string m_strMobile;
    std::string m_strFileId;
    std::string m_strAid;
    std::string m_strCid;
    std::string m_strBody;
    std::string m_strSign;
    std::string m_strStime;
    std::string m_strFrom;
    std::string m_strPicPickcode;
    std::string m_strPicSha1;
};

// The system messages.
class CSystemMessageListRequest : public CHttpRequestOf<CSystemMessageListResponse> {
public:
    CSystemMessageListRequest(const std::string& method, const std::string& start, const std::string& type,
                              const std::string& set_read);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strStart;
    std::string m_strType;
    std::string m_strSetRead;
};

// One system message.
class CSystemMessageContentRequest : public CHttpRequestOf<CSystemMessageContentResponse> {
public:
    CSystemMessageContentRequest(const std::string& method, const std::string& notice_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strNoticeId;
};

// Answers a system message.
class CSystemMessageActionRequest : public CHttpRequestOf<CSystemMessageActionResponse> {
public:
    CSystemMessageActionRequest(const std::string& method, const std::string& notice_id, const std::string& result);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strNoticeId;
    std::string m_strResult;
};

// Friends matching a key; no selector. Not the friend manager's list.
class CFriendListRequest : public CHttpRequestOf<CFriendListResponse> {
public:
    explicit CFriendListRequest(const std::string& match_key);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMatchKey;
};

// Deletes all notices; the operation is named in the URL, not by "method".
class CDelAllNoticeRequest : public CHttpRequestOf<CDelAllNoticeResponse> {
public:
    CDelAllNoticeRequest(const std::string& type, const std::string& clean);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strClean;
};

// The message settings.
class CSettingMessageInfoRequest : public CHttpRequestOf<CSettingMessageInfoResponse> {
public:
    explicit CSettingMessageInfoRequest(const std::string& method);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
};

// Changes the message settings.
class CUpdateSettingMessageInfoRequest : public CHttpRequestOf<CUpdateSettingMessageInfoResponse> {
public:
    CUpdateSettingMessageInfoRequest(const std::string& method, const std::string& sys_message_flag,
                                     const std::string& send_both_flag, const std::string& start_hour,
                                     const std::string& stop_hour, const std::string& deny_qid,
                                     const std::string& deny_tid, const std::string& deny_uid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strMethod;
    std::string m_strSysMessageFlag;
    std::string m_strSendBothFlag;
    std::string m_strStartHour;
    std::string m_strStopHour;
    std::string m_strDenyQid;
    std::string m_strDenyTid;
    std::string m_strDenyUid;
};
}  // namespace pro
