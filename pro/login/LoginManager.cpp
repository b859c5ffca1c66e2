#include "pro/login/LoginManager.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>

#include "pro/SessionManager.h"
#include "pro/UserLoginRequest.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace login {

namespace {

// One retry budget for the whole process: every third network failure ends
// a sign-in.
std::atomic<int> nRetryCnt{0};

const char kNetworkFailureText[] = "登录失败,请检查你的网络连接";
const char kNoSigningKeyText[] = "登录失败,客户端未配置登录签名密钥";

}  // namespace

CLoginManager::CLoginManager(const std::string& configFolder)
    : m_pSendToken(std::make_shared<CCancelToken>()), m_bLogin(false), m_bCancel(false)
{
    m_store.SetDelegate(this);
    // No folder: nothing is remembered, nothing read or written.
    if (configFolder.empty()) return;
    m_store.SetPath(configFolder + "account.ini");
    m_store.Load();
    // A credential found in the older plain form is rewritten protected now
    // rather than left in the clear until the next sign-in.
    if (m_store.LoadedPlainCredential()) StoreRecord();
}

CLoginManager::~CLoginManager()
{
    // First leave the sends (waiting for a callback already running on a
    // send thread), so that none reports to the observers from now on; then
    // stop them, so their threads end soon. No thread touches this object
    // afterwards.
    DetachHttpObserver();
    DetachNetErrorPolicy();
    m_pSendToken->Cancel();
}

void CLoginManager::Login(const std::string& account, const std::string& password, bool remember, bool autoLogin)
{
    if (IsLogin()) {
        NotifyLogin();
        return;
    }
    m_nCredentialError = 0;
    m_mutex.Lock();
    m_bCancel = false;
    // The remembered hash comes back as it was handed out (the sign-in
    // dialog shows it masked); any other text is a password as typed and is
    // hashed, whatever its length.
    const bool credentialHash =
        m_record.m_bCredentialHash && !password.empty() && password == m_record.m_strPassword;
    m_record.m_strAccount = account;
    m_record.m_strPassword = password;
    m_record.m_bCredentialHash = credentialHash;
    m_record.m_bRemember = remember;
    m_record.m_bAutoLogin = autoLogin;
    m_mutex.Unlock();

    // Without the signing key every signature would be wrong: say so
    // instead of asking the service.
    if (Settings::SigninSigningKey().empty()) {
        m_mutex.Lock();
        m_strErrorTips = kNoSigningKeyText;
        m_mutex.Unlock();
        NotifyLogin();
        return;
    }
    std::unique_ptr<pro::CUserLoginRequest> request(new pro::CUserLoginRequest(account, password, credentialHash));
    request->addObserver(this);
    request->setCancelToken(m_pSendToken);
    pro::CHttpClient::sendAsync(std::move(request), this);
}

bool CLoginManager::IsLogin()
{
    MutexLocker lock(m_mutex);
    return m_bLogin;
}

void CLoginManager::Cancel()
{
    MutexLocker lock(m_mutex);
    m_bLogin = false;
    m_bCancel = true;
}

bool CLoginManager::IsCancel()
{
    MutexLocker lock(m_mutex);
    return m_bCancel;
}

void CLoginManager::Logout()
{
    m_mutex.Lock();
    m_bLogin = false;
    m_bCancel = false;
    m_mutex.Unlock();
    pro::CSessionManager::Clear();
    NotifyLogout();
}

void CLoginManager::GetLoginInfo(std::string& account, std::string& password, bool& remember, bool& autoLogin)
{
    MutexLocker lock(m_mutex);
    account = m_record.m_strAccount;
    password = m_record.m_strPassword;
    remember = m_record.m_bRemember;
    autoLogin = m_record.m_bAutoLogin;
}

std::string CLoginManager::GetErrorTips()
{
    MutexLocker lock(m_mutex);
    return m_strErrorTips;
}

void CLoginManager::UpdateRememberPwd(bool remember)
{
    m_mutex.Lock();
    m_record.m_bRemember = remember;
    if (!remember) {
        m_record.m_strPassword.clear();
        m_record.m_bCredentialHash = false;
    }
    m_mutex.Unlock();
    StoreRecord();
}

void CLoginManager::UpdateAutologin(bool autoLogin)
{
    m_mutex.Lock();
    m_record.m_bAutoLogin = autoLogin;
    m_mutex.Unlock();
    StoreRecord();
}

void CLoginManager::StoreRecord()
{
    MutexLocker storeLock(m_storeMutex);
    m_nCredentialError = 0;
    m_mutex.Lock();
    LoginResumeObj copy = m_record;
    m_mutex.Unlock();
    // Nothing to file it under, or a value the file cannot hold: the
    // remembered account stays as it was rather than becoming an empty file.
    if (copy.m_strSection.empty() || !m_store.UpdateRecord(&copy)) return;
    const int notKept = m_store.CredentialError();
    if (notKept != 0) {
        // The credential could not be kept: the choices went in without
        // it, and are what this session reports too.
        MutexLocker lock(m_mutex);
        m_record.m_bRemember = false;
        m_record.m_bAutoLogin = false;
    }
    m_nCredentialError = notKept;
    m_store.Save();
}

int CLoginManager::GetCredentialError() { return m_nCredentialError.load(); }

std::string CLoginManager::GetKivUserName() { return pro::CSessionManager::GetKivUserName(); }
std::string CLoginManager::GetUserId() { return pro::CSessionManager::GetUserId(); }
std::string CLoginManager::GetLevelName() { return pro::CSessionManager::GetLevelName(); }
std::string CLoginManager::GetFaceUrl() { return pro::CSessionManager::GetFaceUrl(); }
std::string CLoginManager::GetEmail() { return pro::CSessionManager::GetEmail(); }
std::string CLoginManager::GetSpaceUsedPercent() { return pro::CSessionManager::GetSpaceUsedPercent(); }
std::string CLoginManager::GetTarget() { return pro::CSessionManager::GetTarget(); }
std::string CLoginManager::GetMeId() { return pro::CSessionManager::GetMeId(); }
std::string CLoginManager::GetTamsuId() { return pro::CSessionManager::GetTamsuId(); }
int CLoginManager::GetVipType() { return pro::CSessionManager::GetVipType(); }
int CLoginManager::GetLiangType() { return pro::CSessionManager::GetLiangType(); }
int CLoginManager::GetLevel() { return pro::CSessionManager::GetLevel(); }
bool CLoginManager::IsTamsu() { return pro::CSessionManager::GetIsTamsu(); }
long long CLoginManager::GetSpaceTotalSize() { return pro::CSessionManager::GetSpaceTotalSize(); }
long long CLoginManager::GetSpaceUsedSize() { return pro::CSessionManager::GetSpaceUsedSize(); }
long long CLoginManager::GetSpaceRemainSize() { return pro::CSessionManager::GetSpaceRemainSize(); }

void CLoginManager::AddObserver(ILoginObserver* observer)
{
    MutexLocker lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void CLoginManager::RemoveObserver(ILoginObserver* observer)
{
    MutexLocker lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end()) m_observers.erase(it);
}

bool CLoginManager::SetLoginResponse(const std::string& reply)
{
    Json::Value root;
    if (!Utils::ParseJson(reply, root) || !root.isObject()) return false;
    pro::ApplyLoginReply(root, pro::LOGIN_REPLY_TEXT);
    return true;
}

bool CLoginManager::LoadFinish(transfer::IResumeObj* record)
{
    LoginResumeObj* loaded = dynamic_cast<LoginResumeObj*>(record);
    if (loaded) {
        MutexLocker lock(m_mutex);
        m_record = *loaded;
    }
    return true;
}

void CLoginManager::HttpError(pro::CHttpRequest*, pro::CHttpError*)
{
    {
        MutexLocker lock(m_mutex);
        if (m_bCancel) return;
        m_bLogin = false;
        m_strErrorTips = kNetworkFailureText;
    }
    NotifyLogin(true);
}

void CLoginManager::HttpResponse(pro::CHttpRequest*, pro::CHttpResponse* response)
{
    bool store = false;
    {
        // The cancel check and the sign-in mark are one step, so a Cancel
        // can never be followed by a LoginFinish.
        MutexLocker lock(m_mutex);
        if (m_bCancel) return;
        if (response->isError()) {
            m_strErrorTips = response->errorMessage();
        } else {
            m_bLogin = true;
            std::string userId = pro::CSessionManager::GetUserId();
            if (!m_record.m_bCredentialHash) {
                if (!userId.empty()) m_record.m_strSection = userId;
                std::string hash;
                if (Utils::GetHash(m_record.m_strPassword, hash)) {
                    m_record.m_strPassword = hash;
                    m_record.m_bCredentialHash = true;
                }
            }
            // A reply without a user id has nothing to file the account
            // under: the remembered one stays as it is.
            store = !userId.empty();
        }
    }
    if (store) StoreRecord();
    // Writing the record may take a while; a Cancel meanwhile still wins.
    NotifyLogin(true);
}

void CLoginManager::HttpCancel(pro::CHttpRequest*) {}

bool CLoginManager::NetError()
{
    int count = ++nRetryCnt;
    return count % 3 != 0;
}

void CLoginManager::NotifyLogin(bool unlessCancelled) { Notify(&ILoginObserver::LoginFinish, unlessCancelled); }

void CLoginManager::NotifyLogout() { Notify(&ILoginObserver::LogoutFinish, false); }

void CLoginManager::Notify(void (ILoginObserver::*slot)(), bool unlessCancelled)
{
    m_mutex.Lock();
    if (unlessCancelled && m_bCancel) {
        m_mutex.Unlock();
        return;
    }
    std::vector<ILoginObserver*> observers = m_observers;
    m_mutex.Unlock();
    // Outside the lock: an observer may call back into the manager.
    for (ILoginObserver* observer : observers) (observer->*slot)();
}

}  // namespace login
