#pragma once

#include <map>
#include <string>

#include "pro/HttpRequest.h"
#include "pro/PickCodeResponse.h"
#include "pro/PickCodeScheme.h"

namespace pro {

// Result of key generation: the derived key and the numbers drawn for it.
struct PickCodePasswords {
    char key[256];  // zero-terminated; empty when no key could be made
    int letterIndex;
    int offset1;
    int offset2;
    int offset3;
};

// Resolves a pick code into the file's name, size, digests and download
// URLs at the pick-code endpoint, in the key scheme of PickCodeScheme.h.
class CPickCodeRequest : public CHttpRequestOf<CPickCodeResponse> {
public:
    CPickCodeRequest(const std::string& pickCode, const std::string& fileAnswer);

    // Without a usable key, secure string length or random source the
    // request carries no field of its own (only the framework's).
    void buildParameters(std::string& url, HttpMethod& method, ParamMap& params) override;

    // `count` characters of 0-9, a-z, A-Z from the system's random source;
    // false (out empty) when the source fails.
    static bool _GenSecureString(int count, std::string& out);
    // Draws the numbers and derives the key for `pickCode` from `secure`.
    static PickCodePasswords _GenPasswords(std::string pickCode, std::string secure);
    // The key of known numbers; "" when a number is out of its bound.
    static std::string _GetPassword(std::string selector, std::string secure, int letterIndex, int offset1,
                                    int offset2, int offset3);

private:
    std::string m_strPickCode;
    std::string m_strClientVersion;
    std::string m_strSecure;
    std::string m_strPickCodeKey;
    std::string m_strFileAnswer;
};

}  // namespace pro
