#pragma once

#include <atomic>
#include <string>

#include "pro/common/IResumeManager.h"

namespace login {

// The remembered account: one section of "account.ini" named by user id.
class LoginResumeObj : public transfer::IResumeObj {
public:
    LoginResumeObj();
    ~LoginResumeObj() override;

    std::string m_strSection;   // the user id the record is filed under
    std::string m_strAccount;   // the account text as typed
    std::string m_strPassword;  // the typed password, or the 40-digit credential hash
    // True when m_strPassword is the credential hash (read from the file or
    // made at a sign-in), false for a password as typed, whatever its length.
    bool m_bCredentialHash;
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
    // Refills the store with this one record. False, with the store (and
    // so the file) unchanged, when the INI store would refuse a value, e.g.
    // a user id holding a line feed.
    bool UpdateRecord(const LoginResumeObj* record);
    using transfer::IResumeManager::Save;
    // Writes the file now, on the calling thread.
    virtual void Save();

    // True when the last load met a credential stored in the older plain form.
    bool LoadedPlainCredential() const { return m_bPlainLoaded.load(); }
    // The last UpdateRecord asked to remember the credential and it could
    // not be kept, so the record went in without the choice: why (an errno
    // of the key file, or EIO without one); 0 otherwise.
    int CredentialError() const { return m_nCredentialError.load(); }

    // The "account" value for an account text: the text itself when the
    // INI format carries it back unchanged, otherwise (leading or trailing
    // blanks, line breaks, or text that starts like the marker) "ac1:"
    // followed by its Base64 form. AccountFromStored reverses it; a value
    // that is not a well-formed marked one is taken as it is.
    static std::string StoredAccount(const std::string& account);
    static std::string AccountFromStored(const std::string& stored);

private:
    std::atomic<bool> m_bPlainLoaded;
    std::atomic<int> m_nCredentialError{0};
};

}  // namespace login
