/*
 * Declares a separate response type for each message-center request, which names it as the
 * template argument of CHttpRequestOf. The types behave alike and share the state held in
 * CHttpResponse; keeping them apart lets one reply gain its own fields without touching the
 * others.
 */
#pragma once

// Responses of the message center: all status-only. Whatever a reply carries
// beyond its status keys is not read.

#include <string>

#include "pro/HttpResponse.h"

namespace pro {

class CUnreadUserMessageNumberResponse : public CHttpResponse {
public:
    // The non-const reference means a named, modifiable string is needed: a temporary or a literal
    // will not bind. explicit also stops a string from turning into a response unnoticed.
    explicit CUnreadUserMessageNumberResponse(std::string& body);
    // Overrides the base's virtual destructor, so deleting through a CHttpResponse pointer
    // destroys the full object.
    ~CUnreadUserMessageNumberResponse() override;
};

// Offers no count accessor, although the request asks for a number; callers get the status alone.
class CUnreadSystemMessageNumberResponse : public CHttpResponse {
public:
    explicit CUnreadSystemMessageNumberResponse(std::string& body);
    ~CUnreadSystemMessageNumberResponse() override;
};

class CAllTopicListResponse : public CHttpResponse {
public:
    explicit CAllTopicListResponse(std::string& body);
    ~CAllTopicListResponse() override;
};

class CUnreadTopicListResponse : public CHttpResponse {
public:
    explicit CUnreadTopicListResponse(std::string& body);
    ~CUnreadTopicListResponse() override;
};

class CTopicResponse : public CHttpResponse {
public:
    explicit CTopicResponse(std::string& body);
    ~CTopicResponse() override;
};

class CDelNoticeResponse : public CHttpResponse {
public:
    explicit CDelNoticeResponse(std::string& body);
    ~CDelNoticeResponse() override;
};

// An empty attachment list and a filled one look the same through this type, since neither adds a
// member.
class CAttachmentListResponse : public CHttpResponse {
public:
    explicit CAttachmentListResponse(std::string& body);
    ~CAttachmentListResponse() override;
};

class CSaveAttachmentResponse : public CHttpResponse {
public:
    explicit CSaveAttachmentResponse(std::string& body);
    ~CSaveAttachmentResponse() override;
};

class CSendMessageResponse : public CHttpResponse {
public:
    explicit CSendMessageResponse(std::string& body);
    ~CSendMessageResponse() override;
};

class CSystemMessageListResponse : public CHttpResponse {
public:
    explicit CSystemMessageListResponse(std::string& body);
    ~CSystemMessageListResponse() override;
};

class CSystemMessageContentResponse : public CHttpResponse {
public:
    explicit CSystemMessageContentResponse(std::string& body);
    ~CSystemMessageContentResponse() override;
};

class CSystemMessageActionResponse : public CHttpResponse {
public:
    explicit CSystemMessageActionResponse(std::string& body);
    ~CSystemMessageActionResponse() override;
};

// Keeps the matching friends only inside the protected m_root, out of callers' reach.
class CFriendListResponse : public CHttpResponse {
public:
    explicit CFriendListResponse(std::string& body);
    ~CFriendListResponse() override;
};

class CDelAllNoticeResponse : public CHttpResponse {
public:
    explicit CDelAllNoticeResponse(std::string& body);
    ~CDelAllNoticeResponse() override;
};

// A successful status does not expose the settings; accessors would have to be added here to show
// them.
class CSettingMessageInfoResponse : public CHttpResponse {
public:
    explicit CSettingMessageInfoResponse(std::string& body);
    ~CSettingMessageInfoResponse() override;
};

class CUpdateSettingMessageInfoResponse : public CHttpResponse {
public:
    explicit CUpdateSettingMessageInfoResponse(std::string& body);
    ~CUpdateSettingMessageInfoResponse() override;
};

}  // namespace pro
