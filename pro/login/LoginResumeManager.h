#pragma once

#include <atomic>
#include <string>

#include "pro/transfer/task/IResumeManager.h"

namespace login {

// The remembered account: one section of "account.ini" named by user id.
class LoginResumeObj : public transfer::IResumeObj {
public:
    LoginResumeObj();
    ~LoginResumeObj() override;

    std::string m_strSection;   // the user id the record is filed under
    std::string m_strAccount;   // the account text as typed
    std::string m_strPassword;  // the typed password, or the 40-digit credential hash
    bool m_bRemember;
    bool m_bAutoLogin;
};

// Store of "account.ini". It writes at once (no save thread) and keeps the
// credential only in protected form.
class LoginResumeManager : public transfer::IResumeManager {
public:
    LoginResumeManager();
    ~LoginResumeManager() override;

    transfer::IResumeObj* Get(const std::string& section) override;
    void Update(void* record) override;
    using transfer::IResumeManager::Save;
    // Writes the file now, on the calling thread.
    virtual void Save();

    // True when the last load met a credential stored in the older plain form.
    bool LoadedPlainCredential() const { return m_bPlainLoaded.load(); }

private:
    std::atomic<bool> m_bPlainLoaded;
};

}  // namespace login
