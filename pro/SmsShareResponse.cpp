/*
 * Turns the replies of the share operations into response objects. Only the list reply reads data
 * of its own, a count and one heap record per element; the others leave everything to
 * CHttpResponse.
 */
#include "pro/SmsShareResponse.h"

#include <json/json.h>

#include <new>

#include "pro/WebApiSupport.h"

namespace pro {

using webapi::Field;

namespace {

// What a share list element fills; the inherited file fields are not read.
const Field<CShareFileModel> kShareFields[] = {
    {"user_name", &CShareFileModel::user_name},
    {"share_id", &CShareFileModel::share_id},
    {"from_mobile", &CShareFileModel::from_mobile},
    {"code", &CShareFileModel::code},
    {"time", &CShareFileModel::time},
};

}  // namespace

CSmsShareListResponse::CSmsShareListResponse(std::string& body) : CHttpResponse(body), m_nCount(0)
{
    // An error reply leaves the count at 0 and the list empty, so both getters still work.
    if (isError()) return;
    m_nCount = webapi::Int32(m_root, "count");
    const Json::Value& data = webapi::Member(m_root, "data");
    webapi::RecordBuilder<CShareFileModel> records;
    for (unsigned int i = 0; i < webapi::Length(data); ++i) {
        CShareFileModel* record = new (std::nothrow) CShareFileModel;
        // Added before its fields are read, so the builder already has the record should the
        // reading throw.
        records.Add(record);
        if (record != nullptr) webapi::ReadFields(webapi::Element(data, i), kShareFields, *record);
    }
    // Filled last: if the constructor throws earlier, the destructor that frees m_list does not
    // run.
    records.HandOver(m_list);
}

CSmsShareListResponse::~CSmsShareListResponse() { webapi::DeleteRecords(m_list); }

CSmsShareResponse::CSmsShareResponse(std::string& body) : CHttpResponse(body) {}
CSmsShareResponse::~CSmsShareResponse() {}

CSmsShareDeleteResponse::CSmsShareDeleteResponse(std::string& body) : CHttpResponse(body) {}
CSmsShareDeleteResponse::~CSmsShareDeleteResponse() {}

CSmsShareSaveResponse::CSmsShareSaveResponse(std::string& body) : CHttpResponse(body) {}
CSmsShareSaveResponse::~CSmsShareSaveResponse() {}

CSmsShareEmailResponse::CSmsShareEmailResponse(std::string& body) : CHttpResponse(body) {}
CSmsShareEmailResponse::~CSmsShareEmailResponse() {}

}  // namespace pro
