#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace kivtest {

// The pick-code endpoint on a LoopbackService, in the key scheme of
// pro/PickCodeScheme.h (the same recipe table): checks a request's form,
// token, mask, "pickcode" window, "psize" and payload, then answers with a
// reply wrapped the same way for the pick code's scripted outcome.
class PickCodeService {
public:
    struct File {
        std::string name;
        // A well-formed digest unless the test gives the file's own.
        std::string sha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
        std::string quickId;
        long long size = 0;
        std::vector<std::string> urls;
    };

    PickCodeService(LoopbackService& service, const std::string& pickCodeKey, int secureLength);

    // A pick code that resolves to `file`.
    void AddFile(const std::string& pickCode, const File& file);
    // A pick code the endpoint refuses: "State" false with this code and message.
    void AddRefusal(const std::string& pickCode, int code, const std::string& message);
    // Faults: the reply's token altered in one character; or this text in
    // place of every reply payload (wrapped as usual).
    void SetTamperReplyToken(bool on);
    void SetPayloadOverride(const std::string& payload);

    // Requests seen, and how many passed every check.
    int Attempts() const;
    int Valid() const;
    // Why the last refused request was refused ("" when none was).
    std::string LastProblem() const;
    // The payload object of the last valid request, as decrypted.
    std::string LastPayload() const;

    // The reply object for `payload`, wrapped in the recipe of `mark`.
    static std::string WrapReply(const std::string& payload, char mark, const std::string& pickCodeKey,
                                 int secureLength);
    // The payload of a file and of a refusal.
    static std::string FilePayload(const File& file);
    static std::string RefusalPayload(int code, const std::string& message);

    static constexpr const char* kPath = "/default/index.php";

private:
    ScriptedReply Handle(const RecordedRequest& request);
    // The decrypted payload of a well-formed request; "" with `problem` set
    // otherwise.
    std::string Open(const std::map<std::string, std::string>& form, std::string& problem) const;

    std::string m_key;
    int m_secureLength;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_payloads;  // pick code -> reply payload
    bool m_tamperToken = false;
    bool m_override = false;
    std::string m_overridePayload;
    int m_attempts = 0;
    int m_valid = 0;
    std::string m_lastProblem;
    std::string m_lastPayload;
};

}  // namespace kivtest
