#include "pro/login/LoginResumeManager.h"

#include <cerrno>
#include <list>

#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/login/CredentialProtector.h"

namespace login {

namespace {

// Marks an account text kept in Base64 because the INI line could not carry
// it as it is.
const char kAccountMarker[] = "ac1:";
const size_t kAccountMarkerLength = sizeof(kAccountMarker) - 1;

bool StartsWithMarker(const std::string& text) { return text.compare(0, kAccountMarkerLength, kAccountMarker) == 0; }

}  // namespace

std::string LoginResumeManager::StoredAccount(const std::string& account)
{
    if (XPIniFile::CanStore("s", "account", account) && !StartsWithMarker(account)) return account;
    return kAccountMarker + Utils::Base64Encode(account);
}

std::string LoginResumeManager::AccountFromStored(const std::string& stored)
{
    if (!StartsWithMarker(stored)) return stored;
    std::string payload = stored.substr(kAccountMarkerLength);
    std::string account = Utils::Base64Decode(payload);
    // Only the exact form this store writes is decoded.
    if (Utils::Base64Encode(account) != payload) return stored;
    return account;
}

LoginResumeObj::LoginResumeObj() : m_bCredentialHash(false), m_bRemember(false), m_bAutoLogin(false) {}

LoginResumeObj::~LoginResumeObj() = default;

LoginResumeManager::LoginResumeManager() : m_bPlainLoaded(false)
{
    // The file holds the account and its protected credential.
    m_iniFile.SetFileMode(0600);
    // Each write holds the choices of a sign-in: a failed one may leave
    // another next start than the one told before.
    TellEachFailedWrite();
}

LoginResumeManager::~LoginResumeManager() = default;

transfer::IResumeObj* LoginResumeManager::Get(const std::string& section)
{
    std::string account;
    std::string session;
    std::string remember;
    std::string autoLogin;
    XPIniFile& ini = m_iniFile;
    if (!ini.GetValue(section, "account", account) || !ini.GetValue(section, "session", session) ||
        !ini.GetValue(section, "remember", remember) || !ini.GetValue(section, "auto", autoLogin)) {
        return nullptr;
    }
    LoginResumeObj* record = new LoginResumeObj;
    record->m_strSection = section;
    record->m_strAccount = AccountFromStored(account);
    if (CredentialProtector::IsLegacyPlain(session)) m_bPlainLoaded = true;
    record->m_strPassword =
        session.empty() ? std::string() : CredentialProtector::Unprotect(record->m_strAccount, session);
    record->m_bCredentialHash = !record->m_strPassword.empty();
    record->m_bRemember = Utils::StringS2I(remember) != 0;
    record->m_bAutoLogin = Utils::StringS2I(autoLogin) != 0;
    return record;
}

bool LoginResumeManager::UpdateRecord(const LoginResumeObj* record)
{
    // An empty section name would file the account under no header and lose
    // the remembered one; keep the store as it is.
    if (!record || record->m_strSection.empty()) return false;
    const std::string& section = record->m_strSection;
    const std::string account = StoredAccount(record->m_strAccount);
    // Checked before anything changes: a refused value must not leave an
    // emptied store behind to be written as an empty file.
    if (!XPIniFile::CanStore(section, "account", account)) return false;
    std::string session;
    int keyError = 0;
    // Only the hash is ever kept; a typed password never is, even one that
    // looks like a hash.
    if (record->m_bRemember && record->m_bCredentialHash &&
        CredentialProtector::IsLegacyPlain(record->m_strPassword)) {
        session = CredentialProtector::Protect(record->m_strAccount, record->m_strPassword, &keyError);
        if (session.empty() && keyError == 0) keyError = EIO;
    }
    if (!XPIniFile::CanStore(section, "session", session)) session.clear();
    // A choice to remember is stored only with a credential to sign in
    // with: the next start would show it ticked and ask for the password.
    const bool kept = !session.empty();
    const std::string remember = Utils::StringI2S(record->m_bRemember && kept ? 1 : 0);
    const std::string autoLogin = Utils::StringI2S(record->m_bAutoLogin && kept ? 1 : 0);
    m_nCredentialError = record->m_bRemember && !kept ? keyError : 0;
    XPIniFile& ini = m_iniFile;
    // A secret kept in the platform's store for an account that is no longer
    // remembered there goes with it.
    std::list<std::string> sections;
    ini.GetSections(sections);
    for (const std::string& stored : sections) {
        std::string storedAccount;
        std::string storedSession;
        if (ini.GetValue(stored, "account", storedAccount) && ini.GetValue(stored, "session", storedSession) &&
            CredentialProtector::IsInSecretService(storedSession)) {
            std::string plain = AccountFromStored(storedAccount);
            if (plain != record->m_strAccount || !CredentialProtector::IsInSecretService(session))
                CredentialProtector::Forget(plain);
        }
    }
    ini.Clear();
    ini.Update(section, "account", account);
    ini.Update(section, "session", session);
    ini.Update(section, "remember", remember);
    ini.Update(section, "auto", autoLogin);
    m_bPlainLoaded = false;
    NoteChange(false);
    return true;
}

void LoginResumeManager::Save() { Flush(); }

}  // namespace login
