#include "pro/login/LoginResumeManager.h"

#include <list>

#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/login/CredentialProtector.h"

namespace login {

LoginResumeObj::LoginResumeObj() : m_bRemember(false), m_bAutoLogin(false) {}

LoginResumeObj::~LoginResumeObj() = default;

LoginResumeManager::LoginResumeManager() : m_bPlainLoaded(false)
{
    // The file holds the account and its protected credential.
    m_iniFile.SetFileMode(0600);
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
    record->m_strAccount = account;
    if (CredentialProtector::IsLegacyPlain(session)) m_bPlainLoaded = true;
    record->m_strPassword = session.empty() ? std::string() : CredentialProtector::Unprotect(account, session);
    record->m_bRemember = Utils::StringS2I(remember) != 0;
    record->m_bAutoLogin = Utils::StringS2I(autoLogin) != 0;
    return record;
}

void LoginResumeManager::Update(void* raw)
{
    const LoginResumeObj* record = static_cast<const LoginResumeObj*>(raw);
    // An empty section name would file the account under "[]" and lose the
    // remembered one; keep the store as it is.
    if (!record || record->m_strSection.empty()) return;
    std::string session;
    if (record->m_bRemember && CredentialProtector::IsLegacyPlain(record->m_strPassword)) {
        session = CredentialProtector::Protect(record->m_strAccount, record->m_strPassword);
    }
    XPIniFile& ini = m_iniFile;
    // A secret kept in the platform's store for an account that is no longer
    // remembered there goes with it.
    std::list<std::string> sections;
    ini.GetSections(sections);
    for (const std::string& section : sections) {
        std::string account;
        std::string stored;
        if (ini.GetValue(section, "account", account) && ini.GetValue(section, "session", stored) &&
            CredentialProtector::IsInSecretService(stored) &&
            (account != record->m_strAccount || !CredentialProtector::IsInSecretService(session))) {
            CredentialProtector::Forget(account);
        }
    }
    ini.Clear();
    ini.Update(record->m_strSection, "account", record->m_strAccount);
    ini.Update(record->m_strSection, "session", session);
    ini.Update(record->m_strSection, "remember", Utils::StringI2S(record->m_bRemember ? 1 : 0));
    ini.Update(record->m_strSection, "auto", Utils::StringI2S(record->m_bAutoLogin ? 1 : 0));
    m_bPlainLoaded = false;
    transfer::IResumeManager::Update(raw);
}

void LoginResumeManager::Save() { Flush(); }

}  // namespace login
