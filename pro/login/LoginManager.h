#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "pro/HttpRequest.h"
#include "pro/common/thread/Mutex.h"
#include "pro/login/LoginResumeManager.h"
#include "pro/common/IResumeManager.h"

namespace login {

class ILoginObserver {
public:
    virtual void LoginFinish() = 0;
    virtual void LogoutFinish() = 0;

protected:
    ~ILoginObserver() = default;
};

// Signs the user in (on a thread of its own) and out, keeps the last error
// text and remembers the credentials in "account.ini" of the folder it is
// given (none when that is "").
class CLoginManager final : public transfer::IResumeLoadDelegate, public pro::IHttpObserver, public pro::INetError {
public:
    explicit CLoginManager(const std::string& configFolder);
    // A sign-in still in flight is stopped and left: its thread no longer
    // calls into the manager once the destructor has begun.
    ~CLoginManager();
    CLoginManager(const CLoginManager&) = delete;
    CLoginManager& operator=(const CLoginManager&) = delete;

    void Login(const std::string& account, const std::string& password, bool remember, bool autoLogin);
    bool IsLogin();
    void Cancel();
    bool IsCancel();
    void Logout();

    void GetLoginInfo(std::string& account, std::string& password, bool& remember, bool& autoLogin);
    std::string GetErrorTips();
    // The last write of "account.ini" was asked to remember the credential
    // and could not keep it (the key file could not be had): why, an errno;
    // the choices were then stored and reported unticked. 0 otherwise.
    int GetCredentialError();
    void UpdateRememberPwd(bool remember);
    void UpdateAutologin(bool autoLogin);

    std::string GetKivUserName();
    std::string GetUserId();
    std::string GetLevelName();
    std::string GetFaceUrl();
    std::string GetEmail();
    std::string GetSpaceUsedPercent();
    std::string GetTarget();
    std::string GetMeId();
    std::string GetTamsuId();
    int GetVipType();
    int GetLiangType();
    int GetLevel();
    bool IsTamsu();
    long long GetSpaceTotalSize();
    long long GetSpaceUsedSize();
    long long GetSpaceRemainSize();

    void AddObserver(ILoginObserver* observer);
    void RemoveObserver(ILoginObserver* observer);
    // Told when "account.ini" cannot be read or written (a failure of the
    // load at construction is told when it is set).
    void SetStoreFailureObserver(transfer::IResumeFailureObserver* observer) { m_store.SetFailureObserver(observer); }

    bool SetLoginResponse(const std::string& reply);

    // IResumeLoadDelegate
    bool LoadFinish(transfer::IResumeObj* record) override;
    // IHttpObserver
    void HttpError(pro::CHttpRequest* request, pro::CHttpError* error) override;
    void HttpResponse(pro::CHttpRequest* request, pro::CHttpResponse* response) override;
    void HttpCancel(pro::CHttpRequest* request) override;
    // INetError
    bool NetError() override;

private:
    // Tells every observer; from a sign-in thread (`unlessCancelled`) only
    // while no Cancel has come.
    void NotifyLogin(bool unlessCancelled = false);
    void NotifyLogout();
    void Notify(void (ILoginObserver::*slot)(), bool unlessCancelled);
    void StoreRecord();

    // Stops the sign-ins in flight when the manager goes.
    std::shared_ptr<CCancelToken> m_pSendToken;
    bool m_bLogin;
    bool m_bCancel;
    Mutex m_mutex;
    // Serialises writes of "account.ini" (which may wait on the secret
    // service) without holding m_mutex, so the latest record lands last.
    Mutex m_storeMutex;
    std::string m_strErrorTips;
    std::atomic<int> m_nCredentialError{0};
    LoginResumeObj m_record;
    std::vector<ILoginObserver*> m_observers;
    LoginResumeManager m_store;
};

}  // namespace login
