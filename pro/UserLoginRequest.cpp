#include "pro/UserLoginRequest.h"

#include <json/json.h>

#include <cstring>
#include <ctime>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace pro {

namespace {

std::string Text(const Json::Value& root, const char* key)
{
    return Utils::GetStringFromJsonValue(Utils::GetJsonMember(root, key));
}

long long Int(const Json::Value& root, const char* key)
{
    return Utils::GetIntFromJsonValue(Utils::GetJsonMember(root, key));
}

void ApplySpace(const Json::Value& root)
{
    const Json::Value& space = Utils::GetJsonMember(root, "space");
    CSessionManager::SetSpaceUsedPercent(Text(space, "size_used_percent"));
    CSessionManager::SetSpaceTotalSize(Text(space, "size_total"));
    CSessionManager::SetSpaceUsedSize(Text(space, "size_used"));
    CSessionManager::SetSpaceRemainSize(Text(space, "size_remain"));
    CSessionManager::SetSpaceTotalSize(Int(space, "byte_size_total"));
    CSessionManager::SetSpaceUsedSize(Int(space, "byte_size_used"));
    CSessionManager::SetSpaceRemainSize(Int(space, "byte_size_remain"));
}

void ApplyUseType(const Json::Value& root)
{
    long long useType = Int(root, "use_type");
    if (useType == 2) {
        CSessionManager::SetIsTamsu(true);
    } else if (useType == 1) {
        CSessionManager::SetIsTamsu(false);
    }
}

void ApplyTypeLimit(const Json::Value& root)
{
    const Json::Value& list = Utils::GetJsonMember(root, "type_limit");
    unsigned int count = Utils::GetJsonArraySize(list);
    for (unsigned int i = 0; i < count; ++i) {
        CSessionManager::AddNeedHashAllType(Utils::GetStringFromJsonValue(Utils::GetJsonElement(list, i)));
    }
}

void ApplyFileRange(const Json::Value& root)
{
    const Json::Value& ranges = Utils::GetJsonMember(root, "file_range");
    static const char* const kTypes[] = {"0", "1", "2"};
    for (int type = 0; type < 3; ++type) {
        const Json::Value& member = Utils::GetJsonMember(ranges, kTypes[type]);
        if (!member.isString()) continue;  // missing or of the wrong kind
        long long from = 0;
        long long to = 0;
        if (Utils::GetNumFromRange(member.asString(), from, to)) {
            CSessionManager::AddHashRange(static_cast<HashType>(type), from, to);
        }
    }
}

void ApplyOne(const Json::Value& root, const char* key)
{
    if (!strcmp(key, "is_vip")) {
        // The VIP kind comes from two keys: "mark" grades a VIP account.
        int vip = 0;
        if (Int(root, "is_vip") != 0) vip = Int(root, "mark") < 2 ? 1 : 2;
        CSessionManager::SetVipType(vip);
    } else if (!strcmp(key, "is_liang")) {
        CSessionManager::SetLiangType(static_cast<int>(Int(root, key)));
    } else if (!strcmp(key, "level")) {
        CSessionManager::SetLevel(static_cast<int>(Int(root, key)));
    } else if (!strcmp(key, "level_name")) {
        CSessionManager::SetLevelName(Text(root, key));
    } else if (!strcmp(key, "user_id")) {
        CSessionManager::SetUserId(Text(root, key));
    } else if (!strcmp(key, "user_name")) {
        CSessionManager::SetKivUserName(Text(root, key));
    } else if (!strcmp(key, "userkey")) {
        CSessionManager::SetUserKey(Text(root, key));
    } else if (!strcmp(key, "cookie")) {
        CSessionManager::SetUserCookie(Text(root, key));
    } else if (!strcmp(key, "face")) {
        CSessionManager::SetFaceUrl(Text(root, key));
    } else if (!strcmp(key, "email")) {
        CSessionManager::SetEmail(Text(root, key));
    } else if (!strcmp(key, "space")) {
        ApplySpace(root);
    } else if (!strcmp(key, "note_url")) {
        CSessionManager::SetNoteUrl(Text(root, key));
    } else if (!strcmp(key, "url_upload")) {
        CSessionManager::SetUploadUrl(Text(root, key));
    } else if (!strcmp(key, "url_resume")) {
        CSessionManager::SetResumeUrl(Text(root, key));
    } else if (!strcmp(key, "url_cancel")) {
        CSessionManager::SetCancelUrl(Text(root, key));
    } else if (!strcmp(key, "target")) {
        CSessionManager::SetTarget(Text(root, key));
    } else if (!strcmp(key, "resource")) {
        CSessionManager::SetResource(Text(root, key));
    } else if (!strcmp(key, "time_limit")) {
        CSessionManager::SetUploadTimeLimit(static_cast<double>(Int(root, key)));
    } else if (!strcmp(key, "size_limit")) {
        CSessionManager::SetUploadMaxSize(Int(root, key));
    } else if (!strcmp(key, "url_speed")) {
        CSessionManager::SetTestSpeedUrl(Text(root, key));
    } else if (!strcmp(key, "url_speed_test")) {
        const Json::Value& urls = Utils::GetJsonMember(root, key);
        CSessionManager::SetTestUrlTel(Text(urls, "1"));
        CSessionManager::SetTestUrlCnc(Text(urls, "2"));
    } else if (!strcmp(key, "use_type")) {
        ApplyUseType(root);
    } else if (!strcmp(key, "type_limit")) {
        ApplyTypeLimit(root);
    } else if (!strcmp(key, "file_range")) {
        ApplyFileRange(root);
    } else if (!strcmp(key, "tq_password")) {
        CSessionManager::SetTamsuId(Text(root, key));
    } else if (!strcmp(key, "me_id")) {
        CSessionManager::SetMeId(Text(root, key));
    }
}

const char* const kResponseKeys[] = {
    "is_vip",     "is_liang",  "level",      "level_name", "user_id",    "user_name",
    "userkey",    "cookie",    "face",       "email",      "space",      "note_url",
    "url_upload", "url_resume", "url_cancel", "target",    "resource",   "time_limit",
    "size_limit", "url_speed", "url_speed_test", "use_type", "type_limit", "file_range",
};

}  // namespace

void ApplyLoginReplyKeys(const Json::Value& root, const char* const* keys, int count)
{
    for (int i = 0; i < count; ++i) ApplyOne(root, keys[i]);
}

CUserLoginRequest::CUserLoginRequest(const std::string& account, const std::string& password)
    : m_strAccount(account),
      m_strPassword(password),
      m_strSignKey(Settings::SigninSigningKey()),
      m_strVersion(Settings::ClientVersion())
{
}

CUserLoginRequest::~CUserLoginRequest() = default;

CHttpResponse* CUserLoginRequest::responseClass(std::string& body)
{
    return new CUserLoginResponse(body);
}

void CUserLoginRequest::buildParameters(std::string& url, HttpMethod& method,
                                        std::map<std::string, std::string>& parameters)
{
    url = Settings::ApiHostUrl() + "/app/clogin";
    method = HTTP_POST;

    // A 40-character password is a remembered credential hash already.
    std::string hash;
    if (m_strPassword.size() == 40) {
        hash = m_strPassword;
    } else if (!Utils::GetHash(m_strPassword, hash)) {
        return;  // no password: the service's reply decides
    }
    hash = Utils::StringToLowerCase(hash);
    std::string now = Utils::StringI2S(static_cast<long long>(time(nullptr)));
    // Signed over the raw account text; the framework encodes it on the wire.
    std::string sign = Utils::GetMD5(m_strAccount + hash + now + m_strSignKey);
    parameters["account"] = m_strAccount;
    parameters["_time"] = now;
    parameters["version"] = m_strVersion;
    parameters["sign"] = sign;
}

CUserLoginResponse::CUserLoginResponse(std::string& body) : CHttpResponse(body)
{
    if (isError()) return;
    ApplyLoginReplyKeys(m_root, kResponseKeys, static_cast<int>(sizeof(kResponseKeys) / sizeof(kResponseKeys[0])));
}

CUserLoginResponse::~CUserLoginResponse() = default;

}  // namespace pro
