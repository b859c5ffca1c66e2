#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/common/IResumeManager.h"
#include "tests/common/FileFixture.h"

namespace {

// A record store whose records are one key, "flag"; a section without it
// gives no record.
class FlagStore : public transfer::IResumeManager {
public:
    transfer::IResumeObj* Get(const std::string& section) override
    {
        std::string flag;
        if (!m_iniFile.GetValue(section, "flag", flag)) return nullptr;
        auto* record = new transfer::IResumeObj;
        record->m_nFlag = Utils::StringS2I(flag);
        return record;
    }

    void Put(const std::string& section, const std::string& flag)
    {
        m_iniFile.Update(section, "flag", flag);
        NoteChange(false);
    }

    std::list<std::string> Sections()
    {
        std::list<std::string> sections;
        m_iniFile.GetSections(sections);
        return sections;
    }

    std::string Path() { return m_iniFile.GetIniPath(); }

    using IResumeManager::SavePass;
    using IResumeManager::SetSaveWaitForTest;
};

// A store whose save thread runs is never destroyed.
FlagStore* NewRunningStore()
{
    static std::vector<FlagStore*>* kept = new std::vector<FlagStore*>;
    FlagStore::SetSaveWaitForTest(1000);
    kept->push_back(new FlagStore);
    return kept->back();
}

using ResumeTest = TempFolderTest;

TEST_F(ResumeTest, SaveRulesOfOnePass)
{
    FlagStore store;
    store.SetPath(At("t.ini"));
    EXPECT_FALSE(store.SavePass(100000, 0));  // nothing changed
    EXPECT_FALSE(Utils::IsExist(At("t.ini")));

    store.Put("a", "-1");  // marked, written by a pass once the gap allows
    EXPECT_FALSE(store.SavePass(10000, 8000));
    EXPECT_FALSE(store.SavePass(11000, 8000));  // exactly 3000 ms is not enough
    EXPECT_FALSE(Utils::IsExist(At("t.ini")));
    EXPECT_TRUE(store.SavePass(11001, 8000));
    EXPECT_EQ("[a]\nflag=-1\n", ReadText(At("t.ini")));
    EXPECT_FALSE(store.SavePass(20000, 11001));  // written: nothing left to do

    store.Put("b", "0");
    store.Save(true);  // forced: no gap needed
    EXPECT_TRUE(store.SavePass(11002, 11001));
    EXPECT_EQ("[a]\nflag=-1\n[b]\nflag=0\n", ReadText(At("t.ini")));

    store.Put("c", "0");
    store.Save(true);
    store.Save(false);  // a later progress save never unforces it
    EXPECT_TRUE(store.SavePass(11003, 11002));
    EXPECT_EQ("[a]\nflag=-1\n[b]\nflag=0\n[c]\nflag=0\n", ReadText(At("t.ini")));
    store.Save(false);  // written: not forced any more
    EXPECT_FALSE(store.SavePass(12000, 11003));
    EXPECT_TRUE(store.SavePass(14004, 11003));
}

TEST_F(ResumeTest, FailedSaveIsRetriedAtTheNextPass)
{
    WriteText(At("blocker"), "a regular file where the folder should be");
    FlagStore store;
    store.SetPath(At("blocker/t.ini"));
    store.Put("a", "-1");
    EXPECT_TRUE(store.SavePass(10000, 0));
    EXPECT_TRUE(store.SavePass(20000, 10000));  // still marked changed
    EXPECT_EQ("a regular file where the folder should be", ReadText(At("blocker")));

    Utils::RemoveFile(At("blocker"));
    ASSERT_TRUE(Utils::CreateDir(At("blocker")));
    EXPECT_TRUE(store.SavePass(30000, 20000));
    EXPECT_EQ("[a]\nflag=-1\n", ReadText(At("blocker/t.ini")));
    EXPECT_FALSE(store.SavePass(40000, 30000));
}

TEST_F(ResumeTest, FlushWritesAtOnceAndHonoursTheClearFlag)
{
    FlagStore store;
    store.SetPath(At("deep/er/t.ini"));  // missing folders are made
    EXPECT_TRUE(Utils::IsDir(At("deep/er")));
    store.Put("a", "-1");
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ("[a]\nflag=-1\n", ReadText(At("deep/er/t.ini")));
    EXPECT_FALSE(store.SavePass(100000, 0));  // flushed: nothing pending

    store.Put("b", "-1");
    store.SetClearFlag(true);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ("[a]\nflag=-1\n[b]\nflag=-1\n", ReadText(At("deep/er/t.ini")));
    EXPECT_EQ("", store.Path());
    EXPECT_TRUE(store.Sections().empty());

    // Detached: later changes stay in memory.
    store.Put("c", "-1");
    EXPECT_FALSE(store.Flush());
    EXPECT_EQ("[a]\nflag=-1\n[b]\nflag=-1\n", ReadText(At("deep/er/t.ini")));
}

TEST_F(ResumeTest, NewPathFinishesAPendingClearAndStartsUnchanged)
{
    FlagStore store;
    store.SetPath(At("old.ini"));
    store.Put("a", "-1");
    store.SetClearFlag(true);
    store.SetPath(At("new.ini"));
    EXPECT_EQ("[a]\nflag=-1\n", ReadText(At("old.ini")));  // the old file got its last state
    EXPECT_EQ(At("new.ini"), store.Path());
    EXPECT_TRUE(store.Sections().empty());

    // Not loaded yet, nothing changed: the new file must not be overwritten.
    WriteText(At("new.ini"), "[theirs]\nflag=-1\n");
    store.Put("late", "-1");
    store.SetPath(At("new.ini"));
    EXPECT_FALSE(store.SavePass(100000, 0));
    EXPECT_EQ("[theirs]\nflag=-1\n", ReadText(At("new.ini")));
    store.Put("x", "-1");
    ASSERT_TRUE(store.Flush());  // the clear was done: the store stays attached
    EXPECT_EQ(At("new.ini"), store.Path());
}

// Collects the records it is handed; refuses after m_limit of them.
class Collector : public transfer::IResumeLoadDelegate {
public:
    bool LoadFinish(transfer::IResumeObj* record) override
    {
        m_flags.push_back(record->m_nFlag);
        if (m_store) m_passDuringLoad = m_store->SavePass(1000000, 0);
        return static_cast<int>(m_flags.size()) < m_limit;
    }

    std::vector<long long> m_flags;
    int m_limit = 1000;
    FlagStore* m_store = nullptr;
    bool m_passDuringLoad = false;
};

class ResumeLoadTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        WriteText(At("present"), "");
        m_file = At("t.ini");
        WriteText(m_file, "[" + At("present") + "]\nflag=5\n" +       // kept: the file exists
                              "[" + At("gone1") + "]\nflag=-1\n" +    // kept: flag -1
                              "[" + At("gone2") + "]\nflag=7\n" +     // dropped: gone
                              "[incomplete]\nother=1\n");             // no record, stays
    }
    std::string m_file;
};

TEST_F(ResumeLoadTest, FilterKeepsLiveAndMarkedRecordsDropsVanishedOnes)
{
    FlagStore store;
    Collector collector;
    store.SetPath(m_file);
    store.SetDelegate(&collector);
    store.Load();
    EXPECT_EQ((std::vector<long long>{5, -1}), collector.m_flags);
    EXPECT_EQ((std::list<std::string>{At("present"), At("gone1"), "incomplete"}), store.Sections());
    // The removal marked the store changed: the next pass writes it.
    EXPECT_TRUE(store.SavePass(100000, 0));
    EXPECT_EQ("[" + At("present") + "]\nflag=5\n[" + At("gone1") + "]\nflag=-1\n[incomplete]\nother=1\n",
              ReadText(m_file));
}

TEST_F(ResumeLoadTest, WithoutDelegateEverythingStays)
{
    FlagStore store;
    store.SetPath(m_file);
    store.Load();
    EXPECT_EQ(4u, store.Sections().size());
    EXPECT_FALSE(store.SavePass(100000, 0));
}

// A delegate that stops the load hears of no more records; the sections it
// was not told about stay, so the next save keeps them in the file.
TEST_F(ResumeLoadTest, RefusingDelegateStopsTheLoadButKeepsTheRest)
{
    FlagStore store;
    Collector collector;
    collector.m_limit = 1;
    store.SetPath(m_file);
    store.SetDelegate(&collector);
    store.Load();
    EXPECT_EQ(std::vector<long long>{5}, collector.m_flags);
    EXPECT_EQ((std::list<std::string>{At("present"), At("gone1"), At("gone2"), "incomplete"}), store.Sections());
    EXPECT_FALSE(store.SavePass(100000, 0));  // nothing changed: the file stays as it is
}

// The state letter of a thread of this process ('S' while it waits).
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Signs out and in as another user (clear, then a new file) when the load
// of the first user's file reaches its 15th record.
class SwitchingCollector : public transfer::IResumeLoadDelegate {
public:
    bool LoadFinish(transfer::IResumeObj*) override
    {
        if (++m_seen == 15) {
            m_switcher = std::thread([this] {
                m_tid = static_cast<pid_t>(syscall(SYS_gettid));
                m_store->SetClearFlag(true);
                m_store->SetPath(m_next);
                m_switched = true;
            });
            // The switch waits for the load to end (or, unguarded, is done).
            EventuallyTrue([this] { return m_switched || (m_tid != 0 && ThreadState(m_tid) == 'S'); });
        }
        return true;
    }
    FlagStore* m_store = nullptr;
    std::string m_next;
    int m_seen = 0;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_switched{false};
    std::thread m_switcher;
};

TEST_F(ResumeTest, ChangeOfFileWaitsForTheLoadInProgress)
{
    std::string first;
    for (int i = 0; i < 100; ++i) first += "[first" + Utils::StringI2S(i) + "]\nflag=-1\n";
    WriteText(At("first.ini"), first);
    WriteText(At("second.ini"), "[second]\nflag=-1\n");
    FlagStore store;
    SwitchingCollector collector;
    collector.m_store = &store;
    collector.m_next = At("second.ini");
    store.SetPath(At("first.ini"));
    store.SetDelegate(&collector);
    store.Load();
    collector.m_switcher.join();
    EXPECT_EQ(100, collector.m_seen);
    // The first user's file got its whole last state, the second store is
    // the second file's alone.
    EXPECT_EQ(first, ReadText(At("first.ini")));
    EXPECT_EQ(At("second.ini"), store.Path());
    EXPECT_TRUE(store.Sections().empty());
    store.SetDelegate(nullptr);
    store.Load();
    EXPECT_EQ(std::list<std::string>{"second"}, store.Sections());
}

TEST_F(ResumeLoadTest, NoSaveWhileLoading)
{
    FlagStore store;
    Collector collector;
    collector.m_store = &store;
    store.SetPath(m_file);
    store.SetDelegate(&collector);
    store.Put("before", "-1");  // changed, but the load replaces the store
    store.Load();
    EXPECT_FALSE(collector.m_passDuringLoad);
    EXPECT_TRUE(store.SavePass(100000, 0));  // the removal is written afterwards
    EXPECT_EQ(std::string::npos, ReadText(m_file).find("gone2"));
}

TEST_F(ResumeTest, SaveThreadWritesForcedAtOnceAndChangesAtTheNextPass)
{
    FlagStore* store = NewRunningStore();
    store->SetPath(At("t.ini"));
    store->Run();
    store->Run();  // a second call starts nothing
    store->Put("a", "-1");
    store->Save(true);
    EXPECT_TRUE(EventuallyTrue([&] { return ReadText(At("t.ini")) == "[a]\nflag=-1\n"; }));

    store->Put("b", "-1");  // no wake-up: the next pass finds it
    EXPECT_TRUE(EventuallyTrue([&] { return ReadText(At("t.ini")).find("[b]") != std::string::npos; }));

    // Sign-out: the last state is written, then the store leaves the file.
    store->Put("c", "-1");
    store->SetClearFlag(true);
    store->Save(true);
    EXPECT_TRUE(EventuallyTrue([&] { return store->Path().empty(); }));
    EXPECT_EQ("[a]\nflag=-1\n[b]\nflag=-1\n[c]\nflag=-1\n", ReadText(At("t.ini")));
    EXPECT_TRUE(store->Sections().empty());
}

TEST(ResumeObjTest, FreshRecord)
{
    transfer::IResumeObj record;
    EXPECT_EQ(0, record.m_nTotalSize);
    EXPECT_EQ(0, record.m_nTransferSize);
    EXPECT_EQ(-1, record.m_nFlag);
}

}  // namespace

// Forced saves that come while the thread is writing: the last one still
// reaches the file at once, not after a whole pass.
TEST_F(ResumeTest, ForcedSaveDuringAWriteIsNotLost)
{
    FlagStore* store = NewRunningStore();
    FlagStore::SetSaveWaitForTest(600000);
    store->SetPath(At("burst.ini"));
    store->Run();
    for (int round = 0; round < 20; ++round) {
        std::string last;
        for (int i = 0; i < 50; ++i) {
            last = std::to_string(round * 100 + i);
            store->Put("k", last);
            store->Save(true);
        }
        const std::string expected = "[k]\nflag=" + last + "\n";
        ASSERT_TRUE(EventuallyTrue([&] { return ReadText(At("burst.ini")) == expected; }))
            << "round " << round;
    }
    FlagStore::SetSaveWaitForTest(1000);
}
