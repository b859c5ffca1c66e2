#pragma once

// "account.ini" as a sign-in with both boxes ticked leaves it: the account
// filed under its user id, with its credential hash kept protected.

#include <string>

#include "pro/common/Utils.h"
#include "pro/login/LoginResumeManager.h"

namespace kivtest {

// False when the record could not be made or written.
inline bool RememberAccount(const std::string& file, const std::string& userId, const std::string& account,
                            const std::string& password)
{
    login::LoginResumeManager store;
    store.SetPath(file);
    login::LoginResumeObj record;
    record.m_strSection = userId;
    record.m_strAccount = account;
    std::string hash;
    if (!Utils::GetHash(password, hash)) return false;
    record.m_strPassword = Utils::StringToLowerCase(hash);
    record.m_bCredentialHash = true;
    record.m_bRemember = true;
    record.m_bAutoLogin = true;
    if (!store.UpdateRecord(&record)) return false;
    store.Save();
    return Utils::IsExist(file);
}

}  // namespace kivtest
