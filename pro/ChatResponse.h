#pragma once

// Responses of the chat API. The lists and the sign-in texts are read only
// when the verdict is not an error; the getters hand out copies.

#include <string>
#include <vector>

#include "pro/HttpResponse.h"
#include "pro/model/MessageModel.h"

namespace pro {

// The chat session id and server, from root "session_id" and "server".
// Only a text counts (true and false give their names); a number, a list
// or an object reads as "".
class CChatSignInResponse : public CHttpResponse {
public:
    explicit CChatSignInResponse(std::string& body);
    ~CChatSignInResponse() override;

    std::string GetSessionID() { return m_strSessionId; }
    std::string GetServer() { return m_strServer; }

private:
    std::string m_strSessionId;
    std::string m_strServer;
};

// The history with one contact ("data"), in reply order.
class CChatListHistoryResponse : public CHttpResponse {
public:
    explicit CChatListHistoryResponse(std::string& body);
    ~CChatListHistoryResponse() override;

    std::vector<CHistoryMessageModel> GetHistoryMessage() { return m_list; }

private:
    std::vector<CHistoryMessageModel> m_list;
};

// The unread messages of one contact ("data"), in reply order.
class CChatGetUnreadMsgListResponse : public CHttpResponse {
public:
    explicit CChatGetUnreadMsgListResponse(std::string& body);
    ~CChatGetUnreadMsgListResponse() override;

    std::vector<CHistoryMessageModel> GetHistoryMessageList() { return m_list; }

private:
    std::vector<CHistoryMessageModel> m_list;
};

// The latest message of each recent contact ("data"), in reply order.
class CChatGetRecentContactsMessagesResponse : public CHttpResponse {
public:
    explicit CChatGetRecentContactsMessagesResponse(std::string& body);
    ~CChatGetRecentContactsMessagesResponse() override;

    std::vector<CContactsTopicsModel> GetContactsTopicsList() { return m_list; }

private:
    std::vector<CContactsTopicsModel> m_list;
};

// The picture addresses. The layout of this reply is not known, so it is
// read for its verdict only and the list stays empty.
class CChatGetPictureURLResponse : public CHttpResponse {
public:
    explicit CChatGetPictureURLResponse(std::string& body);
    ~CChatGetPictureURLResponse() override;

    std::vector<CContactsPicUrlModel> GetContactsPicUrlList() { return m_list; }

private:
    std::vector<CContactsPicUrlModel> m_list;
};

// Status-only responses: also the receive request, the online query, the
// recent contacts and the unread count report nothing beyond the verdict.

class CChatSendMessageResponse : public CHttpResponse {
public:
    explicit CChatSendMessageResponse(std::string& body);
    ~CChatSendMessageResponse() override;
};

class CChatReceiveMessageResponse : public CHttpResponse {
public:
    explicit CChatReceiveMessageResponse(std::string& body);
    ~CChatReceiveMessageResponse() override;
};

class CChatDelHistoryResponse : public CHttpResponse {
public:
    explicit CChatDelHistoryResponse(std::string& body);
    ~CChatDelHistoryResponse() override;
};

class CChatSetUserMessageReadResponse : public CHttpResponse {
public:
    explicit CChatSetUserMessageReadResponse(std::string& body);
    ~CChatSetUserMessageReadResponse() override;
};

class CChatGetOnlineUsersResponse : public CHttpResponse {
public:
    explicit CChatGetOnlineUsersResponse(std::string& body);
    ~CChatGetOnlineUsersResponse() override;
};

class CChatGetRecentContactsResponse : public CHttpResponse {
public:
    explicit CChatGetRecentContactsResponse(std::string& body);
    ~CChatGetRecentContactsResponse() override;
};

class CChatDelRecentContactsResponse : public CHttpResponse {
public:
    explicit CChatDelRecentContactsResponse(std::string& body);
    ~CChatDelRecentContactsResponse() override;
};

class CChatGetUnreadMsgCountResponse : public CHttpResponse {
public:
    explicit CChatGetUnreadMsgCountResponse(std::string& body);
    ~CChatGetUnreadMsgCountResponse() override;
};

}  // namespace pro
