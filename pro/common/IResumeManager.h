#pragma once

#include <string>

#include "pro/common/XPIniFile.h"
#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/WakeUp.h"

namespace transfer {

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
// write (TellEachFailedWrite) tells every one of the row. The files a
// store keeps beside its file (a folder's journal) have a spell of their
// own (ResumeBesideFileFailed), ended by a good write of them. `error` is as
// XPIniFile::GetLastError gives it. Called on the thread that read or wrote
// the file, with the store's save lock held: the observer copies what it
// needs and returns; it never calls the store.
class IResumeFailureObserver {
public:
    virtual void ResumeFileFailed(const std::string& path, bool writing, int error) = 0;
    // A write succeeded after a failure was told.
    virtual void ResumeFileWritten(const std::string& path) = 0;
    // A file kept beside the store's file could not be written.
    virtual void ResumeBesideFileFailed(const std::string& path, int error) = 0;

protected:
    ~IResumeFailureObserver() = default;
};

// A store of records, one INI section per record, written by one writer:
// its own thread, which owns the file (and whatever files a store keeps
// beside it). A change marks the store and takes the next number of a
// sequence; it is written at the writer's next pass, a Save(false) once
// the last write is over three seconds old, a Save(true) at once (also
// when a Save(false) follows it before the write).
//
// Durability without waiting where nobody may wait: a caller that needs
// its changes on the disk asks for the number it read (Commit) and goes on;
// whoever must not go on before they are there waits for that number
// (WaitCommitted). The writer takes every change made until it begins, so
// one write, and one sync, covers every caller that asked meanwhile.
//
// Two kinds of loss: a process that is killed loses nothing it handed to
// write(2); a crash of the machine loses what was not synced. So a store
// may let another thread write a line beside its file itself, at once and
// without a sync (NoteUnsynced): the writer syncs it within kSyncDelayMs,
// and with every commit, so that nobody but the writer waits for a sync.
class IResumeManager : public XPIniFileDelegate {
public:
    // What a commit makes durable: only the files a store keeps beside its
    // file (a folder's journal), or all of them.
    enum class Durable { Journals, All };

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
    virtual void Remove(const std::string& section);
    virtual void SetDelegate(IResumeLoadDelegate* delegate);
    // Attaches the store to a file (creating its folder), empty. A clear
    // still pending for the old file is carried out on it first.
    virtual void SetPath(const std::string& path);

    // Starts the writer once; it runs until the process ends, so a started
    // store is never destroyed.
    void Run();
    // After the next save, detach the store from its file and empty it.
    void SetClearFlag(bool clear);
    // Writes the file now, whether anything changed or not, honouring the
    // clear flag, and waits for the write; false when it failed, when the
    // store has no file or while a load runs. The writer makes the write
    // (the calling thread only while none runs). For the end of a session
    // and of the program, where the caller must wait anyway.
    bool Flush();

    // The number of the last change made: what a commit of everything so
    // far asks for.
    unsigned long long Changes();
    // Asks the writer to make every change up to `seq` durable, at the
    // level given, and returns at once.
    void Commit(unsigned long long seq, Durable level = Durable::All);
    // Waits until a write that covers `seq` at that level has been tried
    // (it also ends the wait when it failed: the failure is told to the
    // observer); true when it was written. While a load runs the writer
    // holds back, and so does this wait. Without a writer (a store never
    // run) the write is made on the calling thread.
    bool WaitCommitted(unsigned long long seq, Durable level = Durable::All);
    // Whether the changes up to `seq` have been tried at that level.
    bool IsCommitted(unsigned long long seq, Durable level = Durable::All);
    // The observer of read and write failures (null: none). A failure met
    // before it was set and not told yet is told to it at once.
    void SetFailureObserver(IResumeFailureObserver* observer);
    // True from a load that found the store's file and could not read it
    // (KeepsFileAfterReadError) until a load reads it or the store is
    // attached to a file anew: the file may hold records the store lacks,
    // so it is left as it is, and no write goes to it (Flush and Sync
    // answer false; the changes stay in memory).
    bool IsFileUnread();
    // Whether a load that failed with this error (as XPIniFile::GetLastError
    // gives it) leaves the file as it is: any error but an absent file and
    // a file that is not the store's own (a link, FIFO, folder, another
    // user's or a linked file), which a write replaces by rename.
    static bool KeepsFileAfterReadError(int error);

    static unsigned long _SaveThread(void* store);

protected:
    // One pass of the writer at time now (ms, monotonic) with the last
    // save at last: writes when a save is due; answers whether one was due.
    bool SavePass(long long now, long long last);
    // One pass of the writer for what was written beside the file and not
    // synced, once due at time now (ms, monotonic); answers the time until
    // the next is due (-1: none waits).
    long long SyncPass(long long now);
    // One pass of the writer for the commits asked for: writes what they
    // need; answers 0 when none was due, 1 for the files beside the task
    // file alone, 2 for a write of everything.
    int CommitPass();

    // Called before each write of the file, under the write lock: a store
    // that keeps changes aside brings them into the INI store here, and
    // writes files of its own. False, with the file and the errno, when one
    // of those could not be written (the change stays due).
    virtual bool BeforeWrite(std::string& /*failedPath*/, int& /*error*/) { return true; }
    // Called after each write of the file, under the write lock.
    virtual void AfterWrite(bool /*written*/) {}
    // Makes durable what was written beside the file and not synced yet
    // (NoteUnsynced), on the writer's thread; false with the file and the
    // errno when a sync failed.
    virtual bool SyncBeside(std::string& /*failedPath*/, int& /*error*/) { return true; }
    // Something was written beside the file and not synced: the writer
    // syncs it within kSyncDelayMs, or at once with the next write. Takes
    // m_mutex.
    void NoteUnsynced();
    // The longest a write beside the file stays unsynced.
    static constexpr long long kSyncDelayMs = 200;
    // A commit of the files kept beside the file only, under the write
    // lock. Answers false when it cannot stand alone (a file the task file
    // on the disk does not name yet): the writer then writes everything.
    // `failedPath` and `error` as for BeforeWrite, with `ok` false.
    virtual bool WriteBeside(bool& ok, std::string& /*failedPath*/, int& /*error*/)
    {
        ok = true;
        return false;
    }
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
    // Marks the store changed when what the INI store holds moved since the
    // last look, or when `always`; takes m_mutex.
    void NoteChange(bool always);

    // ---- test seams (reached through a test's subclass) ----
    // The writer's wait between passes, in milliseconds (30000 unless
    // changed).
    static void SetSaveWaitForTest(unsigned long milliseconds);

    Mutex m_mutex;  // guards the flags and the load delegate; a leaf
    // Wakes the writer. The wake-up is remembered, so a commit that comes
    // while the writer is writing is not lost until the next pass.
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
    // A write covering `seq` at `level` was tried: whoever waits for it
    // goes on. Takes m_mutex.
    void NoteTried(unsigned long long seq, Durable level);
    // A failed read or write of the file at path, and a good write; the
    // caller holds m_saveMutex. `beside`: of a file kept beside it.
    void NoteFailure(const std::string& path, bool writing, int error, bool beside = false);
    void NoteWritten(const std::string& path, bool beside = false);

    // The error of the load that left the file unread (0: none); under
    // m_mutex.
    int m_nUnreadError = 0;
    // Changes made; under m_mutex.
    unsigned long long m_changeSeq = 0;
    // When the oldest write beside the file not synced yet was made (ms,
    // monotonic; 0: none); under m_mutex.
    long long m_unsyncedSince = 0;
    // Commits asked for, and tried, at each level; under m_mutex.
    unsigned long long m_wantAll = 0;
    unsigned long long m_wantBeside = 0;
    unsigned long long m_triedAll = 0;
    unsigned long long m_triedBeside = 0;
    bool m_bLastWriteOk = true;
    // Whether the last write of everything went, a file to write to
    // included (what Flush answers); under m_mutex.
    bool m_bLastWholeWriteOk = true;
    // The INI store's revision at the last look (NoteChange).
    unsigned long long m_seenRevision = 0;
    // Told when a load ends (m_bLoading falls), under m_mutex.
    Condition m_loadDone;
    // Told when a commit was tried, under m_mutex.
    Condition m_committed;

    // The failure spells of the file and of the files beside it, under
    // m_mutex.
    struct FailureSpell {
        bool failing = false;
        bool told = false;  // the observer heard it
        std::string path;
        bool writing = false;
        int error = 0;
    };
    IResumeFailureObserver* m_pFailureObserver;
    bool m_bTellEachFailedWrite = false;
    FailureSpell m_spells[2];  // the file's, the files' beside it

    // Serialises writes of the file with each other, with the read of a
    // load and with a change of file, so an older snapshot never lands over
    // a newer one; with the loading flag, a half-loaded store is never
    // written and a load never spills into the store of the next file. A
    // load delegate must not wait for another thread that re-points this
    // store. Lock order: first of the store's locks, before the INI
    // store's; not held while a load delegate runs. Nobody waits for a
    // commit while holding a lock the writer takes.
    Mutex m_saveMutex;
};

}  // namespace transfer
