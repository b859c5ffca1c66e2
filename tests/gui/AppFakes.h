#pragma once

// A fake of the facade as the main window and the sign-in dialog see it,
// and of the window around the dialog. Sign-ins stay pending until the test
// answers them; reports are relayed under one lock that the Set*Delegate
// calls take too, as the facade does.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade/IKivLoginDelegate.h"
#include "facade/IKivNoticeDelegate.h"
#include "facade/IKivTaskDelegate.h"
#include "pro/transfer/task/TaskItem.h"
#include "src/IAppCore.h"
#include "src/ILoginHost.h"

namespace kivtest {

class FakeAppCore : public IAppCore {
public:
    struct LoginCall {
        std::string account;
        std::string password;
        bool remember;
        bool autoLogin;
    };
    struct UploadCall {
        std::string path;
        bool start;
    };

    // ---- delegates and relays ----
    void SetTaskDelegate(IKivTaskDelegate* delegate) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        m_task = delegate;
    }
    void SetLoginDelegate(IKivLoginDelegate* delegate) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        m_login = delegate;
    }
    void SetNoticeDelegate(IKivNoticeDelegate* delegate) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        m_notice = delegate;
    }
    IKivNoticeDelegate* NoticeDelegate()
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        return m_notice;
    }
    // Tells the window of a store problem from another thread, as the
    // store's save thread does.
    void TellStoreFailed(const KivStoreProblem& problem)
    {
        std::thread saver([this, problem] {
            std::lock_guard<std::recursive_mutex> lock(m_relay);
            if (m_notice) m_notice->StoreFailed(problem);
        });
        saver.join();
    }
    IKivTaskDelegate* TaskDelegate()
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        return m_task;
    }
    IKivLoginDelegate* LoginDelegate()
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        return m_login;
    }
    void Add(transfer::TaskItem task)
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        if (m_task) m_task->AddTask(&task);
    }
    void Update(transfer::TaskItem task)
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        if (m_task) m_task->UpdateTask(&task);
    }
    void Del(const std::wstring& key)
    {
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        if (m_task) m_task->DelTask(key);
    }

    // Answers the pending sign-in from another thread, as the sign-in
    // thread does.
    void AnswerLogin(bool ok, const std::string& error = std::string())
    {
        std::thread signin([this, ok, error] {
            if (ok) {
                signedIn = true;
            } else {
                std::lock_guard<std::mutex> lock(m_texts);
                errorMsg = error;
            }
            std::lock_guard<std::recursive_mutex> lock(m_relay);
            if (!m_login) return;
            if (ok)
                m_login->LoginSucceed();
            else
                m_login->LoginFailed();
        });
        signin.join();
    }

    // ---- task part ----
    int GetTaskCount() override { return taskCount; }
    int GetWorkCount() override { return workCount; }
    long long GetCurrentSpeed() override { return 0; }
    int GetLeftTime() override { return 0; }
    std::map<std::string, std::string> GetErrorList(const std::string& folderKey) override
    {
        auto it = errorLists.find(folderKey);
        return it == errorLists.end() ? std::map<std::string, std::string>() : it->second;
    }

    // ---- sign-in ----
    void Login(const std::string& account, const std::string& password, bool remember, bool autoLogin) override
    {
        logins.push_back({account, password, remember, autoLogin});
    }
    void LoginCancel() override
    {
        ++loginCancels;
        calls.push_back("LoginCancel");
    }
    void Logout() override
    {
        ++logouts;
        calls.push_back("Logout");
        if (!signedIn.exchange(false)) return;
        std::lock_guard<std::recursive_mutex> lock(m_relay);
        if (m_login) m_login->LogoutFinish();
    }
    bool IsLogin() override { return signedIn; }

    std::string GetLocalAccount() override { return localAccount; }
    std::string GetLocalPassword() override { return localPassword; }
    bool IsRemember() override { return remember; }
    bool IsAutoLogin() override { return autoLogin; }
    std::string GetUserId() override { return userId; }
    std::string GetNickName() override { return nickName; }
    std::string GetErrorMsg() override
    {
        std::lock_guard<std::mutex> lock(m_texts);
        return errorMsg;
    }
    std::string GetSpaceUsedPercent() override { return spaceUsedPercent; }
    long long GetSpaceTotalSize() override { return spaceTotal; }
    long long GetSpaceUsedSize() override { return spaceUsed; }

    // ---- engine commands ----
    int Upload(const std::string& path, const std::string&, const std::string&, long long, bool start) override
    {
        uploads.push_back({path, start});
        auto refused = refusals.find(path);
        return refused == refusals.end() ? 0 : refused->second;
    }
    void Delete(const std::string& key) override { deletes.push_back(key); }
    void StartAll(int) override
    {
        ++startAlls;
        calls.push_back("StartAll");
    }
    void StopAll(int) override
    {
        ++stopAlls;
        calls.push_back("StopAll");
    }

    // The task list's write at close: fails while `closeFailures` is above
    // 0 (each call takes one), with `closeProblem`.
    bool SaveTasksBeforeClose(KivStoreProblem& problem) override
    {
        ++closeSaves;
        calls.push_back("SaveTasksBeforeClose");
        if (closeFailures <= 0) return true;
        --closeFailures;
        problem = closeProblem;
        return false;
    }

    // Calls that reach the engine.
    size_t EngineCalls() const { return uploads.size() + deletes.size() + startAlls + stopAlls; }

    // What the fake answers; user-interface thread unless atomic.
    std::atomic<bool> signedIn{false};
    std::atomic<int> taskCount{0};
    std::atomic<int> workCount{0};
    std::string localAccount, localPassword;
    bool remember = false, autoLogin = false;
    std::string userId, nickName, spaceUsedPercent;
    long long spaceTotal = 0, spaceUsed = 0;
    std::map<std::string, std::map<std::string, std::string>> errorLists;
    int closeFailures = 0;
    KivStoreProblem closeProblem;
    int closeSaves = 0;
    // Paths the engine refuses, with the code it gives.
    std::map<std::string, int> refusals;

    // What it was asked; user-interface thread.
    std::vector<LoginCall> logins;
    int loginCancels = 0;
    int logouts = 0;
    std::vector<UploadCall> uploads;
    std::vector<std::string> deletes;
    int startAlls = 0;
    int stopAlls = 0;
    // Passes, sign-out and cancels in the order they came.
    std::vector<std::string> calls;

private:
    std::recursive_mutex m_relay;
    std::mutex m_texts;
    std::string errorMsg;
    IKivTaskDelegate* m_task = nullptr;
    IKivLoginDelegate* m_login = nullptr;
    IKivNoticeDelegate* m_notice = nullptr;
};

class FakeLoginHost : public ILoginHost {
public:
    void LoginSucceed() override { ++succeeded; }
    void LogoutSucceed() override { ++loggedOut; }
    int succeeded = 0;
    int loggedOut = 0;
};

}  // namespace kivtest
