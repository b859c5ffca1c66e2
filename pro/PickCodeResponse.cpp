/*
 * Checks and decrypts the endpoint's reply during construction, then takes the file's details from
 * the decrypted payload. _OpenReply verifies the token, recovers the letter index, offsets and
 * secure string from the envelope, rebuilds the one-time key and parses the plain text. The
 * constructor then separates three failures: an unreadable reply, a refusal stated in the payload,
 * and file data without a usable size or digest. The file members are filled after all three are
 * ruled out, so on an error they stay empty and the size stays 0.
 */
#include "pro/PickCodeResponse.h"

#include "pro/PickCodeScheme.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace pro {

namespace {

std::string Text(const Json::Value& node, const char* key)
{
    return Utils::GetStringFromJsonValue(Utils::GetJsonMember(node, key));
}

long long Int(const Json::Value& node, const char* key)
{
    return Utils::GetIntFromJsonValue(Utils::GetJsonMember(node, key));
}

// A SHA-1 as 40 hexadecimal digits.
bool IsDigestText(const std::string& text)
{
    return text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

CPickCodeResponse::CPickCodeResponse(std::string& body) : CHttpResponse(body), m_nFileSize(0)
{
    Json::Value payload;
    if (!_OpenReply(payload)) {
        // A failed envelope keeps its own code; otherwise the client's code,
        // so that the failure always has a code and a text.
        setError(true);
        if (errorCode() == 0) setErrorCode(ErrorCode::kPickCodeUnresolved);
        return;
    }

    const Json::Value& state = Utils::GetJsonMember(payload, "State");
    if (!Utils::GetBoolFromJsonValue(state)) {
        // A refusal without a code (or without "State") still fails with one.
        const int code = static_cast<int>(Int(payload, "Code"));
        setError(true);
        setErrorCode(code != 0 ? code : ErrorCode::kPickCodeUnresolved);
        setErrorMessage(Text(payload, "Message"));
        return;
    }

    const long long size = Int(payload, "FileSize");
    const std::string fileId = Text(payload, "Sha1");
    // Without a digest to check them against, no bytes may become the
    // user's file.
    if (size < 0 || !IsDigestText(fileId)) {
        setError(true);
        setErrorCode(ErrorCode::kPickCodeUnresolved);
        setErrorMessage(std::string());
        return;
    }
    // The base class judged the envelope, but the decrypted payload has the last word, so any
    // error state left from there is cleared.
    setError(false);
    setErrorCode(0);
    setErrorMessage(std::string());
    m_strFileName = Text(payload, "FileName");
    // IsDigestText accepts both letter cases; storing capitals gives equal digests the same text.
    m_strFileId = Utils::StringToUpperCase(fileId);
    m_strQuickId = Text(payload, "mdkiv");
    m_nFileSize = size;
    const Json::Value& list = Utils::GetJsonMember(payload, "DownloadUrl");
    const unsigned int count = Utils::GetJsonArraySize(list);
    for (unsigned int i = 0; i < count; ++i) {
        std::string url = Text(Utils::GetJsonElement(list, i), "Url");
        // Entries without a URL are dropped, so the list can be shorter than "DownloadUrl", or
        // empty without an error being set.
        if (!url.empty()) m_downloadUrls.push_back(url);
    }
}

CPickCodeResponse::~CPickCodeResponse() = default;

bool CPickCodeResponse::_OpenReply(Json::Value& payload)
{
    const std::string pickCodeKey = Settings::Get(Settings::Key::PickCodeKey);
    const long long secureLength = Settings::GetInt(Settings::Key::SecureStringLength, -1);
    if (!pickcode::KeyUsable(pickCodeKey) || !pickcode::SecureLengthUsable(secureLength)) return false;

    // "enp" and "mask" arrive URL-encoded inside the JSON, so that layer comes off before Base64
    // decoding.
    const std::string enp = Utils::UrlDecode(Text(m_root, "enp"));
    const std::string mask = Utils::UrlDecode(Text(m_root, "mask"));
    const std::string pickCodeField = Text(m_root, "pickcode");
    const std::string pickTime = Text(m_root, "picktime");
    const std::string token = Text(m_root, "token");
    const long long psize = Int(m_root, "psize");

    // The concatenation order must match the one used for the request's token, with psize as
    // decimal text.
    const std::string expected =
        Utils::StringToLowerCase(Utils::GetMD5(pickCodeField + pickTime + Utils::StringI2S(psize) + pickCodeKey));
    if (token != expected) return false;

    if (pickCodeField.size() < 2) return false;
    const pickcode::Recipe& recipe = pickcode::RecipeFor(pickCodeField[0]);
    int letterIndex = 0;
    // The letter index must be known before "picktime" is decoded, because it was added into each
    // group. For recipe 'c', index 3 and group 333, 333 - 101 - 99 - 3 = 130, and 130 * 77 % 1000
    // gives offset 10, 77 being the inverse of 13.
    if (!pickcode::DecodeLetter(recipe, pickCodeField[1], letterIndex)) return false;
    int offsets[pickcode::kOffsetCount] = {0, 0, 0};
    if (!pickcode::DecodePickTime(recipe, pickTime, letterIndex, offsets)) return false;

    const std::string unmasked = Utils::DecryptAES(Utils::Base64Decode(mask), pickCodeKey);
    const size_t needed = static_cast<size_t>(pickcode::kMaskLead + secureLength);
    // With a secure length of 16 at least 21 characters are needed: 5 random ones to skip, then
    // the 16 reversed ones. Padding may follow, so longer text is accepted.
    if (unmasked.size() < needed) return false;
    const std::string secure =
        Utils::StringReverse(unmasked.substr(pickcode::kMaskLead, static_cast<size_t>(secureLength)));

    // DecodePickTime does not check ranges; KeyFor does, and returns "" for an offset whose piece
    // would not fit in the secure string.
    const std::string key = pickcode::KeyFor(pickCodeField.substr(0, 1), secure, letterIndex, offsets);
    if (key.empty()) return false;

    const std::string plain = Utils::DecryptAES(Utils::Base64Decode(enp), key);
    if (plain.empty() || psize <= 0 || static_cast<unsigned long long>(psize) > plain.size()) return false;
    Json::Value parsed;
    // The cut at psize removes the zero padding: a 90-byte payload decrypts to 96 bytes, and the
    // last 6 must not reach the parser.
    if (!Utils::ParseJson(plain.substr(0, static_cast<size_t>(psize)), parsed) || !parsed.isObject()) return false;
    // `payload` changes only here, after every check has passed.
    payload.swap(parsed);
    return true;
}

}  // namespace pro
