// A dispatch that meets a service that does not listen yet, as while it
// starts: the refused connection is retried like a chunk's, under the idle
// limit, so the folder goes on once the service listens, and ends with 1015
// (not a dispatch failure) when it never does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using Route = UploadService::RouteId;

// A loopback port held bound but not listening: a connection to it is
// refused, and no other program takes the port, until the service listens
// on it.
class ReservedPort {
public:
    ReservedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr = LoopbackAddress(0);
        socklen_t length = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~ReservedPort() { Release(); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    int Port() const { return m_port; }
    void Release()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Network failures met per task, through the upload handler's seam.
struct NetErrors {
    std::mutex mutex;
    std::map<const transfer::ITaskObj*, int> perTask;

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        perTask.clear();
    }
    // The most any one task met.
    int Most()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int most = 0;
        for (const auto& entry : perTask) most = std::max(most, entry.second);
        return most;
    }
};

NetErrors& TheNetErrors()
{
    static NetErrors* errors = new NetErrors;  // the seam runs on engine threads
    return *errors;
}

void CountNetError(transfer::ITaskObj* task)
{
    NetErrors& errors = TheNetErrors();
    std::lock_guard<std::mutex> lock(errors.mutex);
    ++errors.perTask[task];
}

struct LateCase {
    const char* name;
    bool listens;         // the service listens once the client met refusals
    const char* idleMs;   // the transfer idle limit
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class DispatchUnreachableTest : public TransferFixture, public ::testing::WithParamInterface<LateCase> {
protected:
    void TearDown() override
    {
        transfer::UploadHandler::SetNetErrorHookForTest(nullptr);
        TransferFixture::TearDown();
    }
};

TEST_P(DispatchUnreachableTest, ARefusedDispatchIsRetriedUnderTheIdleLimit)
{
    const LateCase& c = GetParam();
    ScopedSetting idle(Settings::Key::TransferIdleLimitMs, c.idleMs);
    const std::string root = At("F");
    const std::string a = RandomBytes(3000, 1);
    const std::string b = RandomBytes(5000, 2);
    MakeFile("F/a.txt", a);
    MakeFile("F/sub/b.txt", b);

    // The service goes quiet and comes back on a port held for it; until
    // then the session's dispatch URLs point at that port.
    const std::string before = loopback.BaseUrl();
    loopback.Stop();
    ReservedPort reserved;
    ASSERT_GT(reserved.Port(), 0);
    const std::string after = "http://127.0.0.1:" + std::to_string(reserved.Port());
    auto moved = [&](const std::string& url) { return after + url.substr(before.size()); };
    pro::CSessionManager::SetUploadUrl(moved(uploads.UploadUrl()));
    pro::CSessionManager::SetResumeUrl(moved(uploads.ResumeUrl()));
    pro::CSessionManager::SetCancelUrl(moved(uploads.CancelUrl()));
    TheNetErrors().Clear();
    transfer::UploadHandler::SetNetErrorHookForTest(CountNetError);

    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    if (!c.listens) {
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        EXPECT_GE(TheNetErrors().Most(), 2) << "retried before giving up";
        std::map<std::string, std::string> errors = facade->GetErrorList(root);
        EXPECT_FALSE(errors.empty());
        for (const auto& e : errors) EXPECT_EQ(ErrorManager::GetErrorMessage(1015), e.second) << e.first;
        EXPECT_EQ(0u, loopback.RequestCount());
        return;
    }
    // A file refused twice: its first refusal was retried.
    ASSERT_TRUE(WaitFor([] { return TheNetErrors().Most() >= 2; }, std::chrono::milliseconds(30000)));
    loopback.SetPreferredPort(reserved.Port());
    reserved.Release();
    ASSERT_TRUE(loopback.Start());
    ASSERT_EQ(reserved.Port(), loopback.Port());
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    EXPECT_TRUE(facade->GetErrorList(root).empty());
    EXPECT_EQ(2u, uploads.Files().size());
    EXPECT_EQ(static_cast<long long>(a.size() + b.size()), uploads.ChunkDataBytes());
}

INSTANTIATE_TEST_SUITE_P(Services, DispatchUnreachableTest,
                         ::testing::Values(LateCase{"StartsListeningLater", true, "60000"},
                                           LateCase{"NeverListens", false, "2500"}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kivtest
