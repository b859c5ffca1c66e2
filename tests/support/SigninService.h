#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace kivtest {

// The service's sign-in call on a LoopbackService: checks the form keys and
// their order, the client version and the signature made with the signing
// key, then answers with the account's scripted reply.
class SigninService {
public:
    SigninService(LoopbackService& service, const std::string& signingKey);

    // A known account; `reply` is the JSON object sent on success.
    void AddAccount(const std::string& account, const std::string& password, const std::string& reply);
    // Answers every sign-in with this reply instead (e.g. a 500 or a stall).
    void SetOverride(const ScriptedReply& reply);
    void ClearOverride();

    // Sign-in requests seen, and how many of them were well formed and signed.
    int Attempts() const;
    int Valid() const;
    // Why the last refused request was refused ("" when none was).
    std::string LastProblem() const;

    static constexpr const char* kPath = "/app/clogin";

private:
    ScriptedReply Handle(const RecordedRequest& request);

    struct Account {
        std::string passwordHash;  // lower-case SHA-1 text of the password
        std::string reply;
    };

    std::string m_signingKey;
    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts;
    bool m_override = false;
    ScriptedReply m_overrideReply;
    int m_attempts = 0;
    int m_valid = 0;
    std::string m_lastProblem;
};

}  // namespace kivtest
