#pragma once

// Requests of the chat API on the message service. The session requests
// post to "/proapi/im.php" and the other posts to the root "/", each with
// its operation in the URL's own query; the GET lists and queries ask the
// root "/" with the operation as "ac". Every key is sent as the caller gave
// it, also when empty, except where a class says how it is made. The
// client keeps no chat session: each request sends what its caller passes.

#include <map>
#include <string>

#include "pro/ChatResponse.h"
#include "pro/HttpRequest.h"

namespace pro {

// Online states of the status request. The values are the client's own
// choice: they travel as their decimal text and none is negative.
enum CChatOnlineStatus {
    CHAT_STATUS_OFFLINE = 0,
    CHAT_STATUS_ONLINE = 1,
    CHAT_STATUS_AWAY = 2,
    CHAT_STATUS_BUSY = 3,
};

// Client channels, sent as "from" by the status request and as "c" by the
// receive request. The values are the client's own choice, non-negative,
// sent as their decimal text; the sign-in and sign-out requests take the
// channel as a plain int.
enum DeviceChannelType {
    DEVICE_CHANNEL_WEB = 0,
    DEVICE_CHANNEL_PC = 1,
    DEVICE_CHANNEL_MAC = 2,
    DEVICE_CHANNEL_MOBILE = 3,
};

// Signs in to the chat; the reply carries the chat session id and server.
class CChatSignInRequest : public CHttpRequestOf<CChatSignInResponse> {
public:
    explicit CChatSignInRequest(int from);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    int m_nFrom;
};

// Signs out of chat session `s`; answered by a plain CHttpResponse.
class CChatSignOutRequest : public CHttpRequestOf<CHttpResponse> {
public:
    CChatSignOutRequest(const std::string& s, int from);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strS;
    int m_nFrom;
};

// Sets the online state; answered by a plain CHttpResponse.
class CChatSetStatusRequest : public CHttpRequestOf<CHttpResponse> {
public:
    CChatSetStatusRequest(CChatOnlineStatus status, DeviceChannelType from);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    CChatOnlineStatus m_status;
    DeviceChannelType m_from;
};

// Sends message `m` (its members become one JSON object) to round table or
// contact `tid`, a decimal number that goes out in base 36. The session id
// `s` travels in the URL's query only, percent-encoded; "sign" and "stime"
// are the caller's, the client computes neither.
class CChatSendMessageRequest : public CHttpRequestOf<CChatSendMessageResponse> {
public:
    CChatSendMessageRequest(const std::string& s, std::string fn, std::string tid, std::string tn, std::string tt,
                            std::map<std::string, std::string> m, std::string sign, std::string stime);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strFn;
    std::string m_strTid;
    std::string m_strTn;
    std::string m_strTt;
    std::map<std::string, std::string> m_message;
    std::string m_strSign;
    std::string m_strStime;
    std::string m_strS;
};

// Asks for new messages of chat session `s` ("/chat/r", no "ac").
class CChatReceiveMessageRequest : public CHttpRequestOf<CChatReceiveMessageResponse> {
public:
    CChatReceiveMessageRequest(DeviceChannelType c, const std::string& VER, const std::string& s);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    DeviceChannelType m_channel;
    std::string m_strVer;
    std::string m_strS;
};

// The history with one contact, one page.
class CChatListHistoryRequest : public CHttpRequestOf<CChatListHistoryResponse> {
public:
    CChatListHistoryRequest(const std::string& type, const std::string& to_id, const std::string& start,
                            const std::string& limit);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strToId;
    std::string m_strStart;
    std::string m_strLimit;
};

// Deletes history with one contact: message `mid`, or all as `clean` says.
class CChatDelHistoryRequest : public CHttpRequestOf<CChatDelHistoryResponse> {
public:
    CChatDelHistoryRequest(const std::string& type, const std::string& to_id, const std::string& mid,
                           const std::string& clean);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strToId;
    std::string m_strMid;
    std::string m_strClean;
};

// Asks for the addresses of pictures.
class CChatGetPictureURLRequest : public CHttpRequestOf<CChatGetPictureURLResponse> {
public:
    explicit CChatGetPictureURLRequest(const std::string& rs);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strRs;
};

// Marks messages of one contact read.
class CChatSetUserMessageReadRequest : public CHttpRequestOf<CChatSetUserMessageReadResponse> {
public:
    CChatSetUserMessageReadRequest(const std::string& type, const std::string& to_id, const std::string& s,
                                   const std::string& mid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strToId;
    std::string m_strS;
    std::string m_strMid;
};

// Asks whether a friend is online (the reply is read for its verdict only).
class CChatGetOnlineUsersRequest : public CHttpRequestOf<CChatGetOnlineUsersResponse> {
public:
    explicit CChatGetOnlineUsersRequest(const std::string& friend_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strFriendId;
};

// The recent contacts (the reply is read for its verdict only).
class CChatGetRecentContactsRequest : public CHttpRequestOf<CChatGetRecentContactsResponse> {
public:
    explicit CChatGetRecentContactsRequest(const std::string& offset);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strOffset;
};

// The latest message of each recent contact.
class CChatGetRecentContactsMessagesRequest : public CHttpRequestOf<CChatGetRecentContactsMessagesResponse> {
public:
    CChatGetRecentContactsMessagesRequest(const std::string& offset, const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strOffset;
    std::string m_strGid;
};

// Removes a recent contact.
class CChatDelRecentContactsRequest : public CHttpRequestOf<CChatDelRecentContactsResponse> {
public:
    explicit CChatDelRecentContactsRequest(const std::string& to_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strToId;
};

// The number of unread messages (the reply is read for its verdict only).
class CChatGetUnreadMsgCountRequest : public CHttpRequestOf<CChatGetUnreadMsgCountResponse> {
public:
    CChatGetUnreadMsgCountRequest(const std::string& type, const std::string& inbox_from,
                                  const std::string& inbox_subject, const std::string& qiye, const std::string& gid);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strInboxFrom;
    std::string m_strInboxSubject;
    std::string m_strQiye;
    std::string m_strGid;
};

// The unread messages of one contact.
class CChatGetUnreadMsgListRequest : public CHttpRequestOf<CChatGetUnreadMsgListResponse> {
public:
    CChatGetUnreadMsgListRequest(const std::string& type, const std::string& to_id);

    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

private:
    std::string m_strType;
    std::string m_strToId;
};
}  // namespace pro
