#include "pro/common/IResumeManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

namespace transfer {

namespace {

const unsigned long kProductionSaveWaitMs = 30000;
// A non-forced save waits until the last one is more than this old.
const long long kMinSaveGapMs = 3000;

std::atomic<unsigned long> g_saveWaitMs{kProductionSaveWaitMs};

}  // namespace

IResumeObj::IResumeObj() : m_nTotalSize(0), m_nTransferSize(0), m_nFlag(-1) {}

IResumeObj::~IResumeObj() = default;

IResumeManager::IResumeManager()
    : m_bChanged(false),
      m_bRunning(false),
      m_bForced(false),
      m_bClear(false),
      m_bLoading(false),
      m_pDelegate(nullptr),
      m_pFailureObserver(nullptr)
{
    m_iniFile.SetDelegate(this);
}

IResumeManager::~IResumeManager() = default;

bool IResumeManager::LoadSection(const std::string& section)
{
    IResumeLoadDelegate* delegate;
    {
        MutexLocker lock(m_mutex);
        delegate = m_pDelegate;
    }
    if (!delegate) return true;
    IResumeObj* record = Get(section);
    if (!record) return true;  // an incomplete section stays as it is
    const std::string path = PathOfSection(section);
    if (record->m_nFlag == -1 || (!path.empty() && Utils::IsExist(path))) {
        bool goOn = delegate->LoadFinish(record);
        delete record;
        return goOn;
    }
    // The record's local file has gone.
    Remove(section);
    delete record;
    return true;
}

void IResumeManager::Load()
{
    // The file is read whole under the save lock: no write, and no change
    // of file (a sign-out and the next sign-in), comes between, so every
    // record read lands in the store of the file it came from. Its records
    // are handed to the delegate after: a delegate reports what it adds,
    // and a report waits for a write of the store. Until the last one, the
    // loading flag holds every write back and a change of file waits.
    {
        MutexLocker lock(m_mutex);
        m_bLoading = true;
    }
    std::list<std::string> sections;
    bool read;
    {
        MutexLocker save(m_saveMutex);
        m_iniFile.SetDelegate(nullptr);
        read = m_iniFile.Load("");
        m_iniFile.SetDelegate(this);
        // An absent file is a store with nothing in it yet.
        const int error = m_iniFile.GetLastError();
        {
            MutexLocker lock(m_mutex);
            m_nUnreadError = !read && KeepsFileAfterReadError(error) ? error : 0;
        }
        if (error != 0 && error != ENOENT) NoteFailure(m_iniFile.GetIniPath(), false, error);
        if (read) m_iniFile.GetSections(sections);
    }
    for (const std::string& section : sections)
        if (!LoadSection(section)) break;
    {
        MutexLocker lock(m_mutex);
        m_bLoading = false;
    }
    m_loadDone.NotifyAll();
    // Commits asked for while the load held the writer back.
    m_wake.Notify();
}

void IResumeManager::Save(bool force)
{
    {
        MutexLocker lock(m_mutex);
        NoteChangeLocked();
        // A forced save stays forced until written: a progress save that
        // comes after it must not hold back a record that says a file has
        // finished, or a kill in that gap sends the file again.
        m_bForced = m_bForced || force;
        if (force && m_wantAll < m_changeSeq) m_wantAll = m_changeSeq;
    }
    m_wake.Notify();
}

void IResumeManager::NoteChange(bool always)
{
    const unsigned long long revision = m_iniFile.Revision();
    MutexLocker lock(m_mutex);
    if (!always && revision == m_seenRevision) return;
    m_seenRevision = revision;
    NoteChangeLocked();
}

void IResumeManager::Remove(const std::string& section)
{
    m_iniFile.RemoveSection(section);
    NoteChange(false);
}

void IResumeManager::SetDelegate(IResumeLoadDelegate* delegate)
{
    MutexLocker lock(m_mutex);
    m_pDelegate = delegate;
}

void IResumeManager::SetPath(const std::string& path)
{
    std::string parent = Utils::GetParentDir(path, false);
    if (!parent.empty()) {
        if (parent.back() != '/') parent += '/';
        if (!Utils::IsExist(parent)) Utils::CreateDir(parent);
    }
    {
        // A load under way finishes in the file it began in.
        MutexLocker lock(m_mutex);
        m_loadDone.Wait(m_mutex, [this] { return !m_bLoading; });
    }
    MutexLocker save(m_saveMutex);
    bool clearPending;
    unsigned long long left;
    {
        MutexLocker lock(m_mutex);
        clearPending = m_bClear;
        m_bChanged = false;
        m_bForced = false;
        // What changed belongs to the file the store leaves.
        left = m_changeSeq;
    }
    // The old file gets its last state before the store leaves it.
    if (clearPending) WriteTaken(true, 0);
    // Nobody waits any longer for what belonged to the old file.
    NoteTried(left, Durable::All);
    {
        // A new file, a new spell: its failures are told afresh.
        MutexLocker lock(m_mutex);
        for (FailureSpell& spell : m_spells) spell = FailureSpell();
        m_nUnreadError = 0;
    }
    // The new file is not loaded yet: nothing to write until something changes.
    m_iniFile.SetIniPath(path);
    m_iniFile.RemoveLeftoverTemporaries();
    const unsigned long long revision = m_iniFile.Revision();
    MutexLocker lock(m_mutex);
    m_seenRevision = revision;
}

void IResumeManager::Run()
{
    MutexLocker lock(m_mutex);
    if (m_bRunning) return;
    if (Utils::CreateThreadEx(_SaveThread, this) == 0) m_bRunning = true;
}

void IResumeManager::SetClearFlag(bool clear)
{
    MutexLocker lock(m_mutex);
    m_bClear = clear;
}

unsigned long long IResumeManager::TakeLocked(bool& clear)
{
    m_bChanged = false;
    m_bForced = false;
    clear = m_bClear;
    return m_changeSeq;
}

bool IResumeManager::Flush()
{
    unsigned long long seq;
    bool running;
    {
        MutexLocker lock(m_mutex);
        if (m_bLoading) return false;  // a half-loaded store is never written
        // Written even when nothing changed: a clear due, or a file to put
        // back in place.
        NoteChangeLocked();
        seq = m_changeSeq;
        running = m_bRunning;
    }
    if (!running) {
        MutexLocker save(m_saveMutex);
        bool clear;
        {
            MutexLocker lock(m_mutex);
            seq = TakeLocked(clear);
        }
        return WriteTaken(clear, seq);
    }
    Commit(seq);
    WaitCommitted(seq);
    MutexLocker lock(m_mutex);
    return m_bLastWholeWriteOk;
}

unsigned long long IResumeManager::Changes()
{
    MutexLocker lock(m_mutex);
    return m_changeSeq;
}

void IResumeManager::Commit(unsigned long long seq, Durable level)
{
    {
        MutexLocker lock(m_mutex);
        unsigned long long& want = level == Durable::All ? m_wantAll : m_wantBeside;
        const unsigned long long tried = level == Durable::All ? m_triedAll : m_triedBeside;
        if (seq <= tried || seq <= want) return;
        want = seq;
    }
    m_wake.Notify();
}

bool IResumeManager::IsCommitted(unsigned long long seq, Durable level)
{
    MutexLocker lock(m_mutex);
    return (level == Durable::All ? m_triedAll : m_triedBeside) >= seq;
}

bool IResumeManager::WaitCommitted(unsigned long long seq, Durable level)
{
    bool running;
    {
        MutexLocker lock(m_mutex);
        running = m_bRunning;
        if (running) {
            m_committed.Wait(m_mutex, [&] {
                return (level == Durable::All ? m_triedAll : m_triedBeside) >= seq;
            });
            return m_bLastWriteOk;
        }
    }
    // No writer: this thread is the writer.
    Commit(seq, level);
    CommitPass();
    MutexLocker lock(m_mutex);
    return m_bLastWriteOk && (level == Durable::All ? m_triedAll : m_triedBeside) >= seq;
}

void IResumeManager::NoteTried(unsigned long long seq, Durable level)
{
    {
        MutexLocker lock(m_mutex);
        if (seq > m_triedBeside) m_triedBeside = seq;
        if (level == Durable::All && seq > m_triedAll) m_triedAll = seq;
    }
    m_committed.NotifyAll();
}

int IResumeManager::CommitPass()
{
    MutexLocker save(m_saveMutex);
    bool all;
    bool unread;
    unsigned long long seq;
    {
        MutexLocker lock(m_mutex);
        if (m_bLoading) return 0;
        all = m_wantAll > m_triedAll;
        if (!all && m_wantBeside <= m_triedBeside) return 0;
        // Everything changed until now goes with it: whoever asks while
        // this write runs waits for the next, which covers them all.
        seq = m_changeSeq;
        unread = m_nUnreadError != 0;
    }
    // Beside a file that could not be read nothing is written either: the
    // whole write refuses (WriteTaken).
    if (!all && !unread) {
        bool ok = true;
        std::string failedPath;
        int error = 0;
        if (WriteBeside(ok, failedPath, error)) {
            if (ok)
                NoteWritten(failedPath, true);
            else
                NoteFailure(failedPath, true, error, true);
            {
                MutexLocker lock(m_mutex);
                m_bLastWriteOk = ok;
            }
            NoteTried(seq, Durable::Journals);
            return 1;
        }
    }
    bool clear;
    {
        MutexLocker lock(m_mutex);
        seq = TakeLocked(clear);
    }
    WriteTaken(clear, seq);
    return 2;
}

bool IResumeManager::SavePass(long long now, long long last)
{
    MutexLocker save(m_saveMutex);
    bool clear;
    unsigned long long seq;
    {
        MutexLocker lock(m_mutex);
        if (!m_bChanged || m_bLoading) return false;
        if (!m_bForced && now - last <= kMinSaveGapMs) return false;
        seq = TakeLocked(clear);
    }
    WriteTaken(clear, seq);
    return true;
}

bool IResumeManager::WriteTaken(bool clear, unsigned long long seq)
{
    Utils::OutputDebugStringEx("Save Resume Task");
    std::string failedPath;
    int failure = 0;
    const std::string path = m_iniFile.GetIniPath();
    int unread;
    {
        MutexLocker lock(m_mutex);
        unread = m_nUnreadError;
    }
    // A file that could not be read is never written over, nor are the
    // files a store keeps beside it: this write fails as its load did.
    const bool before = unread == 0 && BeforeWrite(failedPath, failure);
    bool ok = unread == 0 && m_iniFile.Save("");
    AfterWrite(ok);
    if (unread != 0) {
        NoteFailure(path, false, unread);
    } else {
        // The files beside and the file fail and heal each on their own.
        if (!before && !failedPath.empty())
            NoteFailure(failedPath, true, failure, true);
        else if (before)
            NoteWritten(failedPath, true);
        if (ok)
            NoteWritten(path);
        else if (!path.empty())
            NoteFailure(path, true, m_iniFile.GetLastError());
    }
    ok = ok && before;
    {
        // Nothing to write to (a store that has left its file) fails nobody.
        MutexLocker lock(m_mutex);
        m_bLastWriteOk = ok || path.empty();
        m_bLastWholeWriteOk = ok;
    }
    if (clear) {
        // Detached even when the last write failed: the file belongs to a
        // session that has ended, and a later retry could overwrite the
        // file of the next one.
        m_iniFile.SetIniPath("");
        MutexLocker lock(m_mutex);
        m_bClear = false;
    } else if (!ok && !m_iniFile.GetIniPath().empty()) {
        // Still differs from the file: the next pass tries again.
        MutexLocker lock(m_mutex);
        m_bChanged = true;
    }
    NoteTried(seq, Durable::All);
    return ok;
}

bool IResumeManager::IsFileUnread()
{
    MutexLocker lock(m_mutex);
    return m_nUnreadError != 0;
}

bool IResumeManager::KeepsFileAfterReadError(int error)
{
    return error != 0 && error != ENOENT && error != ErrorCode::kNotRegularFile && error != ErrorCode::kNotOwnFile;
}

void IResumeManager::SetFailureObserver(IResumeFailureObserver* observer)
{
    FailureSpell untold[2];
    {
        MutexLocker lock(m_mutex);
        m_pFailureObserver = observer;
        if (!observer) return;
        for (int i = 0; i < 2; ++i) {
            if (!m_spells[i].failing || m_spells[i].told) continue;
            m_spells[i].told = true;
            untold[i] = m_spells[i];
        }
    }
    if (untold[0].failing) observer->ResumeFileFailed(untold[0].path, untold[0].writing, untold[0].error);
    if (untold[1].failing) observer->ResumeBesideFileFailed(untold[1].path, untold[1].error);
}

void IResumeManager::NoteFailure(const std::string& path, bool writing, int error, bool beside)
{
    IResumeFailureObserver* observer;
    {
        MutexLocker lock(m_mutex);
        FailureSpell& spell = m_spells[beside ? 1 : 0];
        if (spell.failing && !(writing && !beside && m_bTellEachFailedWrite)) return;  // told once per spell
        spell.failing = true;
        spell.path = path;
        spell.writing = writing;
        spell.error = error;
        observer = m_pFailureObserver;
        spell.told = observer != nullptr;
    }
    if (!observer) return;
    if (beside)
        observer->ResumeBesideFileFailed(path, error);
    else
        observer->ResumeFileFailed(path, writing, error);
}

void IResumeManager::NoteWritten(const std::string& path, bool beside)
{
    IResumeFailureObserver* observer;
    {
        MutexLocker lock(m_mutex);
        FailureSpell& spell = m_spells[beside ? 1 : 0];
        if (!spell.failing) return;
        const bool told = spell.told;
        spell = FailureSpell();
        // A file beside has nothing to take back: its notice said it is
        // tried again.
        observer = told && !beside ? m_pFailureObserver : nullptr;
    }
    if (observer) observer->ResumeFileWritten(path);
}

void IResumeManager::NoteUnsynced()
{
    {
        MutexLocker lock(m_mutex);
        if (m_unsyncedSince != 0) return;  // the writer already knows when
        m_unsyncedSince = std::max(1LL, Utils::GetTickTime());
    }
    m_wake.Notify();
}

long long IResumeManager::SyncPass(long long now)
{
    {
        MutexLocker lock(m_mutex);
        if (m_unsyncedSince == 0) return -1;
        const long long due = m_unsyncedSince + kSyncDelayMs - now;
        if (due > 0) return due;
    }
    MutexLocker save(m_saveMutex);
    {
        // Whatever is written from here on waits for the next pass.
        MutexLocker lock(m_mutex);
        m_unsyncedSince = 0;
    }
    std::string failedPath;
    int error = 0;
    if (SyncBeside(failedPath, error))
        NoteWritten(failedPath, true);
    else
        NoteFailure(failedPath, true, error, true);
    return -1;
}

void IResumeManager::SetSaveWaitForTest(unsigned long milliseconds)
{
    g_saveWaitMs = milliseconds;
}

unsigned long IResumeManager::_SaveThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _SaveThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    IResumeManager* store = static_cast<IResumeManager*>(arg);
    if (!store) return static_cast<unsigned long>(-1);
    // The gap is measured on the monotonic clock: a wall clock stepped back
    // must not hold saves back for that long.
    long long last = Utils::GetTickTime() - kMinSaveGapMs - 1;  // the first save never waits for the gap
    for (;;) {
        // Commits first: someone may wait for them.
        bool wroteAll = false;
        for (int pass; (pass = store->CommitPass()) != 0;) wroteAll = wroteAll || pass == 2;
        long long now = Utils::GetTickTime();
        if (wroteAll)
            last = now;
        else if (store->SavePass(now, last))
            last = now;
        long long wait = store->SyncPass(Utils::GetTickTime());
        {
            MutexLocker lock(store->m_mutex);
            if (!store->m_bLoading && (store->m_wantAll > store->m_triedAll || store->m_wantBeside > store->m_triedBeside))
                continue;
        }
        const long long longest = static_cast<long long>(g_saveWaitMs.load());
        if (wait < 0 || wait > longest) wait = longest;
        store->m_wake.WaitFor(std::chrono::milliseconds(wait));
    }
}

}  // namespace transfer
