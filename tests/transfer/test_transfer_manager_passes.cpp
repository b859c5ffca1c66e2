// Sign-out against the bulk passes that run on threads of their own: a pass
// is counted from before its thread exists, sign-out refuses new passes,
// waits a bounded time for the running ones, and whatever is left after
// that belongs to the ended session: it touches nothing more and reports
// nothing. An observer may sign out from inside a pass's report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using namespace transfer;

// Holds every pass at its start (once it took its keys) until opened. One
// gate for the process: each test closes it anew and opens it at its end,
// so that tests run one after another in one process hold their passes as
// well as the first does.
class PassGate {
public:
    static PassGate& Instance()
    {
        static PassGate* gate = new PassGate;  // pass threads may outlive the test body
        return *gate;
    }
    static void Hook(int) { Instance().Arrive(); }

    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_arrived = 0;
    }

    bool WaitArrived(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(120), [&] { return m_arrived >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }

private:
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_cond.notify_all();
        // Held until the test opens the gate (its end does, pass or fail),
        // however slow the machine.
        m_cond.wait(lock, [&] { return m_open; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_arrived = 0;
    bool m_open = false;
};

// Work done on a thread of the test's own, which is never joined (what it
// calls may block for good when the fault is back): the test waits for
// `done` with a deadline instead.
struct Background {
    std::atomic<bool> done{false};
    std::atomic<size_t> eventsAtEnd{0};  // the observer's events when the work returned
};

// Deadlines of the waits: only a fault reaches them, a slow machine does not.
const std::chrono::milliseconds kLong(120000);

std::shared_ptr<Background> RunInBackground(std::function<void()> work, RecordingObserver* observer)
{
    auto state = std::make_shared<Background>();
    std::thread([state, work, observer] {
        work();
        state->eventsAtEnd = observer->Events().size();
        state->done = true;
    }).detach();
    return state;
}

class SignOutPassTest : public TransferFixture {
protected:
    void SetUp() override
    {
        PassGate::Instance().Close();
        // Sign-out waits for the passes until they end; the one test of
        // the deadline sets its own.
        CTransferManager::SetPassWaitForTest(kNoDeadlineMs);
        TransferFixture::SetUp();
        facade->SetMaxWorkCount(0);  // nothing uploads: the tasks only wait
        Start();
        facade->SetPassHookForTest(&PassGate::Hook);
    }
    void TearDown() override
    {
        PassGate::Instance().Open();
        TransferFixture::TearDown();
    }
    static constexpr long long kNoDeadlineMs = 600000;
    std::vector<std::string> AddFiles(const std::string& prefix, int count)
    {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(MakeFile(prefix + std::to_string(i), "x"));
            EXPECT_TRUE(facade->Upload(files.back(), "", "", -1, false));
        }
        return files;
    }
    // Where the finish report of kind and tag stands among the events, or -1.
    long FinishAt(char kind, int tag)
    {
        std::vector<Event> events = observer->Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && events[i].tag == tag) return static_cast<long>(i);
        return -1;
    }
    // A report that a file of `folder` has gone with the folder itself: it
    // starts the delete of the folder's tasks on a thread of its own.
    void ReportVanished(const std::string& folder, const std::string& file)
    {
        std::filesystem::remove_all(folder);
        CTaskItemEx report;
        report.key = report.path = Utils::StringS2W(file);
        report.status = TASK_ERROR;
        report.prevStatus = TASK_VERIFYING;
        report.errorCode = 2;
        facade->UpdateTask(report);
    }
    std::shared_ptr<Background> UnInitInBackground()
    {
        return RunInBackground([this] { facade->UnInit(); }, observer);
    }
    bool WaitDone(const std::shared_ptr<Background>& work)
    {
        return WaitFor([&] { return work->done.load(); }, kLong);
    }
};

// Sign-out waits for a pass that is under way; the pass does all its work
// and reports its end while the engine is still open, in its own session.
// Both kinds of pass on a thread: one asked for, and the delete of a
// vanished folder that a report starts.
TEST_F(SignOutPassTest, APassUnderWayIsWaitedForAndEndsBeforeTheEngineCloses)
{
    const std::vector<std::string> asked = AddFiles("f", 3);
    const std::string photo = At("u/Photo");
    const std::vector<std::string> vanished = {MakeFile("u/Photo/x", "x"), MakeFile("u/Photo/sub/y", "y")};
    const std::string kept = MakeFile("u/Other/z", "z");
    for (const std::string& f : vanished) ASSERT_TRUE(facade->Upload(f, "", "", -1, false));
    ASSERT_TRUE(facade->Upload(kept, "", "", -1, false));

    ASSERT_TRUE(facade->DeleteAll(Utils::StringS2W(At("f")), 5, true));
    ReportVanished(photo, vanished[1]);
    ASSERT_TRUE(PassGate::Instance().WaitArrived(2));
    EXPECT_EQ(2, facade->GetLivePassCountForTest());

    std::shared_ptr<Background> signOut = UnInitInBackground();
    ASSERT_TRUE(WaitFor([&] { return facade->IsClosingForTest(); }, kLong));
    EXPECT_FALSE(signOut->done.load());
    PassGate::Instance().Open();
    ASSERT_TRUE(WaitDone(signOut));

    // Both ended before sign-out went on: their end reports came first, and
    // the task file sign-out wrote last holds what they left.
    EXPECT_EQ(0, facade->GetLivePassCountForTest());
    const long asksEnd = FinishAt('X', 5);
    const long vanishedEnd = FinishAt('X', 0);
    ASSERT_GE(asksEnd, 0);
    ASSERT_GE(vanishedEnd, 0);
    EXPECT_LT(static_cast<size_t>(asksEnd), signOut->eventsAtEnd.load());
    EXPECT_LT(static_cast<size_t>(vanishedEnd), signOut->eventsAtEnd.load());
    IniSections records = ParseIni(ReadFile(TaskFile()));
    EXPECT_EQ(1u, records.size());
    EXPECT_EQ(1u, records.count(kept));
    EXPECT_FALSE(facade->IsClosingForTest());
}

// A pass still held when the deadline passes: sign-out goes on without it,
// and the pass, once free, belongs to the ended session. The next session
// (the same tasks restored from the task file) keeps every task, and the
// old pass reports nothing.
TEST_F(SignOutPassTest, APassPastTheDeadlineDoesNothingMoreAndReportsNothing)
{
    CTransferManager::SetPassWaitForTest(50);
    const std::vector<std::string> files = AddFiles("f", 3);
    ASSERT_TRUE(facade->DeleteAll(L"", 6, true));
    ASSERT_TRUE(PassGate::Instance().WaitArrived(1));

    facade->UnInit();
    EXPECT_EQ(1, facade->GetLivePassCountForTest());
    EXPECT_FALSE(facade->IsClosingForTest());
    EXPECT_EQ(3u, ParseIni(ReadFile(TaskFile())).size());

    observer->Clear();
    Start();
    ASSERT_TRUE(observer->WaitForKind('R'));
    ASSERT_EQ(files, Keys());

    PassGate::Instance().Open();
    ASSERT_TRUE(WaitFor([&] { return facade->GetLivePassCountForTest() == 0; }, kLong));
    EXPECT_EQ(files, Keys());
    EXPECT_EQ(3u, Records().size());
    EXPECT_EQ(3, facade->GetTaskCount());
    for (const Event& e : observer->Events()) {
        EXPECT_NE('D', e.kind);
        EXPECT_NE('X', e.kind);
    }
}

// While sign-out runs, no pass starts: neither on the caller's thread nor on
// one of its own, nor the delete a vanished folder's report asks for.
// Afterwards passes are taken again.
TEST_F(SignOutPassTest, NoPassStartsWhileSignOutRuns)
{
    const std::string folder = At("u/Photo");
    const std::vector<std::string> files = {MakeFile("u/Photo/a/x", "x")};
    ASSERT_TRUE(facade->Upload(files[0], "", "", -1, false));
    ASSERT_TRUE(facade->StopAll(1, true));
    ASSERT_TRUE(PassGate::Instance().WaitArrived(1));
    std::shared_ptr<Background> signOut = UnInitInBackground();
    ASSERT_TRUE(WaitFor([&] { return facade->IsClosingForTest(); }, kLong));

    struct Ask {
        const char* what;
        std::function<bool()> call;
    };
    const std::vector<Ask> asks = {
        {"start-all here", [&] { return facade->StartAll(2, false); }},
        {"start-all on a thread", [&] { return facade->StartAll(3, true); }},
        {"stop-all here", [&] { return facade->StopAll(4, false); }},
        {"stop-all on a thread", [&] { return facade->StopAll(5, true); }},
        {"delete-all here", [&] { return facade->DeleteAll(L"", 6, false); }},
        {"delete-all on a thread", [&] { return facade->DeleteAll(L"", 7, true); }},
    };
    for (const Ask& ask : asks) EXPECT_FALSE(ask.call()) << ask.what;
    ReportVanished(folder, files[0]);
    EXPECT_EQ(1, facade->GetLivePassCountForTest());

    PassGate::Instance().Open();
    ASSERT_TRUE(WaitDone(signOut));
    EXPECT_EQ(1, Finished('T', 1));
    for (int tag = 2; tag <= 7; ++tag) EXPECT_EQ(0, Finished('S', tag) + Finished('T', tag) + Finished('X', tag));
    EXPECT_EQ(0, Finished('X', 0));
    // The refused delete left the record that sign-out wrote.
    EXPECT_EQ(1u, ParseIni(ReadFile(TaskFile())).count(files[0]));

    EXPECT_TRUE(facade->StartAll(8, false));
    EXPECT_EQ(1, Finished('S', 8));
}

// An observer that signs out from inside a report of a delete-all pass:
// from its end report, or from the report of the first key it deletes.
class SigningOutObserver : public RecordingObserver {
public:
    SigningOutObserver(CTransferManager* facade, char when) : m_facade(facade), m_when(when) {}
    void DelTask(const std::wstring& key) override
    {
        RecordingObserver::DelTask(key);
        if (m_when == 'D') SignOut();
    }
    void DeleteAllFinish(int tag) override
    {
        RecordingObserver::DeleteAllFinish(tag);
        if (m_when == 'X') SignOut();
    }
    std::atomic<bool> signedOut{false};

private:
    void SignOut()
    {
        if (m_fired.exchange(true)) return;
        m_facade->UnInit();
        signedOut = true;
    }
    CTransferManager* m_facade;
    const char m_when;
    std::atomic<bool> m_fired{false};
};

TEST_F(SignOutPassTest, SigningOutFromInsideAPassReportDoesNotDeadlock)
{
    facade->SetPassHookForTest(nullptr);
    struct Case {
        const char* what;
        bool async;
        char when;
    };
    const Case cases[] = {
        {"on a thread, from the end report", true, 'X'},
        {"on a thread, from a key's report", true, 'D'},
        {"on the caller's thread, from the end report", false, 'X'},
        {"on the caller's thread, from a key's report", false, 'D'},
    };
    int tag = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++tag;
        observer->Clear();
        const std::vector<std::string> files = AddFiles("f" + std::to_string(tag) + "_", 3);
        static std::vector<SigningOutObserver*>* kept = new std::vector<SigningOutObserver*>;
        kept->push_back(new SigningOutObserver(facade, c.when));
        SigningOutObserver* signer = kept->back();
        facade->AddObserver(signer);

        std::shared_ptr<Background> pass =
            RunInBackground([&, c, tag] { EXPECT_TRUE(facade->DeleteAll(L"", tag, c.async)); }, observer);
        ASSERT_TRUE(WaitFor([&] { return signer->signedOut.load(); }, kLong))
            << "sign-out from inside the pass never returned";
        ASSERT_TRUE(WaitDone(pass));
        ASSERT_TRUE(WaitFor([&] { return facade->GetLivePassCountForTest() == 0; }, kLong));
        facade->RemoveObserver(signer);

        int deleted = 0;
        for (const Event& e : observer->Events()) deleted += e.kind == 'D';
        if (c.when == 'X') {
            // The pass had done everything: every key went, then its end.
            EXPECT_EQ(3, deleted);
            EXPECT_EQ(1, Finished('X', tag));
            EXPECT_TRUE(ParseIni(ReadFile(TaskFile())).empty());
        } else {
            // Signed out after the first key: the pass's session is over, so
            // it deleted no other key and reported no end.
            EXPECT_EQ(1, deleted);
            EXPECT_EQ(0, Finished('X', tag));
        }
        // The next session starts from the task file as sign-out left it.
        std::error_code ignored;
        std::filesystem::remove(TaskFile(), ignored);
        Start();
    }
}

// The destructor lets a pass on a thread go first and ends its session:
// the pass, once free, uses nothing freed (the address sanitizer's build
// shows it) and reports nothing.
TEST(SignOutPassDestructor, APassOnAThreadOutlivesNoFacade)
{
    PassGate::Instance().Close();
    RecordingObserver* observer = NewObserver();
    CTransferManager* facade = new CTransferManager(TRANSFER_UPLOAD);
    // Its task manager is never freed: keep it reachable for the leak checker.
    static std::vector<ITaskManager*>* managers = new std::vector<ITaskManager*>;
    managers->push_back(facade->GetTaskManager());
    facade->AddObserver(observer);
    facade->SetPassHookForTest(&PassGate::Hook);
    ASSERT_TRUE(facade->StopAll(4, true));
    ASSERT_TRUE(PassGate::Instance().WaitArrived(1));

    std::shared_ptr<Background> gone = RunInBackground([facade] { delete facade; }, observer);
    // The object stands until its destructor returns, which the held pass
    // prevents.
    ASSERT_TRUE(WaitFor([&] { return facade->IsClosingForTest(); }, kLong));
    PassGate::Instance().Open();
    ASSERT_TRUE(WaitFor([&] { return gone->done.load(); }, kLong));
    EXPECT_TRUE(observer->Events().empty());
}

}  // namespace
}  // namespace kivtest
