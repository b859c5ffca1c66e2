#pragma once

#include <string>

#include "facade/IKivTaskCore.h"

class IKivLoginDelegate;
class IKivNoticeDelegate;
struct KivStoreProblem;

// What the main window and the sign-in dialog ask of the facade, beyond the
// task list's part. KivAppCore passes every call on to CKivCore; the window
// tests put a fake in its place. Texts are UTF-8.
class IAppCore : public IKivTaskCore {
public:
    virtual void SetLoginDelegate(IKivLoginDelegate* delegate) = 0;
    virtual void SetNoticeDelegate(IKivNoticeDelegate* delegate) = 0;

    virtual void Login(const std::string& account, const std::string& password, bool remember,
                       bool autoLogin) = 0;
    virtual void LoginCancel() = 0;
    virtual void Logout() = 0;
    virtual bool IsLogin() = 0;

    virtual std::string GetLocalAccount() = 0;
    virtual std::string GetLocalPassword() = 0;
    virtual bool IsRemember() = 0;
    virtual bool IsAutoLogin() = 0;
    virtual std::string GetUserId() = 0;
    virtual std::string GetNickName() = 0;
    virtual std::string GetErrorMsg() = 0;
    virtual std::string GetSpaceUsedPercent() = 0;
    virtual long long GetSpaceTotalSize() = 0;
    virtual long long GetSpaceUsedSize() = 0;

    // 0 when the engine took the path (or has it already), else the
    // table's code of why it refused it.
    virtual int Upload(const std::string& path, const std::string& target, const std::string& folderName,
                       long long flag, bool start) = 0;
    virtual void Delete(const std::string& key) = 0;
    virtual void StartAll(int tag) = 0;
    virtual void StopAll(int tag) = 0;
    // Writes the task list now, as the window closes: true when written;
    // else what went wrong and which tasks the file lacks.
    virtual bool SaveTasksBeforeClose(KivStoreProblem& problem) = 0;

protected:
    ~IAppCore() = default;
};
