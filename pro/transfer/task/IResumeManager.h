#pragma once

#include <string>

#include "pro/common/XPIniFile.h"
#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/WakeUp.h"

namespace transfer {

class ITaskObj;

// Base of every record that survives a restart.
class IResumeObj {
public:
    IResumeObj();
    virtual ~IResumeObj();

    long long m_nTotalSize;
    long long m_nTransferSize;
    // -1 for every task the application creates: such a record is kept even
    // when its local path has gone.
    long long m_nFlag;
};

// Receives each record while a store loads; copies what it needs (the store
// deletes the record afterwards) and answers false to stop the load.
class IResumeLoadDelegate {
public:
    virtual bool LoadFinish(IResumeObj* record) = 0;

protected:
    ~IResumeLoadDelegate() = default;
};

// Told when a store's file could not be read or written: once per spell
// of failures (a load that failed, or the first of a row of failed writes),
// and again only after a write has succeeded since (ResumeFileWritten) or
// the store was attached to a file anew. A store that tells each failed
// write (TellEachFailedWrite) tells every one of the row. `error` is as
// XPIniFile::GetLastError gives it. Called on the thread that read or wrote
// the file, with the store's save lock held: the observer copies what it
// needs and returns; it never calls the store.
class IResumeFailureObserver {
public:
    virtual void ResumeFileFailed(const std::string& path, bool writing, int error) = 0;
    // A write succeeded after a failure was told.
    virtual void ResumeFileWritten(const std::string& path) = 0;

protected:
    ~IResumeFailureObserver() = default;
};

// A store of records, one INI section per record, written by a background
// save thread: a change is written at the thread's next pass, a Save(false)
// once the last write is over three seconds old, a Save(true) at once (also
// when a Save(false) follows it before the write).
class IResumeManager : public XPIniFileDelegate {
public:
    IResumeManager();

    // The load filter: hands each complete record to the load delegate and
    // drops records whose local path has gone (unless their flag is -1).
    bool LoadSection(const std::string& section) override;

    virtual ~IResumeManager();

    // Reads one record from its section; null when keys are missing.
    virtual IResumeObj* Get(const std::string& section) = 0;
    // The local path a section stands for ("" when it stands for none).
    virtual std::string PathOfSection(const std::string& section) { return section; }
    virtual void Load();
    virtual void Save(bool force);
    virtual void Update(void* record);
    virtual void Remove(const std::string& section);
    virtual void SetDelegate(IResumeLoadDelegate* delegate);
    // Attaches the store to a file (creating its folder), empty. A clear
    // still pending for the old file is carried out on it first.
    virtual void SetPath(const std::string& path);
    virtual bool LoadResumeObj(ITaskObj* task);

    // Starts the save thread once; the thread runs until the process ends,
    // so a started store is never destroyed.
    void Run();
    // After the next save, detach the store from its file and empty it.
    void SetClearFlag(bool clear);
    // Writes the file now, on the calling thread, honouring the clear flag;
    // false when the write failed or the store has no file.
    bool Flush();
    // Makes every change made before the call durable, writing on the
    // calling thread unless a write that covers it is done or under way:
    // changes that come while one write runs go together into the next
    // (one write, one sync). Returns at once, false, while a load runs (what
    // a load reports is on disk already) and when the write failed.
    bool Sync();
    // The observer of read and write failures (null: none). A failure met
    // before it was set and not told yet is told to it at once.
    void SetFailureObserver(IResumeFailureObserver* observer);

    static unsigned long _SaveThread(void* store);

protected:
    // One pass of the save thread at time now (ms, monotonic) with the last
    // save at last: writes when a save is due; answers whether one was due.
    bool SavePass(long long now, long long last);

    // Called before each write of the file, under the write lock: a store
    // that keeps changes aside brings them into the INI store here, and
    // writes files of its own. False, with the file and the errno, when one
    // of those could not be written (the change stays due).
    virtual bool BeforeWrite(std::string& /*failedPath*/, int& /*error*/) { return true; }
    // Called after each write of the file, under the write lock.
    virtual void AfterWrite(bool /*written*/) {}
    // Every failed write is told, not only the first of a spell: for a
    // store whose each write holds a choice of the user's, which may have
    // another consequence than the one told (the observer tells the user
    // only what differs). Called before the store is used.
    void TellEachFailedWrite() { m_bTellEachFailedWrite = true; }
    // Marks the store changed; the caller holds m_mutex.
    void NoteChangeLocked()
    {
        m_bChanged = true;
        ++m_changeSeq;
    }

    // ---- test seams (reached through a test's subclass) ----
    // The save thread's wait between passes, in milliseconds (30000 unless
    // changed).
    static void SetSaveWaitForTest(unsigned long milliseconds);

    Mutex m_mutex;  // guards the flags and the load delegate; a leaf
    // Wakes the save thread. The wake-up is remembered, so a forced save
    // that comes while the thread is writing is not lost until the next pass.
    WakeUp m_wake;  // a leaf
    XPIniFile m_iniFile;
    bool m_bChanged;
    bool m_bRunning;
    bool m_bForced;
    bool m_bClear;
    bool m_bLoading;
    IResumeLoadDelegate* m_pDelegate;

private:
    // Writes the file; the caller holds m_saveMutex and has taken the flags,
    // with the changes up to `seq` in them.
    bool WriteTaken(bool clear, unsigned long long seq);
    // Takes the flags for a write; under m_mutex.
    unsigned long long TakeLocked(bool& clear);
    // A failed read or write of the file at path, and a good write; the
    // caller holds m_saveMutex.
    void NoteFailure(const std::string& path, bool writing, int error);
    void NoteWritten(const std::string& path);

    // Changes made, and those a good write has covered; under m_mutex.
    unsigned long long m_changeSeq = 0;
    unsigned long long m_writtenSeq = 0;
    // Told when a load ends (m_bLoading falls), under m_mutex.
    Condition m_loadDone;

    // The failure spell, under m_mutex.
    IResumeFailureObserver* m_pFailureObserver;
    bool m_bTellEachFailedWrite = false;
    bool m_bFailing;
    bool m_bFailureTold;
    std::string m_strFailedPath;
    bool m_bFailedWriting;
    int m_nFailedError;

    // Serialises writes of the file with each other, with the read of a
    // load and with a change of file, so an older snapshot never lands over
    // a newer one; with the loading flag, a half-loaded store is never
    // written and a load never spills into the store of the next file. A
    // load delegate must not wait for another thread that re-points this
    // store. Lock order: after the notifier's delivery lock (a report
    // waits for a write), first of the store's locks, before the INI
    // store's; not held while a load delegate runs.
    Mutex m_saveMutex;
};

}  // namespace transfer
