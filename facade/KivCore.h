#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "facade/IKivActionDelegate.h"
#include "facade/IKivLoginDelegate.h"
#include "facade/IKivNoticeDelegate.h"
#include "facade/IKivTaskCore.h"
#include "facade/IKivTaskDelegate.h"
#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/ThreadGate.h"
#include "pro/login/LoginManager.h"
#include "pro/transfer/TransferManager.h"

// The one object through which the windows reach sign-in and the upload
// engine. It owns the sign-in manager and the upload engine, observes both
// and hands their reports to the windows' delegates; it keeps the signed-in
// user's texts, opens the engine on the user's task file at sign-in and
// closes it at sign-out, and runs the start-, stop- and delete-all passes on
// short-lived threads of its own. Engine commands do nothing until the
// engine is open for a signed-in user.
//
// Created on first use, on the user-interface thread, and never destroyed.
// Texts are UTF-8.
//
// Delegates: each report to a delegate is made under one small facade lock,
// which each Set*Delegate takes as well. So once Set*Delegate(nullptr) (or
// another delegate) has returned, no report reaches the earlier delegate
// any more: a window clears its delegate when it is destroyed. A delegate
// call must not wait for a thread that may be setting a delegate (the
// user-interface thread): it copies what it needs and posts an event.
class CKivCore : public login::ILoginObserver, public transfer::ITaskObserver, public IKivTaskCore {
public:
    static CKivCore* GetInstance();

    CKivCore(const CKivCore&) = delete;
    CKivCore& operator=(const CKivCore&) = delete;

    // ---- delegates (null allowed; each replaces the earlier one) ----
    void SetLoginDelegate(IKivLoginDelegate* delegate);
    void SetTaskDelegate(IKivTaskDelegate* delegate) override;
    void SetActionDelegate(IKivActionDelegate* delegate);
    // Problems met before a notice delegate was set are told to it here.
    void SetNoticeDelegate(IKivNoticeDelegate* delegate);

    // ---- sign-in ----
    // Returns at once; the outcome comes through the login delegate.
    void Login(const std::string& account, const std::string& password, bool remember, bool autoLogin);
    // A reply that arrives afterwards is dropped without a report.
    void LoginCancel();
    // Closes the engine (after any running pass has ended) and signs out;
    // the login delegate's LogoutFinish comes before it returns. Nothing
    // happens while nobody is signed in.
    void Logout();
    bool IsLogin();

    // The remembered (or last used) account and the credential text as the
    // sign-in manager reports it, and the two choices.
    std::string GetLocalAccount();
    std::string GetLocalPassword();
    bool IsRemember();
    bool IsAutoLogin();

    // The signed-in user's texts, as of the last successful sign-in (empty
    // after a sign-out); the error message is that of the last failed one.
    std::string GetUserId();
    std::string GetNickName();
    std::string GetErrorMsg();
    std::string GetTarget();
    std::string GetFaceUrl();
    std::string GetEmail();
    std::string GetSpaceUsedPercent();
    std::string GetLevelName();

    // Read live from the session (0 / false while signed out).
    int GetVipType();
    int GetLiangType();
    int GetLevel();
    bool IsTamsu();
    long long GetSpaceTotalSize();
    long long GetSpaceUsedSize();
    long long GetSpaceRemainSize();

    // ---- engine commands (nothing until the engine is open) ----
    // 0 when the path was taken (or stands already), else the table's code
    // of why the engine refused it (ErrorCode::kBadName: a name it cannot keep).
    int Upload(const std::string& path, const std::string& target, const std::string& folderName, long long flag,
               bool start);
    void Stop(const std::string& key);
    void Delete(const std::string& key);
    // Each pass runs on a thread of its own; its end reaches the action
    // delegate with the tag. DeleteAll takes every task whose key contains
    // `key` (all tasks for an empty key).
    void StartAll(int tag);
    void StopAll(int tag);
    void DeleteAll(const std::string& key, int tag);

    // ---- totals and queries ----
    int GetTaskCount() override;   // 0 until the engine is open
    int GetWorkCount() override;   // 0 until the engine is open
    long long GetTotalSize();
    long long GetCurrentSpeed() override;
    int GetLeftTime() override;
    std::map<std::string, std::string> GetErrorList(const std::string& folderKey) override;

    // Writes the task list now, as the window closes (before Logout): true
    // when it was written or no engine is open. Else `problem` gives the
    // folder, the reason and the tasks the file on disk lacks; a second call
    // tries once more.
    bool SaveTasksBeforeClose(KivStoreProblem& problem);

    // ---- the managers' reports (not for the windows) ----
    void LoginFinish() override;
    void LogoutFinish() override;
    void AddTask(transfer::TaskItem* item) override;
    void UpdateTask(transfer::TaskItem* item) override;
    void DelTask(const std::wstring& key) override;
    void ResumeTaskFinish() override;

    // ---- test seams ----
    // Pass threads started and not yet ended.
    int GetLivePassCountForTest();
    // True from the moment Logout refuses new passes until it returns.
    bool IsSigningOutForTest();
    // The task file the engine was last opened on ("" before that).
    std::string GetTaskFilePathForTest();
    // Runs on each pass thread before its pass (null: nothing).
    static void SetPassStartHookForTest(void (*hook)(int tag));

    // The words of a store error as XPIniFile::GetLastError gives it.
    static std::string StoreErrorReason(int error);

private:
    // Relays one store's failures to the facade, naming the file.
    class StoreRelay final : public transfer::IResumeFailureObserver {
    public:
        StoreRelay(CKivCore* core, KivStoreProblem::File file) : m_pCore(core), m_file(file) {}
        void ResumeFileFailed(const std::string& path, bool writing, int error) override;
        void ResumeFileWritten(const std::string& path) override;
        void ResumeBesideFileFailed(const std::string& path, int error) override;

    private:
        CKivCore* m_pCore;
        KivStoreProblem::File m_file;
    };
    void StoreFailed(KivStoreProblem::File file, const std::string& path, bool writing, int error);
    // To the notice delegate, or kept for it until one is set.
    void Tell(const KivStoreProblem& problem);
    void StoreWritten(KivStoreProblem::File file);
    // An account problem whose consequence (what was chosen, what the next
    // start does) is the one told last is not told again; under m_textMutex.
    bool IsNewAccountConsequenceLocked(const KivStoreProblem& problem, const std::string& chosen);
    // Fills in the tasks listed now that the task file on the disk lacks.
    void NoteMissingTasks(KivStoreProblem& problem);
    // Keeps the set of tasks that stand in the list: an add lists one; a
    // report of its end (finished, or TASK_NONE for a deletion) drops it.
    void NoteTask(const transfer::TaskItem& item, bool added);

    CKivCore();
    ~CKivCore() = default;

    // The handed-to-each-pass record; the thread frees it.
    struct AllPassRecord {
        CKivCore* core;
        long long tag;
        std::string key;
    };
    enum class Pass { Start, Stop, Delete };

    static unsigned long _StartAllThread(void* record);
    static unsigned long _StopAllThread(void* record);
    static unsigned long _DeleteAllThread(void* record);

    bool IsEngineReady();
    void StartPass(Pass pass, const std::string& key, int tag);
    // A pass thread's body: takes over and frees its record.
    static unsigned long RunPassRecord(void* record, Pass pass);
    void RunPass(Pass pass, const std::string& key, int tag);
    // The task file of a user id ("" when the client's folder is not used).
    std::string BuildTaskFilePath(const std::string& userId);

    // The client's own folder as taken at start: made for the user alone,
    // or closed to others. When another user's (`foreign`), `path` is ""
    // and nothing is read from it or written to it.
    struct ConfigFolder {
        std::string path;
        bool foreign = false;
    };
    static ConfigFolder TakeConfigFolder();

    static CKivCore* m_hInstance;
    static std::atomic<void (*)(int)> m_passStartHook;

    // Delegates, under m_delegateMutex (also held across every report).
    IKivLoginDelegate* m_pLoginDelegate;
    IKivTaskDelegate* m_pTaskDelegate;
    IKivActionDelegate* m_pActionDelegate;
    IKivNoticeDelegate* m_pNoticeDelegate;
    // Told before a notice delegate was there; a few at most.
    std::vector<KivStoreProblem> m_pendingProblems;
    StoreRelay m_accountRelay;
    StoreRelay m_taskRelay;
    // Taken before the sign-in manager reads its file there.
    const ConfigFolder m_config;

    login::CLoginManager m_loginManager;
    transfer::CTransferManager m_transferManager;

    // Cached texts and choices, under m_textMutex.
    std::string m_strUserId;
    std::string m_strNickName;
    std::string m_strErrorMsg;
    std::string m_strTarget;
    std::string m_strLocalAccount;
    std::string m_strLocalPassword;
    std::string m_strFaceUrl;
    std::string m_strEmail;
    std::string m_strSpaceUsedPercent;
    std::string m_strLevelName;
    bool m_bRemember;
    bool m_bAutoLogin;
    // What the account file holds (as read at start, then as last written),
    // and whether its writes fail now.
    std::string m_strStoredAccount;
    bool m_bStoredRemember;
    bool m_bStoredAutoLogin;
    bool m_bAccountWriteFailing;
    // The consequence of the account problem told last ("" once a write
    // has kept what was chosen).
    std::string m_strToldAccountConsequence;
    // The tasks the engine has reported and not ended, and the last failed
    // read or write of their file.
    std::set<std::string> m_taskKeys;
    std::string m_strTaskFailFolder;
    std::string m_strTaskFailReason;
    // The task list's last write failed (no write succeeded since); a
    // sign-out is under way, whose last write is told by Logout itself.
    bool m_bTaskWriteFailing = false;
    bool m_bSigningOut = false;

    // Lock order: m_engineMutex before every lock of the engine and of the
    // sign-in manager; m_delegateMutex inside their reports (the delegates
    // are called under it, so a delegate never signs in or out from inside
    // a report: it posts that to its own thread); m_textMutex a leaf.
    Mutex m_delegateMutex;
    Mutex m_textMutex;
    // Opening and closing the engine, and the commands that change its
    // tasks, are one step each under this lock; the flag is read without it.
    Mutex m_engineMutex;
    std::atomic<bool> m_bEngineOpen;
    std::string m_strTaskFilePath;

    // Live pass threads; Logout closes it and waits for these. A leaf.
    ThreadGate m_passes;
};
