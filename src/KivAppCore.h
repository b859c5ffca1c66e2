/*
 * Adapts the facade singleton to the abstract interface the windows are written against, so that
 * they depend on IAppCore alone. The one instance comes from GetInstance, which binds it to its
 * CKivCore for good; the private constructor and destructor keep other code from making or
 * deleting one.
 */
#pragma once

#include "src/IAppCore.h"

// Declared only: the class holds just a pointer, so users of this header do not pull in the
// facade's own.
class CKivCore;

// The windows' view of the facade: every call goes to CKivCore. Made on
// first use on the user-interface thread (which makes the facade too) and
// never destroyed, like the facade.
class KivAppCore final : public IAppCore {
public:
    static KivAppCore* GetInstance();

    void SetTaskDelegate(IKivTaskDelegate* delegate) override;
    int GetTaskCount() override;
    int GetWorkCount() override;
    long long GetCurrentSpeed() override;
    int GetLeftTime() override;
    std::map<std::string, std::string> GetErrorList(const std::string& folderKey) override;

    void SetLoginDelegate(IKivLoginDelegate* delegate) override;
    void SetNoticeDelegate(IKivNoticeDelegate* delegate) override;
    void Login(const std::string& account, const std::string& password, bool remember, bool autoLogin) override;
    void LoginCancel() override;
    void Logout() override;
    bool IsLogin() override;
    std::string GetLocalAccount() override;
    std::string GetLocalPassword() override;
    bool IsRemember() override;
    bool IsAutoLogin() override;
    std::string GetUserId() override;
    std::string GetNickName() override;
    std::string GetErrorMsg() override;
    std::string GetSpaceUsedPercent() override;
    long long GetSpaceTotalSize() override;
    long long GetSpaceUsedSize() override;
    int Upload(const std::string& path, const std::string& target, const std::string& folderName, long long flag,
               bool start) override;
    void Delete(const std::string& key) override;
    void StartAll(int tag) override;
    void StopAll(int tag) override;
    bool SaveTasksBeforeClose(KivStoreProblem& problem) override;

private:
    // Stores the pointer unchecked; each later call goes through it, so it must not be null.
    explicit KivAppCore(CKivCore* core) : m_pCore(core) {}
    ~KivAppCore() = default;

    // Not owned: the destructor leaves the facade alone.
    CKivCore* m_pCore;
};
