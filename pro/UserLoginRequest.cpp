/*
 * Builds the signed sign-in request and copies the reply into the session store. The request
 * hashes the password if needed and sends a digest over account, hash, time and signing key. The
 * response constructor hands a successful reply to ApplyLoginReply, which walks the kReplyKeys
 * table and runs the rows marked for that kind of reply. Constructing a response therefore changes
 * the shared CSessionManager state, without a further call.
 */
#include "pro/UserLoginRequest.h"

#include <json/json.h>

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

// Returns long long, which also picks the numeric overload of the space setters in ApplySpace.
long long Int(const Json::Value& root, const char* key)
{
    return Utils::GetIntFromJsonValue(Utils::GetJsonMember(root, key));
}

// The same setter names are called twice on purpose: first with the display texts, then with the
// byte counts. The argument type selects the overload, so changing Text to Int or back would write
// the other value.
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

// Only 1 and 2 are acted on. With any other value, 0 for example, the setting keeps what it had
// before the reply.
void ApplyUseType(const Json::Value& root)
{
    long long useType = Int(root, "use_type");
    if (useType == 2) {
        CSessionManager::SetIsTamsu(true);
    } else if (useType == 1) {
        CSessionManager::SetIsTamsu(false);
    }
}

// Entries are added one by one and nothing is cleared here, so a second reply adds to the types
// already in the store.
void ApplyTypeLimit(const Json::Value& root)
{
    const Json::Value& list = Utils::GetJsonMember(root, "type_limit");
    unsigned int count = Utils::GetJsonArraySize(list);
    for (unsigned int i = 0; i < count; ++i) {
        CSessionManager::AddNeedHashAllType(Utils::GetStringFromJsonValue(Utils::GetJsonElement(list, i)));
    }
}

// Reads one range text per hash type. A type whose member is missing, is not a string or does not
// parse is skipped, and the other types are still applied.
void ApplyFileRange(const Json::Value& root)
{
    const Json::Value& ranges = Utils::GetJsonMember(root, "file_range");
    // The index doubles as the HashType value in the cast below, so this order must match the
    // numbering of that enum.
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

// One row per reply key: the key, what it sets, and which replies carry it.
struct ReplyKey {
    const char* key;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the key is
    // passed in to spare each row from repeating it.
    void (*apply)(const Json::Value& root, const char* key);
    bool response;  // applied by the sign-in response
    bool text;      // applied by a reply handed over as text
};

// Rows run from top to bottom. A new reply key needs one row, with a true flag for each kind of
// reply that may set it. The setters are called without a test that the key is present, so mark a
// row only for replies that are meant to carry it.
const ReplyKey kReplyKeys[] = {
    {"is_vip",
     [](const Json::Value& root, const char*) {
         // The VIP kind comes from two keys: "mark" grades a VIP account.
         int vip = 0;
         // An account with "is_vip" 0 gets 0 whatever "mark" says; otherwise a mark of 0 or 1
         // gives 1, and a mark of 2 or more gives 2.
         if (Int(root, "is_vip") != 0) vip = Int(root, "mark") < 2 ? 1 : 2;
         CSessionManager::SetVipType(vip);
     },
     true, false},
    {"is_liang", [](const Json::Value& r, const char* k) { CSessionManager::SetLiangType(static_cast<int>(Int(r, k))); },
     true, false},
    {"level", [](const Json::Value& r, const char* k) { CSessionManager::SetLevel(static_cast<int>(Int(r, k))); }, true,
     false},
    {"level_name", [](const Json::Value& r, const char* k) { CSessionManager::SetLevelName(Text(r, k)); }, true, false},
    {"user_id", [](const Json::Value& r, const char* k) { CSessionManager::SetUserId(Text(r, k)); }, true, true},
    {"user_name", [](const Json::Value& r, const char* k) { CSessionManager::SetKivUserName(Text(r, k)); }, true, false},
    {"userkey", [](const Json::Value& r, const char* k) { CSessionManager::SetUserKey(Text(r, k)); }, true, true},
    {"cookie", [](const Json::Value& r, const char* k) { CSessionManager::SetUserCookie(Text(r, k)); }, true, true},
    {"face", [](const Json::Value& r, const char* k) { CSessionManager::SetFaceUrl(Text(r, k)); }, true, false},
    {"email", [](const Json::Value& r, const char* k) { CSessionManager::SetEmail(Text(r, k)); }, true, false},
    {"space", [](const Json::Value& r, const char*) { ApplySpace(r); }, true, false},
    {"note_url", [](const Json::Value& r, const char* k) { CSessionManager::SetNoteUrl(Text(r, k)); }, true, false},
    {"url_upload", [](const Json::Value& r, const char* k) { CSessionManager::SetUploadUrl(Text(r, k)); }, true, true},
    {"url_resume", [](const Json::Value& r, const char* k) { CSessionManager::SetResumeUrl(Text(r, k)); }, true, true},
    {"url_cancel", [](const Json::Value& r, const char* k) { CSessionManager::SetCancelUrl(Text(r, k)); }, true, true},
    {"target", [](const Json::Value& r, const char* k) { CSessionManager::SetTarget(Text(r, k)); }, true, true},
    {"resource", [](const Json::Value& r, const char* k) { CSessionManager::SetResource(Text(r, k)); }, true, true},
    {"time_limit",
     [](const Json::Value& r, const char* k) { CSessionManager::SetUploadTimeLimit(static_cast<double>(Int(r, k))); },
     true, true},
    {"size_limit", [](const Json::Value& r, const char* k) { CSessionManager::SetUploadMaxSize(Int(r, k)); }, true, true},
    {"url_speed", [](const Json::Value& r, const char* k) { CSessionManager::SetTestSpeedUrl(Text(r, k)); }, true, false},
    {"url_speed_test",
     [](const Json::Value& r, const char* k) {
         // The value is an object whose members "1" and "2" hold the two test addresses.
         const Json::Value& urls = Utils::GetJsonMember(r, k);
         CSessionManager::SetTestUrlTel(Text(urls, "1"));
         CSessionManager::SetTestUrlCnc(Text(urls, "2"));
     },
     true, false},
    {"use_type", [](const Json::Value& r, const char*) { ApplyUseType(r); }, true, true},
    {"type_limit", [](const Json::Value& r, const char*) { ApplyTypeLimit(r); }, true, true},
    {"file_range", [](const Json::Value& r, const char*) { ApplyFileRange(r); }, true, true},
    {"tq_password", [](const Json::Value& r, const char* k) { CSessionManager::SetTamsuId(Text(r, k)); }, false, true},
    {"me_id", [](const Json::Value& r, const char* k) { CSessionManager::SetMeId(Text(r, k)); }, false, true},
};

}  // namespace

void ApplyLoginReply(const Json::Value& root, LoginReplyUse use)
{
    // Must stay a named local: it lives until the loop below has finished, while a temporary would
    // end at its own semicolon and leave the setters outside the update.
    CSessionManager::ScopedUpdate update;
    for (const ReplyKey& row : kReplyKeys)
        if (use == LOGIN_REPLY_RESPONSE ? row.response : row.text) row.apply(root, row.key);
}

// The signing key and version are read once, at construction, so a later settings change does not
// reach this request. The host address and the time are read in buildParameters.
CUserLoginRequest::CUserLoginRequest(const std::string& account, const std::string& password,
                                     bool credentialHash)
    : m_strAccount(account),
      m_strPassword(password),
      m_bCredentialHash(credentialHash),
      m_strSignKey(Settings::SigninSigningKey()),
      m_strVersion(Settings::ClientVersion())
{
}

// Sets the URL and method first, so they are valid even when no digest can be made and the
// parameters are left untouched. Each call takes a new time and so produces a new signature.
void CUserLoginRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& parameters)
{
    url = Settings::ApiHostUrl() + "/app/clogin";
    method = HTTP_POST;

    std::string hash;
    // A remembered hash is used as it is, since hashing it again would give a different digest. An
    // empty one falls through to GetHash and is treated like an empty typed password.
    if (m_bCredentialHash && !m_strPassword.empty()) {
        hash = m_strPassword;
    } else if (!Utils::GetHash(m_strPassword, hash)) {
        return;  // no password: the service's reply decides
    }
    // Typed and remembered hashes are brought to the same case, because the signature is taken
    // over the text of the hash.
    hash = Utils::StringToLowerCase(hash);
    // One string serves both the signature and "_time". Reading the clock twice could yield
    // 1700000000 in one and 1700000001 in the other, and the two would no longer match.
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
    // The base class has already judged the reply; on an error the session store keeps its present
    // values.
    if (isError()) return;
    ApplyLoginReply(m_root, LOGIN_REPLY_RESPONSE);
}

CUserLoginResponse::~CUserLoginResponse() = default;

}  // namespace pro
