/*
 * Builds message-center responses by handing the reply body straight to CHttpResponse, which
 * parses it and settles the error state before a derived constructor body would run. The derived
 * classes add no state or checks, so the verdict read through isError and errorCode is the base's
 * unless a setter changes it later.
 */
#include "pro/MessageCenterResponse.h"

namespace pro {

// The body is only forwarded, and the base takes it as const, so this constructor leaves the
// caller's string unmodified.
CUnreadUserMessageNumberResponse::CUnreadUserMessageNumberResponse(std::string& body) : CHttpResponse(body) {}
CUnreadUserMessageNumberResponse::~CUnreadUserMessageNumberResponse() {}

CUnreadSystemMessageNumberResponse::CUnreadSystemMessageNumberResponse(std::string& body) : CHttpResponse(body) {}
CUnreadSystemMessageNumberResponse::~CUnreadSystemMessageNumberResponse() {}

CAllTopicListResponse::CAllTopicListResponse(std::string& body) : CHttpResponse(body) {}
CAllTopicListResponse::~CAllTopicListResponse() {}

CUnreadTopicListResponse::CUnreadTopicListResponse(std::string& body) : CHttpResponse(body) {}
CUnreadTopicListResponse::~CUnreadTopicListResponse() {}

// A reader of topic fields could be added in this constructor body: m_root is protected and
// already initialised by then, but isError should be consulted first.
CTopicResponse::CTopicResponse(std::string& body) : CHttpResponse(body) {}
CTopicResponse::~CTopicResponse() {}

CDelNoticeResponse::CDelNoticeResponse(std::string& body) : CHttpResponse(body) {}
CDelNoticeResponse::~CDelNoticeResponse() {}

CAttachmentListResponse::CAttachmentListResponse(std::string& body) : CHttpResponse(body) {}
CAttachmentListResponse::~CAttachmentListResponse() {}

CSaveAttachmentResponse::CSaveAttachmentResponse(std::string& body) : CHttpResponse(body) {}
CSaveAttachmentResponse::~CSaveAttachmentResponse() {}

// A message counts as sent or refused purely by the base's verdict; no identifier of the new
// message is kept.
CSendMessageResponse::CSendMessageResponse(std::string& body) : CHttpResponse(body) {}
CSendMessageResponse::~CSendMessageResponse() {}

CSystemMessageListResponse::CSystemMessageListResponse(std::string& body) : CHttpResponse(body) {}
CSystemMessageListResponse::~CSystemMessageListResponse() {}

CSystemMessageContentResponse::CSystemMessageContentResponse(std::string& body) : CHttpResponse(body) {}
CSystemMessageContentResponse::~CSystemMessageContentResponse() {}

CSystemMessageActionResponse::CSystemMessageActionResponse(std::string& body) : CHttpResponse(body) {}
CSystemMessageActionResponse::~CSystemMessageActionResponse() {}

CFriendListResponse::CFriendListResponse(std::string& body) : CHttpResponse(body) {}
CFriendListResponse::~CFriendListResponse() {}

CDelAllNoticeResponse::CDelAllNoticeResponse(std::string& body) : CHttpResponse(body) {}
CDelAllNoticeResponse::~CDelAllNoticeResponse() {}

CSettingMessageInfoResponse::CSettingMessageInfoResponse(std::string& body) : CHttpResponse(body) {}
CSettingMessageInfoResponse::~CSettingMessageInfoResponse() {}

// The new settings are not echoed into members, so success is visible only through the inherited
// status.
CUpdateSettingMessageInfoResponse::CUpdateSettingMessageInfoResponse(std::string& body) : CHttpResponse(body) {}
CUpdateSettingMessageInfoResponse::~CUpdateSettingMessageInfoResponse() {}

}  // namespace pro
