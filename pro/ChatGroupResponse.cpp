/*
 * Turns the reply to each round-table request into a response object. The constructors hand the
 * body to CHttpResponse, whose isError() gives the verdict. Only the creation reply then goes on
 * to copy texts from m_root into its model.
 */
#include "pro/ChatGroupResponse.h"

#include <json/json.h>

#include "pro/WebApiSupport.h"

namespace pro {

CChatGroupCreateResponse::CChatGroupCreateResponse(std::string& body) : CHttpResponse(body)
{
    // The base constructor has already run at this point, so the verdict can be asked. On an error
    // m_model stays as default-constructed, so check isError() before using its tid.
    if (isError()) return;
    m_model.tid = webapi::StrictText(webapi::Member(m_root, "tid"));
    m_model.name = webapi::StrictText(webapi::Member(m_root, "name"));
}

CChatGroupCreateResponse::~CChatGroupCreateResponse() {}

CChatGroupDismissResponse::CChatGroupDismissResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupDismissResponse::~CChatGroupDismissResponse() {}

CChatGroupQuitResponse::CChatGroupQuitResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupQuitResponse::~CChatGroupQuitResponse() {}

CChatGroupGetListResponse::CChatGroupGetListResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupGetListResponse::~CChatGroupGetListResponse() {}

// Messages in a history reply are not read here, unlike those of CChatListHistoryResponse.
CChatGroupHistoryListResponse::CChatGroupHistoryListResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupHistoryListResponse::~CChatGroupHistoryListResponse() {}

CChatGroupGetMembersListResponse::CChatGroupGetMembersListResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupGetMembersListResponse::~CChatGroupGetMembersListResponse() {}

CChatGroupAddMemberResponse::CChatGroupAddMemberResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupAddMemberResponse::~CChatGroupAddMemberResponse() {}

CChatGroupRenameGroupResponse::CChatGroupRenameGroupResponse(std::string& body) : CHttpResponse(body) {}
CChatGroupRenameGroupResponse::~CChatGroupRenameGroupResponse() {}

}  // namespace pro
