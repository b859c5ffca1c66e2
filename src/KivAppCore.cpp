/*
 * Passes the windows' calls on to the CKivCore held in m_pCore, arguments and results unchanged.
 * GetInstance ties the two objects together on first use; after that each method is a single call
 * on the facade. Nothing is cached, checked or locked here, so preconditions, call order and
 * failure results are the facade's own.
 */
#include "src/KivAppCore.h"

#include "facade/KivCore.h"

KivAppCore* KivAppCore::GetInstance()
{
    // The local static is initialised once, in the first call, and only then is
    // CKivCore::GetInstance asked. What is static is a pointer, so program exit runs no destructor
    // on the object.
    static KivAppCore* const instance = new KivAppCore(CKivCore::GetInstance());
    return instance;
}

// The pointer goes straight through, null included. No copy stays here, so replacing or clearing a
// delegate needs no second step.
void KivAppCore::SetTaskDelegate(IKivTaskDelegate* delegate) { m_pCore->SetTaskDelegate(delegate); }
int KivAppCore::GetTaskCount() { return m_pCore->GetTaskCount(); }
int KivAppCore::GetWorkCount() { return m_pCore->GetWorkCount(); }
long long KivAppCore::GetCurrentSpeed() { return m_pCore->GetCurrentSpeed(); }
int KivAppCore::GetLeftTime() { return m_pCore->GetLeftTime(); }
std::map<std::string, std::string> KivAppCore::GetErrorList(const std::string& folderKey)
{
    return m_pCore->GetErrorList(folderKey);
}

void KivAppCore::SetLoginDelegate(IKivLoginDelegate* delegate) { m_pCore->SetLoginDelegate(delegate); }
void KivAppCore::SetNoticeDelegate(IKivNoticeDelegate* delegate) { m_pCore->SetNoticeDelegate(delegate); }
void KivAppCore::Login(const std::string& account, const std::string& password, bool remember, bool autoLogin)
{
    m_pCore->Login(account, password, remember, autoLogin);
}
void KivAppCore::LoginCancel() { m_pCore->LoginCancel(); }
void KivAppCore::Logout() { m_pCore->Logout(); }
bool KivAppCore::IsLogin() { return m_pCore->IsLogin(); }
std::string KivAppCore::GetLocalAccount() { return m_pCore->GetLocalAccount(); }
std::string KivAppCore::GetLocalPassword() { return m_pCore->GetLocalPassword(); }
bool KivAppCore::IsRemember() { return m_pCore->IsRemember(); }
bool KivAppCore::IsAutoLogin() { return m_pCore->IsAutoLogin(); }
std::string KivAppCore::GetUserId() { return m_pCore->GetUserId(); }
std::string KivAppCore::GetNickName() { return m_pCore->GetNickName(); }
std::string KivAppCore::GetErrorMsg() { return m_pCore->GetErrorMsg(); }
std::string KivAppCore::GetSpaceUsedPercent() { return m_pCore->GetSpaceUsedPercent(); }
long long KivAppCore::GetSpaceTotalSize() { return m_pCore->GetSpaceTotalSize(); }
long long KivAppCore::GetSpaceUsedSize() { return m_pCore->GetSpaceUsedSize(); }
int KivAppCore::Upload(const std::string& path, const std::string& target, const std::string& folderName,
                       long long flag, bool start)
{
    return m_pCore->Upload(path, target, folderName, flag, start);
}
void KivAppCore::Delete(const std::string& key) { m_pCore->Delete(key); }
void KivAppCore::StartAll(int tag) { m_pCore->StartAll(tag); }
void KivAppCore::StopAll(int tag) { m_pCore->StopAll(tag); }
// Whatever the facade writes lands in the caller's own object through the reference; this layer
// never looks inside it.
bool KivAppCore::SaveTasksBeforeClose(KivStoreProblem& problem) { return m_pCore->SaveTasksBeforeClose(problem); }
