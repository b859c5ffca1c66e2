#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFile;
using kivtest::NewFolder;
using kivtest::RecordingDelegate;
using kivtest::Report;

std::atomic<long long> g_now{1000000};
long long FakeNow() { return g_now.load(); }

// The notifier of a signed-in manager, on a clock the test moves.
class NotifyTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        NotificationManager::SetClockForTest(FakeNow);
        manager = kivtest::NewManager();
        delegate = kivtest::NewDelegate();
        ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, delegate, At("n.ini")));
        notifier = manager->GetNotificationManager();
    }

    TaskPtr<UploadTaskObj> Transferring(const std::string& name, long long total = 10000)
    {
        TaskPtr<UploadTaskObj> task = NewFile(At(name));
        task->SetTotalSize(total);
        task->SetStatus(TASK_TRANSFERRING);
        return task;
    }

    // A progress call at the given time with the given bytes transferred.
    void Progress(ITaskObj* task, long long at, long long transferred)
    {
        g_now = at;
        task->SetTransferSize(transferred);
        notifier->AddNotify(task, false);
    }

    // Blocks the notification thread inside the delivery of a report of
    // its own, so that what the test queues meanwhile waits in the queue.
    void HoldTheThread()
    {
        blocker = Transferring("blocker");
        delegate->HoldUpdatesOf(At("blocker"));
        Progress(blocker.get(), g_now + 100000, 1);
        ASSERT_TRUE(delegate->WaitHeld());
    }

    kivtest::TestManager* manager = nullptr;
    RecordingDelegate* delegate = nullptr;
    NotificationManager* notifier = nullptr;
    TaskPtr<UploadTaskObj> blocker;
};

TEST_F(NotifyTest, ProgressIsThrottledAndTheLatestValuesGoOut)
{
    TaskPtr<UploadTaskObj> task = Transferring("a");
    HoldTheThread();
    long long t0 = g_now + 100000;
    Progress(task.get(), t0, 1000);  // accepted: queued
    Progress(task.get(), t0 + 200, 2000);
    Progress(task.get(), t0 + 400, 3000);  // these two only refresh the snapshot
    delegate->ReleaseHold();
    ASSERT_TRUE(delegate->WaitForCount(At("a"), 1));
    std::vector<Report> reports = delegate->ReportsOf(At("a"));
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ('U', reports[0].kind);
    EXPECT_EQ(3000, reports[0].item.transferSize);
    EXPECT_EQ(0, reports[0].item.elapsedMs);  // a first sample measures nothing
    EXPECT_EQ(0, reports[0].item.delta);
    EXPECT_EQ(RateMeter::kNoFigure, reports[0].item.speed) << "nothing measured: no speed known";
    EXPECT_EQ(-1, reports[0].item.leftTime) << "nothing measured: no time left known";

    Progress(task.get(), t0 + 799, 3500);  // too early
    Progress(task.get(), t0 + 800, 4000);
    ASSERT_TRUE(delegate->WaitForCount(At("a"), 2));
    reports = delegate->ReportsOf(At("a"));
    ASSERT_EQ(2u, reports.size());  // the queue is in order: a report at 799 would have come first
    EXPECT_EQ(800, reports[1].item.elapsedMs);
    EXPECT_EQ(3000, reports[1].item.delta);      // since the accepted sample of 1000 bytes
}

TEST_F(NotifyTest, SpeedAndTimeLeftComeFromTheTasksMeasuredSpeed)
{
    // The speed is the task's own: the bytes it moved over the last
    // seconds. Bytes between two reports are no speed by themselves (a
    // resumed offset, a size set back): with nothing measured there is no
    // figure yet, as there is no time left.
    RateMeter::SetClockForTest(FakeNow);
    struct Case {
        const char* name;
        long long moved;      // bytes moved in 10 pieces over the second before the report
        long long jump;       // bytes set between the two reports
        long long speed;
        int leftTime;         // of 10000 bytes, 1000 transferred at first; -1: not known
    } cases[] = {
        {"moved", 2000, 0, 2000, 3},
        // Nothing measured: no speed and no time left is known.
        {"jumped only", 0, 1500, RateMeter::kNoFigure, -1},
        {"set back", 0, -500, RateMeter::kNoFigure, -1},
    };
    for (const Case& c : cases) {
        TaskPtr<UploadTaskObj> task = Transferring(c.name);
        long long at = g_now + 100000;
        Progress(task.get(), at, 1000);
        ASSERT_TRUE(delegate->WaitForCount(At(c.name), 1));
        task->ResetSpeed();
        task->SetTransferSize(task->GetTransferSize() + c.jump);
        for (int piece = 1; piece <= 10; ++piece) {
            g_now = at + 900 + piece * 100;
            task->AddTransferSize(c.moved / 10);
        }
        // Read once the measured run is a second old.
        g_now = at + 2000;
        notifier->AddNotify(task.get(), false);
        ASSERT_TRUE(delegate->WaitForCount(At(c.name), 2));
        const CTaskItemEx item = delegate->ReportsOf(At(c.name))[1].item;
        EXPECT_EQ(c.speed, item.speed) << c.name;
        EXPECT_EQ(c.leftTime, item.leftTime) << c.name;
        EXPECT_GE(item.delta, 0) << c.name;
    }
    RateMeter::SetClockForTest(nullptr);
}

// A row's figures through the first chunks of an upload behind a hop that
// takes each chunk whole at once: before the first reply no speed figure
// (not 0), nothing sent and no time left; then the chunk on its way shows in the size at the
// rate the first one was confirmed at (not in steps of a chunk), and a time
// left comes once the confirmed bytes were measured over a second.
TEST_F(NotifyTest, ARowShowsTheChunkOnItsWayAndATimeLeftOnceItsSpeedIsSound)
{
    RateMeter::SetClockForTest(FakeNow);
    const long long chunk = 1048576;
    TaskPtr<UploadTaskObj> task = Transferring("up", 10 * chunk);
    task->SetTransferSize(0);
    const long long t0 = g_now + 100000;
    g_now = t0;
    task->BeginChunk(chunk);
    task->TakeChunkBytes(chunk);
    g_now = t0 + 100;
    notifier->AddNotify(task.get(), false);
    ASSERT_TRUE(delegate->WaitForCount(At("up"), 1));
    CTaskItemEx item = delegate->ReportsOf(At("up")).back().item;
    EXPECT_EQ(RateMeter::kNoFigure, item.speed) << "nothing confirmed";
    EXPECT_EQ(0, item.transferSize);
    EXPECT_EQ(-1, item.leftTime);

    // The first reply after 800 ms; the next chunk taken whole at once.
    g_now = t0 + 800;
    long long from = 0, to = 0;
    ASSERT_TRUE(task->EndChunk(chunk, from, to));
    task->SetTransferSize(chunk);
    task->BeginChunk(chunk);
    task->TakeChunkBytes(chunk);
    g_now = t0 + 900;
    notifier->AddNotify(task.get(), false);
    ASSERT_TRUE(delegate->WaitForCount(At("up"), 2));
    item = delegate->ReportsOf(At("up")).back().item;
    // 100 ms of the second chunk at the first one's 1 MiB per 800 ms.
    EXPECT_EQ(chunk + chunk / 8, item.transferSize) << "the chunk on its way, mid-chunk";
    EXPECT_GT(item.speed, 0);
    EXPECT_LE(item.speed, chunk + chunk / 8) << "over the run's first second at least";
    EXPECT_EQ(-1, item.leftTime) << "measured over less than a second";

    g_now = t0 + 1700;
    notifier->AddNotify(task.get(), false);
    ASSERT_TRUE(delegate->WaitForCount(At("up"), 3));
    item = delegate->ReportsOf(At("up")).back().item;
    EXPECT_EQ(2 * chunk, item.transferSize) << "no more than the socket took";
    ASSERT_GT(item.speed, 0);
    EXPECT_EQ((10 * chunk - item.transferSize) / item.speed, item.leftTime);
    EXPECT_GT(item.leftTime, 0);
    RateMeter::SetClockForTest(nullptr);
}

// A folder between its files (none of them running) is reported every
// while all the same, so its row and the status bar fall to 0 when
// nothing moves, rather than keep its last figure.
TEST_F(NotifyTest, ARunningFolderIsReportedBetweenItsFiles)
{
    // On the real clock: the running reports come every while of it.
    NotificationManager::SetClockForTest(nullptr);
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"));
    kivtest::QueueFiles(folder.get(), 3);
    // A file of it moved bytes a while ago.
    folder->AddMovedSpan(1000, RateMeter::Now() - 10000, RateMeter::Now() - 9000);
    manager->Add(folder.get(), true, false);
    ASSERT_EQ(folder, manager->_Dispatch());
    folder->SetStatus(TASK_TRANSFERRING);
    const size_t seen = delegate->ReportsOf(At("F")).size();
    ASSERT_TRUE(delegate->WaitForCount(At("F"), seen + 2)) << "no report of the folder between its files";
    const CTaskItemEx item = delegate->ReportsOf(At("F")).back().item;
    EXPECT_EQ(TASK_TRANSFERRING, item.status);
    EXPECT_EQ(0, item.speed);
    folder->SetStatus(TASK_STOPPED);
    manager->ReleaseWorkingCount(folder.get());
    NotificationManager::SetClockForTest(FakeNow);
}

TEST_F(NotifyTest, DirectReportsAreClassified)
{
    struct Case {
        int prev;
        TaskStatus status;
        char kind;
    } cases[] = {
        {0, TASK_WAITING, 'A'}, {0, TASK_STOPPED, 'A'}, {0, TASK_ERROR, 'A'}, {0, TASK_LOADED, 'A'},
        {0, TASK_TRANSFERRING, 'U'}, {0, TASK_FINISHED, 'U'}, {0, TASK_ALLOCATED, 'U'},
        {5, TASK_WAITING, 'U'}, {3, TASK_DELETED, 'D'}, {0, TASK_DELETED, 'D'},
    };
    for (const Case& c : cases) {
        CTaskItemEx item;
        item.key = L"/k";
        item.status = static_cast<unsigned char>(c.status);
        delegate->Clear();
        notifier->Notify(item, static_cast<TaskStatus>(c.prev));
        std::vector<Report> reports = delegate->Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(c.kind, reports[0].kind) << c.prev << " -> " << c.status;
        EXPECT_EQ(L"/k", reports[0].item.key);
    }
    notifier->SetDelegate(nullptr);
    delegate->Clear();
    CTaskItemEx item;
    notifier->Notify(item, TASK_NONE);
    notifier->NotifyDel(L"/k");
    EXPECT_TRUE(delegate->Reports().empty());
}

// A report queued after the thread found its queue empty, but before it
// began to wait, is delivered at once, not with the next report.
NotificationManager* g_notifier = nullptr;
ITaskObj* g_lateTask = nullptr;
std::atomic<bool> g_armed{false};
void QueueLate()
{
    if (!g_armed.exchange(false)) return;
    g_now = g_now + 100000;
    g_notifier->AddNotify(g_lateTask, false);
}

TEST_F(NotifyTest, AReportQueuedAsTheThreadFallsAsleepIsDelivered)
{
    TaskPtr<UploadTaskObj> late = Transferring("late");
    g_notifier = notifier;
    g_lateTask = late.get();
    NotificationManager::SetBeforeWaitHookForTest(QueueLate);
    for (int round = 1; round <= 3; ++round) {
        g_armed = true;
        // Wakes the thread, which delivers this and then finds the queue
        // empty: the hook queues the late report in that moment.
        TaskPtr<UploadTaskObj> task = Transferring("a" + std::to_string(round));
        Progress(task.get(), g_now + 100000, 1);
        ASSERT_TRUE(delegate->WaitForCount(At("late"), round)) << "the late report waits for a later one";
    }
    NotificationManager::SetBeforeWaitHookForTest(nullptr);
}

TEST_F(NotifyTest, SnapshotsHoldWholeTexts)
{
    std::string base = At(std::string(280, 'd') + "\xe4\xb8\xad");
    std::vector<std::string> paths = {base + "1/f.txt", base + "2/f.txt"};
    for (const std::string& path : paths) manager->Add(NewFile(path).get(), false, false);
    ASSERT_TRUE(delegate->WaitFor([](const std::vector<Report>& reports) { return reports.size() >= 2; }));
    std::vector<Report> reports = delegate->Reports();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Utils::StringS2W(paths[i]), reports[i].item.key);
        EXPECT_EQ(Utils::StringS2W(paths[i]), reports[i].item.path);
        EXPECT_EQ(L"f.txt", reports[i].item.name);
    }
    EXPECT_NE(reports[0].item.key, reports[1].item.key);
    EXPECT_GT(reports[0].item.key.size(), 280u);
}

TEST_F(NotifyTest, SnapshotFields)
{
    TaskPtr<UploadTaskObj> file = NewFile(At("a"));
    file->SetStatus(TASK_VERIFYING);
    file->SetVerifyPercent(100);
    CTaskItemEx item;
    notifier->TaskObj2TaskItem(file.get(), item);
    EXPECT_EQ(L"100.00%", item.progressText);
    file->SetStatus(TASK_ERROR);
    file->SetErrorTips("\xe5\xa4\xb1\xe8\xb4\xa5");
    notifier->TaskObj2TaskItem(file.get(), item);
    EXPECT_EQ(L"", item.progressText);
    EXPECT_EQ(L"\u5931\u8d25", item.errorTips);

    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"));
    folder->SetStatus(TASK_VERIFYING);
    for (int i = 0; i < 12; ++i) folder->FileListed(-1);
    const std::vector<std::string> queued = kivtest::QueueFiles(folder.get(), 5);
    for (int i = 0; i < 2; ++i) folder->FileChanged({queued[i], TASK_TRANSFERRING, TASK_FINISHED, 0, ""});
    folder->SetFlashUpload(true);
    folder->SetCurPath(At("F/x"));
    CTaskItemEx snapshot;
    notifier->TaskObj2TaskItem(folder.get(), snapshot);
    EXPECT_EQ(L"12", snapshot.progressText);
    EXPECT_EQ(3, snapshot.remainCount);
    EXPECT_EQ(12, snapshot.loadCount);
    EXPECT_TRUE(snapshot.flashUpload);
    EXPECT_TRUE(snapshot.isFolder);
    EXPECT_EQ(Utils::StringS2W(At("F/x")), snapshot.curPath);

    // Queued snapshots follow the folder's changing texts; its files have
    // no snapshots of their own.
    folder->SetStatus(TASK_TRANSFERRING);
    long long at = g_now + 100000;
    Progress(folder.get(), at, 10);
    ASSERT_TRUE(delegate->WaitForCount(At("F"), 1));
    folder->SetCurPath(At("F/y"));
    TaskPtr<UploadTaskObj> inFolder = NewFile(At("F/y"), "", At("F"));
    Progress(inFolder.get(), at + 400, 10);
    Progress(folder.get(), at + 800, 20);
    ASSERT_TRUE(delegate->WaitForCount(At("F"), 2));
    std::vector<Report> reports = delegate->Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(Utils::StringS2W(At("F/y")), reports[1].item.curPath);
    EXPECT_EQ(L"", reports[1].item.progressText);
}

TEST_F(NotifyTest, AStatusChangeDropsTheQueuedProgress)
{
    TaskPtr<UploadTaskObj> a = Transferring("a");
    TaskPtr<UploadTaskObj> c = Transferring("c");
    HoldTheThread();
    Progress(a.get(), g_now + 1000, 10);
    notifier->AddNotify(a.get(), true);  // the caller reports this change itself
    Progress(c.get(), g_now + 1000, 10);
    delegate->ReleaseHold();
    ASSERT_TRUE(delegate->WaitForCount(At("c"), 1));
    EXPECT_TRUE(delegate->ReportsOf(At("a")).empty());
}

// A progress report queued before a change of status never carries what
// the task became after it: neither when a new snapshot of the task is made
// before the thread takes the report, nor when one is made while the
// change is queued. The statuses arrive in their real order and the bytes
// never fall back.
TEST_F(NotifyTest, AProgressReportQueuedBeforeAChangeNeverTellsWhatCameAfter)
{
    TaskPtr<UploadTaskObj> a = Transferring("a");
    a->SetStatus(TASK_VERIFYING);
    a->SetTransferSize(3000);  // a restored task's kept progress
    HoldTheThread();
    Progress(a.get(), g_now + 100000, 3000);  // queued, as hashing reports it
    a->SetStatus(TASK_CONNECTING);
    CTaskItemEx connecting;
    notifier->TaskObj2TaskItem(a.get(), connecting);
    notifier->NotifyNow(a.get(), connecting, TASK_VERIFYING);
    // The service told its offset and the first chunk is on its way: a
    // new snapshot, and a report of it, while the others still wait.
    a->SetStatus(TASK_TRANSFERRING);
    CTaskItemEx sending;
    a->SetTransferSize(2000);
    notifier->TaskObj2TaskItem(a.get(), sending);
    notifier->NotifyNow(a.get(), sending, TASK_CONNECTING);
    Progress(a.get(), g_now + 100000, 2500);
    delegate->ReleaseHold();
    ASSERT_TRUE(delegate->WaitForCount(At("a"), 3));
    ASSERT_TRUE(notifier->Drain());
    std::vector<int> statuses;
    std::vector<long long> sizes;
    for (const Report& report : delegate->ReportsOf(At("a"))) {
        statuses.push_back(report.item.status);
        sizes.push_back(report.item.transferSize);
    }
    EXPECT_EQ((std::vector<int>{TASK_CONNECTING, TASK_TRANSFERRING, TASK_TRANSFERRING}), statuses);
    EXPECT_EQ((std::vector<long long>{3000, 2000, 2500}), sizes);
}

// Notes the statuses of one task in the order their deliveries ended (as a
// window that shows each report when it arrives would), and holds the first
// progress report of that task inside its delivery until released.
class DeliveryOrder : public ITaskDelegate {
public:
    explicit DeliveryOrder(const std::wstring& key) : m_key(key) {}
    void AddTask(const CTaskItemEx&) override {}
    void DelTask(const std::wstring&) override {}
    void UpdateTask(const CTaskItemEx& item) override
    {
        if (item.key != m_key) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (item.status == TASK_TRANSFERRING && !m_heldOnce) {
            m_heldOnce = m_held = true;
            m_cond.notify_all();
            m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
        }
        m_statuses.push_back(item.status);
        m_cond.notify_all();
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_held; });
    }
    bool WaitStatuses(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, limit, [&] { return m_statuses.size() >= count; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }
    std::vector<int> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

private:
    std::wstring m_key;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_held = false, m_heldOnce = false, m_released = false;
    std::vector<int> m_statuses;
};

TEST_F(NotifyTest, AProgressReportTakenBeforeAChangeOfStatusNeverArrivesAfterIt)
{
    TaskPtr<UploadTaskObj> a = Transferring("a");
    // Kept for good: the notification thread outlives the test.
    static DeliveryOrder* const order = new DeliveryOrder(Utils::StringS2W(At("a")));
    notifier->SetDelegate(order);
    Progress(a.get(), g_now + 100000, 10);
    ASSERT_TRUE(order->WaitHeld());  // the progress report is on its way out

    a->SetStatus(TASK_FINISHED);
    CTaskItemEx finished;
    notifier->TaskObj2TaskItem(a.get(), finished);
    std::thread changer([&] { notifier->NotifyNow(a.get(), finished, TASK_TRANSFERRING); });
    // Time enough for the change to be reported past the held progress if
    // it could be; it must wait for it instead.
    order->WaitStatuses(1, std::chrono::milliseconds(1000));
    order->Release();
    changer.join();
    ASSERT_TRUE(order->WaitStatuses(2, std::chrono::seconds(20)));
    EXPECT_EQ((std::vector<int>{TASK_TRANSFERRING, TASK_FINISHED}), order->Statuses());
    notifier->SetDelegate(delegate);
}

}  // namespace

namespace {

// Two reports delivered in one batch: the batch is heard once the record of
// its last report is on the disk, not only that of its first.
TEST_F(NotifyTest, ABatchIsHeardOnceTheRecordOfItsLastReportIsOnTheDisk)
{
    ITaskRecordStore* store = manager->GetResumeManager();
    ASSERT_NE(nullptr, store);
    const std::wstring secondKey = Utils::StringS2W(At("second"));
    std::mutex mutex;
    std::condition_variable cond;
    bool heard = false;
    std::string fileAsHeard;
    delegate->m_onAdd = [&](const CTaskItemEx& item) {
        if (item.key != secondKey) return;
        std::ifstream in(At("n.ini"), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard<std::mutex> lock(mutex);
        fileAsHeard = text;
        heard = true;
        cond.notify_all();
    };
    HoldTheThread();
    TaskPtr<UploadTaskObj> first = NewFile(At("first"));
    store->Update(first.get());
    CTaskItemEx item;
    notifier->TaskObj2TaskItem(first.get(), item);
    item.status = TASK_WAITING;
    notifier->NotifyNow(first.get(), item, TASK_NONE);
    // What the first report waits for is on the disk already.
    const unsigned long long firstSeq = store->Changes();
    store->Commit(firstSeq);
    ASSERT_TRUE(store->WaitCommitted(firstSeq));
    // A change that only the second report's number covers.
    TaskPtr<UploadTaskObj> second = NewFile(At("second"));
    second->SetTotalSize(5);
    store->Update(second.get());
    notifier->TaskObj2TaskItem(second.get(), item);
    item.status = TASK_WAITING;
    notifier->NotifyNow(second.get(), item, TASK_NONE);
    delegate->ReleaseHold();
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(60), [&] { return heard; }));
    EXPECT_NE(std::string::npos, fileAsHeard.find("[" + At("second") + "]")) << fileAsHeard;
}

}  // namespace

namespace {

// A worker's change of status and a Stop on another thread made while the
// worker's report is being made: the worker's thread is held once its
// report is made, until the Stop has been reported or waits to be.
struct ChangeRace {
    std::mutex mutex;
    std::condition_variable cond;
    ITaskManager* manager = nullptr;
    ITaskObj* task = nullptr;
    bool armed = false;
    bool stopDone = false;
    bool stopWaits = false;
    std::thread stopper;

    static ChangeRace& Instance()
    {
        static ChangeRace* race = new ChangeRace;  // outlives the notifier's threads
        return *race;
    }
    static void Made(ITaskObj* task, int status)
    {
        ChangeRace& r = Instance();
        std::unique_lock<std::mutex> lock(r.mutex);
        if (!r.armed || task != r.task || status != TASK_TRANSFERRING) return;
        r.armed = false;
        r.stopper = std::thread([&r] {
            r.manager->UpdateStatusFrom(r.task, TASK_TRANSFERRING, TASK_STOPPED, true);
            std::lock_guard<std::mutex> done(r.mutex);
            r.stopDone = true;
            r.cond.notify_all();
        });
        r.cond.wait_for(lock, std::chrono::seconds(60), [&r] { return r.stopDone || r.stopWaits; });
    }
    static void LockWait(ITaskObj* task)
    {
        ChangeRace& r = Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (task != r.task) return;
        r.stopWaits = true;
        r.cond.notify_all();
    }
};

// The reports of one task are queued in the order of its changes: a Stop
// made on another thread while a worker's change is being reported is
// heard after it, and the row ends stopped, not sending.
TEST_F(NotifyTest, AStopOnAnotherThreadNeverOvertakesTheChangeItFollowed)
{
    TaskPtr<UploadTaskObj> a = NewFile(At("a"));
    a->SetTotalSize(10000);
    a->SetStatus(TASK_CONNECTING);
    ChangeRace& race = ChangeRace::Instance();
    {
        std::lock_guard<std::mutex> lock(race.mutex);
        race.manager = manager;
        race.task = a.get();
        race.armed = true;
    }
    NotificationManager::SetChangeMadeHookForTest(ChangeRace::Made);
    NotificationManager::SetLockWaitHookForTest(ChangeRace::LockWait);
    // The worker's change, reported on this thread.
    ASSERT_TRUE(manager->UpdateStatusFrom(a.get(), TASK_CONNECTING, TASK_TRANSFERRING, true));
    NotificationManager::SetChangeMadeHookForTest(nullptr);
    NotificationManager::SetLockWaitHookForTest(nullptr);
    ASSERT_TRUE(race.stopper.joinable()) << "the worker's report was never made";
    race.stopper.join();
    ASSERT_TRUE(notifier->Drain());
    EXPECT_EQ(TASK_STOPPED, a->GetStatus());
    std::vector<int> statuses;
    for (const Report& report : delegate->ReportsOf(At("a"))) statuses.push_back(report.item.status);
    EXPECT_EQ((std::vector<int>{TASK_TRANSFERRING, TASK_STOPPED}), statuses);
}

// A sign-out that comes while a task of the ending session reports: the
// reporting thread is held just before it takes the notifier's lock, and
// the session ends there.
std::atomic<ITaskObj*> g_signOutAt{nullptr};
std::atomic<ITaskManager*> g_signOutOf{nullptr};
void SignOutBeforeTheLock(ITaskObj* task)
{
    ITaskObj* expected = task;
    if (task && g_signOutAt.compare_exchange_strong(expected, nullptr)) g_signOutOf.load()->UnInit();
}

// Nothing a task of an ended session reports reaches the next session: no
// report, and no snapshot that the next session's task of the same key would
// find (its first progress is heard, with its own figures).
TEST_F(NotifyTest, ATaskOfAnEndedSessionReportsNothingInTheNext)
{
    struct Case {
        const char* name;
        bool change;  // a change of status, else progress
    } cases[] = {{"progress", false}, {"change", true}};
    g_signOutOf = manager;
    NotificationManager::SetBeforeLockHookForTest(SignOutBeforeTheLock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskPtr<UploadTaskObj> old = Transferring(c.name);
        old->SetSession(manager->GetSession());
        g_signOutAt = old.get();
        const long long at = g_now + 100000;
        if (c.change) {
            old->SetStatus(TASK_CONNECTING);
            manager->UpdateStatusFrom(old.get(), TASK_CONNECTING, TASK_TRANSFERRING, true);
        } else {
            Progress(old.get(), at, 10);
        }
        ASSERT_EQ(nullptr, g_signOutAt.load()) << "the session never ended on the way";
        EXPECT_TRUE(manager->IsStale(old.get()));
        ASSERT_TRUE(notifier->Drain());
        EXPECT_TRUE(delegate->ReportsOf(At(c.name)).empty()) << "reported in the next session";

        TaskPtr<UploadTaskObj> next = Transferring(c.name);
        next->SetSession(manager->GetSession());
        Progress(next.get(), at + 100, 20);
        ASSERT_TRUE(notifier->Drain());
        const std::vector<Report> reports = delegate->ReportsOf(At(c.name));
        ASSERT_EQ(1u, reports.size()) << "the next session's first progress";
        EXPECT_EQ(20, reports[0].item.transferSize);
        EXPECT_EQ(0, reports[0].item.elapsedMs) << "a first sample of its own";
        delegate->Clear();
    }
    NotificationManager::SetBeforeLockHookForTest(nullptr);
}

}  // namespace
