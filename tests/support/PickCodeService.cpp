/*
 * Plays the server side of a pick code exchange on a loopback route: it checks a posted form,
 * opens the encrypted payload in it and sends back an answer encrypted under the same scheme.
 * Handle passes the form to Open, which gives the payload text or names the first check that
 * failed, then has WrapReply encrypt the answer stored for that pick code. Answers are kept as
 * finished JSON text, so files and refusals go through the same wrapping. The setters, the
 * counters and Handle share their state under m_mutex.
 */
#include "PickCodeService.h"

#include <json/json.h>

#include <random>
#include <set>

#include "pro/PickCodeScheme.h"
#include "pro/common/Utils.h"

namespace kivtest {

namespace pc = pro::pickcode;

namespace {

// Takes psize as text because the digest covers the digits exactly as sent: "0120" and "120" give
// different tokens. Open checks requests with it and WrapReply signs replies with it.
std::string Token(const std::string& pickCode, const std::string& pickTime, const std::string& psize,
                  const std::string& key)
{
    return Utils::StringToLowerCase(Utils::GetMD5(pickCode + pickTime + psize + key));
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string RandomAlnum(std::mt19937& random, int count)
{
    // The 62 characters have indexes 0 to 61, and the distribution includes both ends, so the
    // terminating zero is never picked.
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (int i = 0; i < count; ++i) out += kChars[pick(random)];
    return out;
}

// The plain, unencrypted answer to a request that Open turned down. A refusal for a pick code is
// built by RefusalPayload instead and travels encrypted.
std::string Refusal(const std::string& text)
{
    Json::Value root;
    root["state"] = false;
    root["error"] = text;
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

}  // namespace

PickCodeService::PickCodeService(LoopbackService& service, const std::string& pickCodeKey, int secureLength)
    : m_key(pickCodeKey), m_secureLength(secureLength)
{
    // The route holds a bare `this`, so this object must live as long as the service can still
    // call it.
    service.SetRoute("POST", kPath, [this](const RecordedRequest& request) { return Handle(request); });
}

void PickCodeService::AddFile(const std::string& pickCode, const File& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later AddFile or AddRefusal for the same pick code replaces the earlier answer.
    m_payloads[pickCode] = FilePayload(file);
}

void PickCodeService::AddRefusal(const std::string& pickCode, int code, const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payloads[pickCode] = RefusalPayload(code, message);
}

void PickCodeService::SetTamperReplyToken(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tamperToken = on;
}

void PickCodeService::SetPayloadOverride(const std::string& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A flag of its own, so that an empty text also counts as an override. It applies to every
    // pick code, known or not, but only once the request has passed Open.
    m_override = true;
    m_overridePayload = payload;
}

int PickCodeService::Attempts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
}

int PickCodeService::Valid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

std::string PickCodeService::LastProblem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastProblem;
}

std::string PickCodeService::LastPayload() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stays at the last request that passed, even when later ones fail; LastProblem is cleared by
    // each request that passes.
    return m_lastPayload;
}

std::string PickCodeService::FilePayload(const File& file)
{
    Json::Value root;
    root["State"] = true;
    root["FileName"] = file.name;
    root["Sha1"] = file.sha1;
    root["mdkiv"] = file.quickId;
    root["FileSize"] = static_cast<Json::Int64>(file.size);
    // Set before the loop so that a file without URLs still gives an empty array, not a missing
    // member.
    root["DownloadUrl"] = Json::Value(Json::arrayValue);
    for (const std::string& url : file.urls) {
        Json::Value entry;
        entry["Url"] = url;
        root["DownloadUrl"].append(entry);
    }
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

std::string PickCodeService::RefusalPayload(int code, const std::string& message)
{
    Json::Value root;
    root["State"] = false;
    root["Code"] = code;
    root["Message"] = message;
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

// The reverse of Open: picks a random secure string, letter and offsets, derives the payload key
// from them, and sends them along in masked or encoded form so that the receiver can derive the
// same key.
std::string PickCodeService::WrapReply(const std::string& payload, char mark, const std::string& pickCodeKey,
                                       int secureLength)
{
    std::random_device seed;
    std::mt19937 random(seed());
    const pc::Recipe& recipe = pc::RecipeFor(mark);
    const std::string secure = RandomAlnum(random, secureLength);
    const int letterIndex = std::uniform_int_distribution<int>(0, pc::kLetterCount - 1)(random);
    int offsets[pc::kOffsetCount];
    for (int n = 0; n < pc::kOffsetCount; ++n) {
        offsets[n] = std::uniform_int_distribution<int>(0, pc::OffsetBound(recipe, n, secureLength))(random);
    }
    std::string key;
    pc::BuildKey(recipe, secure, letterIndex, offsets, key);
    // The last start that leaves room for a whole window; secureLength must not be below
    // kWindowLength. With lengths of 32 and 8, for example, starts run from 0 to 24.
    const int window = std::uniform_int_distribution<int>(0, secureLength - pc::kWindowLength)(random);

    const std::string pickCode = std::string(1, recipe.mark) + pc::EncodeLetter(recipe, letterIndex) +
                                 secure.substr(static_cast<size_t>(window), pc::kWindowLength);
    const std::string pickTime = pc::EncodePickTime(recipe, letterIndex, offsets);
    const std::string psize = Utils::StringI2S(static_cast<long long>(payload.size()));
    Json::Value root;
    root["state"] = true;
    // The JSON text keeps the URL encoding, so the reader has to undo it before the Base64. In
    // requests ParseForm has already done that, which is why Open starts at the Base64.
    root["enp"] = Utils::UrlEncode(Utils::Base64Encode(Utils::EncryptAES(payload, key)));
    // Encrypted with the shared key, not the derived one: the receiver needs the secure string
    // from here before it can build the derived key.
    root["mask"] = Utils::UrlEncode(Utils::Base64Encode(
        Utils::EncryptAES(RandomAlnum(random, pc::kMaskLead) + Utils::StringReverse(secure), pickCodeKey)));
    root["pickcode"] = pickCode;
    root["picktime"] = pickTime;
    // The length before encryption, which tells the reader where the payload ends and the zero
    // padding begins.
    root["psize"] = static_cast<Json::Int64>(payload.size());
    root["token"] = Token(pickCode, pickTime, psize, pickCodeKey);
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

// Returns an empty string on failure, with `problem` set. An accepted payload is never empty,
// since psize must be above zero, so the caller can test for emptiness alone.
std::string PickCodeService::Open(const std::map<std::string, std::string>& form, std::string& problem) const
{
    auto field = [&form](const char* name) {
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    static const std::set<std::string> kRequired = {"api_version", "enp",    "mask",  "pickcode",
                                                    "picktime",    "psize",  "secure", "token"};
    static const std::set<std::string> kOptional = {"source", "user_id"};
    for (const std::string& name : kRequired) {
        if (form.count(name) == 0) {
            problem = "missing " + name;
            return std::string();
        }
    }
    for (const auto& entry : form) {
        if (kRequired.count(entry.first) == 0 && kOptional.count(entry.first) == 0) {
            problem = "unknown " + entry.first;
            return std::string();
        }
    }
    if (field("secure") != "2") {
        problem = "secure";
        return std::string();
    }
    const std::string pickCode = field("pickcode");
    const std::string pickTime = field("picktime");
    const std::string psizeText = field("psize");
    if (Token(pickCode, pickTime, psizeText, m_key) != field("token")) {
        problem = "token";
        return std::string();
    }
    // Must come before the code is indexed and cut below.
    if (pickCode.size() != static_cast<size_t>(pc::kPickCodeFieldLength)) {
        problem = "pickcode length";
        return std::string();
    }
    const pc::Recipe& recipe = pc::RecipeFor(pickCode[0]);
    // RecipeFor returns a recipe for any character, so an unknown mark shows only as a difference
    // from the recipe's own mark.
    if (recipe.mark != pickCode[0]) {
        problem = "mark";
        return std::string();
    }
    int letterIndex = 0;
    int offsets[pc::kOffsetCount];
    // The order matters: DecodePickTime needs the letter index that DecodeLetter has just filled
    // in.
    if (!pc::DecodeLetter(recipe, pickCode[1], letterIndex) ||
        !pc::DecodePickTime(recipe, pickTime, letterIndex, offsets)) {
        problem = "picktime";
        return std::string();
    }

    const std::string unmasked = Utils::DecryptAES(Utils::Base64Decode(field("mask")), m_key);
    // Exactly the lead and the secure string, zero padded to whole blocks.
    const size_t maskLength = static_cast<size_t>(pc::kMaskLead + m_secureLength);
    // Rounds up to whole 16-byte blocks: a maskLength of 40 needs 48 bytes, the last 8 of them
    // zero, while 48 needs no padding.
    if (unmasked.size() != (maskLength + 15) / 16 * 16 ||
        unmasked.find_first_not_of('\0', maskLength) != std::string::npos) {
        problem = "mask length";
        return std::string();
    }
    const std::string secure = Utils::StringReverse(unmasked.substr(pc::kMaskLead, static_cast<size_t>(m_secureLength)));
    for (char c : unmasked.substr(0, maskLength)) {
        if (!IsAlnum(c)) {
            problem = "mask characters";
            return std::string();
        }
    }
    // The window's position is not sent, so it may match anywhere in the secure string.
    if (secure.find(pickCode.substr(2)) == std::string::npos) {
        problem = "pickcode window";
        return std::string();
    }
    std::string key;
    if (!pc::BuildKey(recipe, secure, letterIndex, offsets, key)) {
        problem = "offsets";
        return std::string();
    }

    const std::string plain = Utils::DecryptAES(Utils::Base64Decode(field("enp")), key);
    const long long psize = Utils::StringS2I(psizeText);
    // Converting back to text refuses spellings such as "007", which would come back as "7". The
    // test for zero or less comes first, so the casts never see a negative number. A psize of 100
    // needs 112 decrypted bytes, the last 12 zero.
    if (psize <= 0 || Utils::StringI2S(psize) != psizeText || plain.size() != (static_cast<size_t>(psize) + 15) / 16 * 16 ||
        plain.find_first_not_of('\0', static_cast<size_t>(psize)) != std::string::npos) {
        problem = "psize";
        return std::string();
    }
    const std::string payload = plain.substr(0, static_cast<size_t>(psize));
    Json::Value root;
    // Exactly three members, with the three names each found as a string, leaves no room for an
    // extra one.
    if (!Utils::ParseJson(payload, root) || !root.isObject() || root.size() != 3 ||
        !Utils::GetJsonMember(root, "client_version").isString() ||
        !Utils::GetJsonMember(root, "file_answer").isString() || !Utils::GetJsonMember(root, "pick_code").isString()) {
        problem = "payload";
        return std::string();
    }
    if (root["client_version"].asString() != "3.0") {
        problem = "client_version";
        return std::string();
    }
    return payload;
}

ScriptedReply PickCodeService::Handle(const RecordedRequest& request)
{
    // Held for the whole request, so requests are handled one at a time and the counters, last
    // problem and last payload agree with each other.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_attempts;
    std::string problem;
    std::map<std::string, std::string> form = RecordedRequest::ParseForm(request.body);
    const std::string payload = Open(form, problem);
    if (payload.empty()) {
        m_lastProblem = problem;
        // Still HTTP status 200; the failure shows only in the body.
        return ScriptedReply::Ok(Refusal("提取码请求校验失败"));
    }
    ++m_valid;
    m_lastProblem.clear();
    m_lastPayload = payload;

    Json::Value root;
    Utils::ParseJson(payload, root);
    std::string reply;
    if (m_override) {
        reply = m_overridePayload;
    } else {
        auto it = m_payloads.find(root["pick_code"].asString());
        reply = it != m_payloads.end() ? it->second : RefusalPayload(404, "提取码不存在");
    }
    // The reply uses the recipe the request used.
    std::string body = WrapReply(reply, form["pickcode"][0], m_key, m_secureLength);
    if (m_tamperToken) {
        Json::Value wrapped;
        Utils::ParseJson(body, wrapped);
        std::string token = wrapped["token"].asString();
        // Swaps the first character for one that surely differs: "0" becomes "1", anything else
        // "0". The length and all other fields stay intact, so only the token comparison can fail
        // at the client.
        token[0] = token[0] == '0' ? '1' : '0';
        wrapped["token"] = token;
        body = Json::writeString(Json::StreamWriterBuilder(), wrapped);
    }
    return ScriptedReply::Ok(body);
}

}  // namespace kivtest
