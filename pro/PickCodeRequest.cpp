/*
 * Builds the encrypted, signed form that asks the endpoint to resolve a pick code. buildParameters
 * draws a random secure string, _GenPasswords derives a one-time key from it, and that key
 * encrypts the JSON payload. The secure string travels masked under the configured key, while the
 * drawn numbers travel encoded in "pickcode" and "picktime", so a receiver holding the same
 * configured key can rebuild the one-time key. The steps must run in this order, since each uses
 * the result of the one before, and a failure in any checked step ends the build before a field is
 * written.
 */
#include "pro/PickCodeRequest.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "pro/PickCodeResponse.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace pro {

namespace {

const char kClientVersion[] = "3.0";
const char kSecureMarker[] = "2";

// Loops because getrandom may deliver fewer bytes than asked for; `at` and `length` advance by
// what arrived.
bool FillRandom(void* buffer, size_t length)
{
    unsigned char* at = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t got = getrandom(at, length, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered bytes, so it is repeated rather
            // than reported as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// A number in 0..bound - 1 from the system's random source, without bias;
// false when the source fails.
bool RandomBelow(unsigned int bound, unsigned int& out)
{
    if (bound == 0) return false;
    // Values at or above the largest multiple of bound would favour the
    // small results; draw again.
    const unsigned long long range = 1ULL << 32;
    // For bound 10, 2^32 % 10 is 6, so limit is 4294967290 and the six values from there up are
    // drawn again; kept, they would make 0 to 5 slightly likelier. When bound divides 2^32 the
    // limit is 2^32 itself, which needs the 64-bit type.
    const unsigned long long limit = range - range % bound;
    for (;;) {
        unsigned int value = 0;
        if (!FillRandom(&value, sizeof(value))) return false;
        if (value < limit) {
            out = value % bound;
            return true;
        }
    }
}

}  // namespace

CPickCodeRequest::CPickCodeRequest(const std::string& pickCode, const std::string& fileAnswer)
    : m_strPickCode(pickCode),
      m_strClientVersion(kClientVersion),
      m_strSecure(kSecureMarker),
      m_strPickCodeKey(Settings::Get(Settings::Key::PickCodeKey)),
      m_strFileAnswer(fileAnswer)
{
}

bool CPickCodeRequest::_GenSecureString(int count, std::string& out)
{
    static const char* const kClasses[3] = {"0123456789", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    static const unsigned int kClassSizes[3] = {10, 26, 26};
    std::string text;
    // Each character takes two draws, first its class and then its place in the class, so digits,
    // small and capital letters are equally likely as classes.
    for (int i = 0; i < count; ++i) {
        unsigned int kind = 0;
        unsigned int index = 0;
        if (!RandomBelow(3, kind) || !RandomBelow(kClassSizes[kind], index)) {
            out.clear();
            return false;
        }
        text += kClasses[kind][index];
    }
    out = text;
    return true;
}

PickCodePasswords CPickCodeRequest::_GenPasswords(std::string pickCode, std::string secure)
{
    PickCodePasswords result;
    // Zeroing first makes every early return below yield an empty key, which is how the caller
    // recognises failure. It also supplies the terminator after the 16 bytes copied into key.
    std::memset(&result, 0, sizeof(result));
    const pickcode::Recipe& recipe = pickcode::RecipeFor(pickCode.empty() ? '\0' : pickCode[0]);
    const int secureLength = static_cast<int>(secure.size());

    unsigned int letter = 0;
    if (!RandomBelow(pickcode::kLetterCount, letter)) return result;
    int offsets[pickcode::kOffsetCount] = {0, 0, 0};
    for (int n = 0; n < pickcode::kOffsetCount; ++n) {
        int bound = pickcode::OffsetBound(recipe, n, secureLength);
        unsigned int drawn = 0;
        // The bound is itself a valid offset, hence the + 1. With recipe 'c', a 16-character
        // secure string and a first piece of 5, the bound is 11 and the draw covers 0 to 11.
        if (bound < 0 || !RandomBelow(static_cast<unsigned int>(bound) + 1, drawn)) return result;
        offsets[n] = static_cast<int>(drawn);
    }
    std::string key;
    if (!pickcode::BuildKey(recipe, secure, static_cast<int>(letter), offsets, key)) return result;
    std::memcpy(result.key, key.data(), key.size());
    result.letterIndex = static_cast<int>(letter);
    result.offset1 = offsets[0];
    result.offset2 = offsets[1];
    result.offset3 = offsets[2];
    return result;
}

std::string CPickCodeRequest::_GetPassword(std::string selector, std::string secure, int letterIndex, int offset1,
                                           int offset2, int offset3)
{
    const int offsets[pickcode::kOffsetCount] = {offset1, offset2, offset3};
    return pickcode::KeyFor(selector, secure, letterIndex, offsets);
}

void CPickCodeRequest::buildParameters(std::string& url, HttpMethod& method, ParamMap& params)
{
    url = Settings::Get(Settings::Key::PickCodeEndpointUrl);
    method = HTTP_POST;

    const long long secureLength = Settings::GetInt(Settings::Key::SecureStringLength, -1);
    if (!pickcode::KeyUsable(m_strPickCodeKey) || !pickcode::SecureLengthUsable(secureLength)) return;

    std::string secure;
    if (!_GenSecureString(static_cast<int>(secureLength), secure)) return;
    const PickCodePasswords passwords = _GenPasswords(m_strPickCode, secure);
    const std::string key = passwords.key;
    if (key.empty()) return;
    // The key starts with its recipe's mark, and looking that up gives the recipe the key was
    // built with. A pick code starting with '7' takes the default recipe, whose mark 'p' is no
    // selector and so leads back to the default.
    const pickcode::Recipe& recipe = pickcode::RecipeFor(key[0]);

    unsigned int windowStart = 0;
    if (!RandomBelow(static_cast<unsigned int>(secureLength - pickcode::kWindowLength) + 1, windowStart)) return;
    // With recipe 'c' and letter index 3, the second character is 'A' + (7 * 3 + 4) % 26, which is
    // 'Z'.
    const std::string pickCodeField = std::string(1, key[0]) + pickcode::EncodeLetter(recipe, passwords.letterIndex) +
                                      secure.substr(windowStart, pickcode::kWindowLength);
    const int offsets[pickcode::kOffsetCount] = {passwords.offset1, passwords.offset2, passwords.offset3};
    // With the same recipe and index, a first offset of 10 becomes 13 * 10 + 101 + 99 + 3 = 333,
    // the first group after the prefix.
    const std::string pickTime = pickcode::EncodePickTime(recipe, passwords.letterIndex, offsets);

    const std::string payload = Utils::GetJsonStringFromMap(
        {{"client_version", m_strClientVersion}, {"file_answer", m_strFileAnswer}, {"pick_code", m_strPickCode}});
    const std::string enp = Utils::Base64Encode(Utils::EncryptAES(payload, key));
    if (enp.empty()) return;
    std::string lead;
    if (!_GenSecureString(pickcode::kMaskLead, lead)) return;
    const std::string mask = Utils::Base64Encode(Utils::EncryptAES(lead + Utils::StringReverse(secure), m_strPickCodeKey));
    if (mask.empty()) return;
    // Measured on the payload before encryption, so the receiver can cut off the zero padding.
    const std::string psize = Utils::StringI2S(static_cast<long long>(payload.size()));
    const std::string token = Utils::StringToLowerCase(Utils::GetMD5(pickCodeField + pickTime + psize + m_strPickCodeKey));

    // Plain Base64 texts: the framework's form encoding percent-encodes
    // "+", "/" and "=" on the wire; encoding them here as well would send
    // them twice encoded.
    params["enp"] = enp;
    params["pickcode"] = pickCodeField;
    params["picktime"] = pickTime;
    params["token"] = token;
    params["mask"] = mask;
    params["secure"] = m_strSecure;
    params["psize"] = psize;
}

}  // namespace pro
