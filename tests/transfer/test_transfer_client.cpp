// Chunk uploads on the wire: the multipart bytes the service captures, the
// retry rule, stops that land mid-send or on a silent server, and servers
// that never move the held offset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "UploadFixture.h"
#include "pro/TransferRequest.h"
#include "pro/UploadRequest.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace {

using kivtest::UploadService;
using Fault = UploadService::Fault;
using Route = UploadService::RouteId;
using namespace std::chrono;

// The largest chunk Prepare allows. Test files are sized in multiples or fractions of it, so the
// offset after each chunk can be worked out beforehand.
const long long kMiB = 1048576;

// The standard fixes the output of mt19937, so the same size and seed give the same bytes on every
// run. Tests use different seeds to get different contents.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// Records what a chunk upload reports; may act on the first report.
class Progress : public ITransferProgressDelegate {
public:
    // Runs on whichever thread sends the chunk while a test may be reading the sums from its own
    // thread, so the list is touched only under the lock.
    void TransferProgressCallback(transfer::ITaskObj* task, long long delta) override
    {
        std::function<void(transfer::ITaskObj*)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            deltas.push_back(delta);
            // The local hook is empty, so the swap also clears onFirst: a second report finds
            // nothing to run.
            hook.swap(onFirst);
        }
        // Called after the lock is released. The mutex is not recursive, so a hook that came back
        // to Sum() or Last() under the lock would deadlock.
        if (hook) hook(task);
    }
    long long Sum()
    {
        std::lock_guard<std::mutex> lock(mutex);
        long long sum = 0;
        for (long long d : deltas) sum += d;
        return sum;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        deltas.clear();
    }
    int Zeros()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int zeros = 0;
        for (long long d : deltas) zeros += d == 0;
        return zeros;
    }
    // With no report at all this is -1, which keeps "nothing was reported" apart from "the last
    // report was 0 bytes".
    long long Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deltas.empty() ? -1 : deltas.back();
    }
    std::mutex mutex;
    std::vector<long long> deltas;
    // Tests assign this without taking the lock, so set it only while no send is running. It is
    // used up by one report and has to be set again for the next send.
    std::function<void(transfer::ITaskObj*)> onFirst;
};

// One file handed out by the service's dispatch, ready for chunks: the
// task, its upload object and the dispatch values.
class TransferClientTest : public kivtest::UploadFixture {
protected:
    void SetUp() override
    {
        kivtest::UploadFixture::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kiv_chunk_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        kivtest::UploadFixture::TearDown();
    }

    // Writes `content` to a file, dispatches it and opens it into `obj`.
    void Prepare(const std::string& content)
    {
        // Kept for the whole test: the bytes the service ends up with are compared with this copy.
        this->content = content;
        path = folder + "/file.bin";
        FILE* f = fopen(path.c_str(), "wb");
        // The ASSERT macros return without a value, which is why this helper and SetUp are void.
        ASSERT_NE(nullptr, f);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        task->SetPath(path);
        task->SetTotalSize(static_cast<long long>(content.size()));
        task->SetFileId(kivtest::Sha1Text(content));
        // A fixed text, not computed from the content. The multipart check later expects exactly
        // this value in the quickid field.
        task->SetQuickId(std::string(40, 'A'));

        pro::CUploadDispatchRequest dispatch(task->GetFileId(), task->GetQuickId(), "file.bin", "0", "",
                                             task->GetTotalSize(), "", false, false);
        std::unique_ptr<pro::CHttpResponse> reply(dispatch.sendSync(nullptr));
        ASSERT_NE(nullptr, reply);
        // Points into the response that `reply` owns and frees when Prepare returns, so whatever
        // the chunks need later is stored in obj and task here.
        auto* d = static_cast<pro::CUploadDispatchResponse*>(reply.get());
        ASSERT_FALSE(d->isError()) << uploads.LastProblem();
        obj.m_strUploadUrl = d->GetUploadUrl();
        obj.m_strUploadKey = d->GetUploadKey();
        obj.m_strUploadTime = d->GetUploadTime();
        task->SetPickCode(d->GetPickCode());
        obj.m_pFile = fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, obj.m_pFile);
        obj.m_pTask = task.get();
        // A 9-byte file gets a block of 9, one of 2.5 MiB a block of 1 MiB. The offset is not
        // touched here, so a test that prepares a second file must set it back to 0 itself.
        obj.m_nBlockSize = std::min<long long>(kMiB, task->GetTotalSize());
        // Must be set before a chunk is sent: a send ends as soon as its task is in another state.
        task->SetStatus(transfer::TASK_TRANSFERRING);
    }

    // Takes the pick code and size as they stand now, so call it after Prepare. The attempt counts
    // live in obj.m_counts, not in the request, so a new request does not start them again.
    std::unique_ptr<pro::CUploadBiguploadRequest> NewChunkRequest()
    {
        return std::unique_ptr<pro::CUploadBiguploadRequest>(new pro::CUploadBiguploadRequest(
            obj.m_strUploadUrl, obj.m_strUploadKey, obj.m_strUploadTime, task->GetPickCode(), task->GetTotalSize(),
            false));
    }

    // Sends one chunk through `request`; the reply offset, minus the
    // service's code for a refusal, or -1 for no reply to go on with.
    long long SendChunk(pro::CUploadBiguploadRequest& request)
    {
        const pro::ChunkReply reply = request.upload(obj.NextChunk(&progress), obj.m_counts, nullptr);
        switch (reply.outcome) {
        case pro::ChunkOutcome::Progress:
        case pro::ChunkOutcome::NoProgress:
            // The next chunk starts where the service says, not where this one ended. With
            // NoProgress the same range is therefore sent again.
            obj.m_nOffset = reply.offset;
            return obj.m_nOffset;
        case pro::ChunkOutcome::Refused:
        case pro::ChunkOutcome::RangeRefused:
            // A refusal with code 404 comes back as -404 and leaves obj.m_nOffset as it was, so
            // the caller can tell it from an ending.
            return -reply.code;
        default:
            // Covers the other outcomes, among them a stop, a chunk that could not be read and a
            // spent attempt limit.
            return -1;
        }
    }

    // The loopback server also records the dispatch and check calls, so the list is narrowed to
    // the chunk path. The order of arrival is kept.
    std::vector<kivtest::RecordedRequest> ChunkRequests()
    {
        std::vector<kivtest::RecordedRequest> out;
        for (const auto& r : loopback.Requests())
            if (r.path == UploadService::Path(Route::Chunk)) out.push_back(r);
        return out;
    }

    std::string folder;
    std::string path;
    std::string content;
    // obj.m_pTask is a plain pointer to this task. Members are destroyed in reverse order, so
    // declaring the task first lets it outlive obj.
    transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::MakeTask<transfer::UploadTaskObj>();
    transfer::UploadObj obj;
    Progress progress;
};

// The length has to match the body exactly, as it tells the client where the reply ends:
// {"statuscode":0,"offset":0} gives 27.
std::string RawJson(const std::string& json)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Gives an empty string when the header is not multipart or is shorter than the expected prefix,
// so a wrong type shows up as a failed boundary check.
std::string Boundary(const kivtest::RecordedRequest& request)
{
    const std::string type = request.Header("Content-Type");
    const std::string mark = "multipart/form-data; boundary=";
    return type.compare(0, mark.size(), mark) == 0 ? type.substr(mark.size()) : std::string();
}

TEST_F(TransferClientTest, FileGoesUpInChunksAsMultipartPosts)
{
    Prepare(RandomBytes(2 * kMiB + kMiB / 2, 1));
    auto request = NewChunkRequest();
    std::vector<long long> offsets;
    while (obj.m_nOffset < task->GetTotalSize()) {
        long long offset = SendChunk(*request);
        // Also keeps the loop finite: a refusal or an ending is negative and does not move the
        // offset, so going on could repeat for ever.
        ASSERT_GT(offset, 0) << uploads.LastProblem();
        offsets.push_back(offset);
    }
    // 2621440 bytes in blocks of 1048576: two full chunks and a last one of 524288.
    EXPECT_EQ((std::vector<long long>{kMiB, 2 * kMiB, 2 * kMiB + kMiB / 2}), offsets);
    UploadService::Upload held;
    ASSERT_TRUE(uploads.FindUpload(task->GetPickCode(), held));
    EXPECT_TRUE(held.complete);
    EXPECT_EQ(content, uploads.Bytes(task->GetPickCode()));
    EXPECT_EQ(task->GetTotalSize(), progress.Sum());
    // The speed is measured over the bytes the engine counts (not here:
    // the progress goes to this test), never set from one send: no figure.
    EXPECT_EQ(transfer::RateMeter::kNoFigure, task->GetSpeed());

    // The raw bytes, rebuilt here from the file.
    std::vector<kivtest::RecordedRequest> chunks = ChunkRequests();
    ASSERT_EQ(3u, chunks.size());
    const long long starts[] = {0, kMiB, 2 * kMiB};
    // The end of a range is exclusive: the first chunk says 0-1048576 and the second starts at
    // 1048576.
    const long long ends[] = {kMiB, 2 * kMiB, 2 * kMiB + kMiB / 2};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const kivtest::RecordedRequest& r = chunks[i];
        const std::string boundary = Boundary(r);
        // Twenty-three dashes, the fixed word and a millisecond clock value of thirteen digits.
        // The delimiter lines in the body put two more dashes in front.
        EXPECT_TRUE(std::regex_match(boundary, std::regex("-{23}kivupload\\.[0-9]{13}"))) << boundary;
        const std::string data = content.substr(starts[i], ends[i] - starts[i]);
        const std::string dash = "--" + boundary + "\r\n";
        // The field order is part of the check. fileid is the digest of the whole file, cthash
        // that of this chunk alone, and the closing mark has no line break after it.
        const std::string expectedBody =
            dash + "Content-Disposition: form-data; name=\"fileid\"\r\n\r\n" + task->GetFileId() + "\r\n" + dash +
            "Content-Disposition: form-data; name=\"quickid\"\r\n\r\n" + task->GetQuickId() + "\r\n" + dash +
            "Content-Disposition: form-data; name=\"ctrange\"\r\n\r\n" + std::to_string(starts[i]) + "-" +
            std::to_string(ends[i]) + "\r\n" + dash + "Content-Disposition: form-data; name=\"cthash\"\r\n\r\n" +
            kivtest::Sha1Text(data) + "\r\n" + dash +
            "Content-Disposition: form-data; name=\"uploadfile\"; filename=\"" + task->GetPickCode() + "\"\r\n" +
            "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary + "--";
        // Header order and spelling are compared too. Content-Length counts the whole multipart
        // body, from the first delimiter to the closing dashes, not just the file data.
        const std::string expectedHead =
            "POST " + r.target + " HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
            "Content-Length: " + std::to_string(expectedBody.size()) +
            "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nUser-Agent: dodozezid\r\n\r\n";
        // Compared as a bool so that a mismatch does not print a megabyte of binary; the first 600
        // bytes are enough to show the head.
        EXPECT_TRUE(r.raw == expectedHead + expectedBody) << r.raw.substr(0, 600);
        EXPECT_EQ(std::string::npos, r.target.find("api_version"));
    }
}

TEST_F(TransferClientTest, EmptyPickCodeGoesOutAsAnEmptyFileName)
{
    Prepare("tiny file");
    // Cleared after Prepare, which stores the pick code from the dispatch.
    task->SetPickCode("");
    // The offset 9 is the length of "tiny file".
    loopback.SetRoute("POST", "/raw", kivtest::ScriptedReply::Ok("{\"statuscode\":0,\"offset\":9}"));
    std::string reply;
    bool networkError = false;
    XPHttpClientEx client;
    // Calls the HTTP client directly, so the reply text is seen as received and no retry rule is
    // involved. No progress delegate is passed.
    ASSERT_TRUE(client.Upload(loopback.BaseUrl() + "/raw", obj.NextChunk(nullptr), reply, networkError));
    EXPECT_EQ("{\"statuscode\":0,\"offset\":9}", reply);
    EXPECT_EQ(200, client.GetHttpCode());
    kivtest::RecordedRequest seen = loopback.Requests().back();
    EXPECT_NE(std::string::npos, seen.body.find("name=\"uploadfile\"; filename=\"\"\r\n"));
    EXPECT_EQ(std::string::npos, seen.body.find("Cookie"));
    EXPECT_FALSE(seen.HasHeader("Cookie"));
}

TEST_F(TransferClientTest, ANetworkFailureIsSentAgainAfterAPauseWithAFreshBoundary)
{
    struct Case {
        const char* name;
        Fault::Kind kind;
        int status;
    };
    const Case cases[] = {
        {"closed before the reply", Fault::Kind::CloseBeforeReply, 0},
        {"closed in the middle of the chunk", Fault::Kind::CloseMidBody, 0},
        {"HTTP 500", Fault::Kind::HttpStatus, 500},
    };
    Prepare(RandomBytes(3 * kMiB, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback.ClearRequests();
        progress.Reset();
        // One fault serves all cases: the byte count matters to the cut in mid-body, the status to
        // the HTTP case, and the others merely get 500 filled in.
        uploads.SetFault(Route::Chunk, Fault::Of(c.kind).BodyBytes(1000).HttpStatus(c.status == 0 ? 500 : c.status));
        // The cases share one file and carry on from each other, starting at 0, 1 MiB and 2 MiB.
        // The third therefore completes it, which the comparison after the loop relies on.
        const long long before = obj.m_nOffset;
        auto request = NewChunkRequest();
        auto start = steady_clock::now();
        EXPECT_EQ(before + kMiB, SendChunk(*request)) << uploads.LastProblem();
        // A lower bound only: without the pause, two attempts on loopback would be over far
        // sooner.
        EXPECT_GE(kivtest::ElapsedMs(start), 900);
        std::vector<kivtest::RecordedRequest> chunks = ChunkRequests();
        ASSERT_EQ(2u, chunks.size());
        EXPECT_NE(Boundary(chunks[0]), Boundary(chunks[1]));
        EXPECT_EQ(1, progress.Zeros()) << "a failed attempt reports 0 bytes";
    }
    // Nothing went up twice.
    EXPECT_EQ(content, uploads.Bytes(task->GetPickCode()));
}

TEST_F(TransferClientTest, AChunkMayTakeLongerThanTheRequestDeadline)
{
    // The whole-request deadline of web-API calls does not bound a chunk on
    // a slow line; the idle limit and the low-speed floor still do.
    kivtest::ScopedSetting deadline(Settings::Key::RequestTimeoutMs, "300");
    Prepare(RandomBytes(1000, 7));
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Drip).DelayMs(15));
    auto request = NewChunkRequest();
    auto start = steady_clock::now();
    EXPECT_EQ(1000, SendChunk(*request)) << uploads.LastProblem();
    // Shows that the 300 ms deadline really passed during the send; otherwise the test would prove
    // nothing.
    EXPECT_GT(kivtest::ElapsedMs(start), 300);
    // A single request: the slow chunk was not cut off and then quietly sent again.
    EXPECT_EQ(1, uploads.Requests(Route::Chunk));
}

TEST_F(TransferClientTest, AFailureThatIsNotOfTheNetworkIsNotSentAgain)
{
    Prepare(RandomBytes(100, 3));
    // The file shrank after it was hashed: the chunk cannot be read whole.
    task->SetTotalSize(200);
    // Prepare set the block to 100, the real length. Widened to 200, the chunk asks for twice what
    // the file holds.
    obj.m_nBlockSize = 200;
    auto request = NewChunkRequest();
    auto start = steady_clock::now();
    EXPECT_EQ(-1, SendChunk(*request));
    // Well below the 900 ms that a retry takes at least, so there was no pause.
    EXPECT_LT(kivtest::ElapsedMs(start), 500);
    EXPECT_EQ(0u, ChunkRequests().size());
    EXPECT_EQ(transfer::RateMeter::kNoFigure, task->GetSpeed()) << "nothing confirmed";
    // Last() would be -1 without any report, so this also shows that the failure was reported, as
    // 0 bytes.
    EXPECT_EQ(0, progress.Last());
}

TEST_F(TransferClientTest, LeavingTransferMidSendEndsTheSendAtOnce)
{
    Prepare(RandomBytes(kMiB, 4));
    // A measured run, which the send cut short must end.
    task->AddMovedBytes(5000);
    ASSERT_GT(task->GetSpeed(), 0);
    // Changes the state from inside the send, at its first report, so the stop lands in
    // mid-transfer without any timing between threads.
    progress.onFirst = [](transfer::ITaskObj* t) { t->SetStatus(transfer::TASK_STOPPED); };
    std::string reply;
    bool networkError = false;
    XPHttpClientEx client;
    EXPECT_FALSE(client.Upload(obj.m_strUploadUrl + "/2.0/bigupload", obj.NextChunk(&progress), reply, networkError));
    // A stop must not look like a network failure, since that is what gets a chunk sent again.
    EXPECT_FALSE(networkError);
    // Reads 0 and not kNoFigure, because this task had a measured speed before the send was cut.
    EXPECT_EQ(0, task->GetSpeed());
    EXPECT_EQ(0, progress.Last());
    EXPECT_LT(progress.Sum(), kMiB);

    // Through the request: no retry, no pause.
    task->SetStatus(transfer::TASK_TRANSFERRING);
    // The first hook was used up by its one run. This one leaves the transfer through another
    // state, which must end the send just the same.
    progress.onFirst = [](transfer::ITaskObj* t) { t->SetStatus(transfer::TASK_DELETED); };
    auto request = NewChunkRequest();
    auto start = steady_clock::now();
    EXPECT_EQ(-1, SendChunk(*request));
    EXPECT_LT(kivtest::ElapsedMs(start), 500);
}

TEST_F(TransferClientTest, StopReturnsPromptlyWhateverTheServerDoes)
{
    struct Case {
        const char* name;
        Fault fault;
    };
    const std::vector<Case> cases = {
        {"no reply", Fault::Of(Fault::Kind::Stall).Times(-1)},
        {"reply dripping", Fault::Of(Fault::Kind::Drip).DelayMs(200).Times(-1)},
        {"in the pause before a retry", Fault::Of(Fault::Kind::CloseBeforeReply).Times(-1)},
        // Last: the service cannot see this client leave, so its connection
        // stays counted until the service stops.
        {"body never read", Fault::Of(Fault::Kind::StallIntake).Times(-1)},
    };

    // Even a short receive limit must not be what ends these.
    kivtest::ScopedSetting patient(Settings::Key::ReceiveTimeoutMs, "60000");
    Prepare(RandomBytes(4 * kMiB, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        task->SetStatus(transfer::TASK_TRANSFERRING);
        progress.Reset();
        uploads.SetFault(Route::Chunk, c.fault);
        // The service's counters run on across the cases, so each case measures from its own
        // starting value.
        const int before = uploads.Requests(Route::Chunk);
        const int inFlight = uploads.InFlight(Route::Chunk);
        auto request = NewChunkRequest();
        std::atomic<bool> done{false};
        // A plain variable is enough: the sender writes it before setting `done`, and the test
        // reads it only after join().
        long long result = 0;
        std::thread sender([&] {
            result = SendChunk(*request);
            done = true;
        });
        ASSERT_TRUE(uploads.WaitForRequests(Route::Chunk, before + 1));
        if (c.fault.kind == Fault::Kind::CloseBeforeReply) {
            // Once the connection has gone, the client has its failure and is in the pause before
            // the next attempt, which is where this stop should land.
            ASSERT_TRUE(uploads.WaitForInFlight(Route::Chunk, inFlight));
        } else {
            // Let the client settle into its wait.
            ASSERT_TRUE(kivtest::WaitFor([&] { return progress.Sum() > 0; }));
        }
        auto stopped = steady_clock::now();
        task->SetStatus(transfer::TASK_STOPPED);
        // The 5 s here only bound the wait. The real demand is the 1 s below, far under the 60 s
        // receive limit set above.
        ASSERT_TRUE(kivtest::WaitFor([&] { return done.load(); }, milliseconds(5000)));
        EXPECT_LT(kivtest::ElapsedMs(stopped), 1000);
        sender.join();
        // SendChunk stores no offset on this path, so every case sends the file's first chunk
        // again.
        EXPECT_EQ(-1, result);
        EXPECT_EQ(transfer::RateMeter::kNoFigure, task->GetSpeed()) << "nothing confirmed";
        uploads.ClearFaults();
        if (c.fault.kind == Fault::Kind::Stall || c.fault.kind == Fault::Kind::Drip) {
            // The client closed its end.
            EXPECT_TRUE(uploads.WaitForInFlight(Route::Chunk, inFlight));
        }
    }
}

TEST_F(TransferClientTest, AServerThatNeverMovesTheOffsetEndsTheChunkStep)
{
    Prepare(RandomBytes(2 * kMiB, 6));
    // Every chunk refused: the worker asks the check again and builds a new
    // chunk request each time, and still the step ends.
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::StatusCode).StatusCode(404, "range错误").Times(-1));
    int rounds = 0;
    long long last = 0;
    // The 10 is a guard that ends the test if the limit never takes effect; the limit itself is
    // checked after the loop.
    while (rounds < 10) {
        ++rounds;
        pro::CUploadCheckRequest check(obj.m_strUploadUrl, obj.m_strUploadKey, obj.m_strUploadTime,
                                       task->GetPickCode(), task->GetTotalSize());
        std::unique_ptr<pro::CHttpResponse> checked(check.sendSync(nullptr));
        ASSERT_NE(nullptr, checked);
        // Taken from the service each round, as a worker would do after a refusal.
        obj.m_nOffset = static_cast<pro::CUploadCheckResponse*>(checked.get())->GetOffset();
        auto request = NewChunkRequest();
        last = SendChunk(*request);
        if (last == -1) break;
        EXPECT_EQ(-404, last);
    }
    EXPECT_EQ(-1, last);
    // With a limit of N, the first N-1 calls return -404 and the Nth returns -1. A fresh request
    // each round does not help, as the count is kept in obj.m_counts.
    EXPECT_EQ(pro::CTransferRequest::kMaxAttemptsWithoutProgress, rounds);

    // A reply that accepts the chunk but holds the offset where it was.
    const Fault still = Fault::Of(Fault::Kind::RawReply).Raw(RawJson("{\"statuscode\":0,\"offset\":0}")).Times(-1);
    uploads.SetFault(Route::Chunk, still);
    // Equal to the offset in the scripted reply, so each accepted chunk counts as no progress.
    obj.m_nOffset = 0;
    auto request = NewChunkRequest();
    // Starts at 1 and breaks before the increment, so `rounds` is again the number of sends, the
    // last one included.
    for (rounds = 1; rounds < 10; ++rounds) {
        last = SendChunk(*request);
        if (last == -1) break;
        EXPECT_EQ(0, last);
    }
    EXPECT_EQ(pro::CTransferRequest::kMaxAttemptsWithoutProgress, rounds);

    // Progress in between starts the count again. (A run of its own: the
    // bytes the parts above sent do not count against its chunk budget.)
    obj.m_counts.sentBytes = 0;
    uploads.ClearFaults();
    // One short of the limit: the most fruitless sends a chunk may have and still go on.
    const int allowed = pro::CTransferRequest::kMaxAttemptsWithoutProgress - 1;
    uploads.SetFault(Route::Chunk, still.Times(allowed));
    for (int i = 0; i < allowed; ++i) EXPECT_EQ(0, SendChunk(*request));
    EXPECT_EQ(kMiB, SendChunk(*request)) << uploads.LastProblem();
    // Now the reply holds the offset at 1048576, where the upload stands after the chunk above.
    // This second run gets through only if that chunk reset the count; otherwise it would add to
    // the first run.
    uploads.SetFault(Route::Chunk, still.Times(allowed).Raw(RawJson("{\"statuscode\":0,\"offset\":1048576}")));
    for (int i = 0; i < allowed; ++i) EXPECT_EQ(kMiB, SendChunk(*request));
    EXPECT_EQ(2 * kMiB, SendChunk(*request)) << uploads.LastProblem();
    // The chunks answered by scripted replies left nothing behind in the file: each range is held
    // once.
    EXPECT_EQ(content, uploads.Bytes(task->GetPickCode()));
}

TEST_F(TransferClientTest, AFileHoldingTheBoundaryTextStillGoesUpWhole)
{
    // The boundary is built from the clock: a file that holds it for every
    // millisecond of the next seconds collides with it.
    std::string content;
    const long long now = Utils::GetCurTime();
    // Each entry looks like a closing delimiter and is 54 bytes long: a 46-byte boundary with four
    // bytes on either side. 4000 of them make 216000 bytes, so the file goes up as one chunk, and
    // one sent within these four seconds meets its own boundary in the data.
    for (long long ms = now; ms < now + 4000; ++ms)
        content += "\r\n--" + XPHttpClientEx::MakeBoundary(ms) + "--\r\n";
    Prepare(content);
    auto request = NewChunkRequest();
    while (obj.m_nOffset < task->GetTotalSize()) ASSERT_GT(SendChunk(*request), 0) << uploads.LastProblem();
    EXPECT_EQ(content, uploads.Bytes(task->GetPickCode()));
}

}  // namespace

namespace {

TEST_F(TransferClientTest, TheServiceKeepsAssembledFilesInEachStore)
{
    // The service program keeps files in a folder, benchmarks only digests.
    const std::string store = folder + "/store";
    ASSERT_EQ(0, mkdir(store.c_str(), 0700));
    unsigned seed = 8;
    for (UploadService::Store kind : {UploadService::Store::Folder, UploadService::Store::DigestOnly}) {
        // Other bytes each time: held content would be a flash upload.
        const std::string bytes = RandomBytes(kMiB + 5, seed++);
        uploads.SetStore(kind, store);
        transfer::UploadObj fresh;
        // Moves the previous round's open file out of obj, because Prepare overwrites the pointer
        // with the new one.
        std::swap(fresh.m_pFile, obj.m_pFile);
        // Prepare leaves the offset alone; without this the second file would start at the end of
        // the first and send nothing.
        obj.m_nOffset = 0;
        Prepare(bytes);
        auto request = NewChunkRequest();
        while (obj.m_nOffset < task->GetTotalSize()) ASSERT_GT(SendChunk(*request), 0) << uploads.LastProblem();
        UploadService::DiskFile file;
        ASSERT_TRUE(uploads.FindFile("0", "file.bin", file));
        // Both rounds upload under the name file.bin, so the lookup only shows that the name
        // exists and the newest entry is taken from the end of the list.
        file = uploads.Files().back();
        EXPECT_EQ(kivtest::Sha1Text(bytes), file.sha1);
        EXPECT_EQ(task->GetPickCode(), file.pickCode);
        if (kind == UploadService::Store::Folder) {
            // The stored file is named by its pick code, so two uploads with the same file name do
            // not share a path.
            EXPECT_EQ(store + "/" + task->GetPickCode(), file.path);
            std::ifstream in(file.path, std::ios::binary);
            EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        } else {
            // No bytes are kept in this store, so the digest compared above is the only proof that
            // the file arrived whole.
            EXPECT_EQ("", uploads.Bytes(task->GetPickCode()));
        }
    }
}

}  // namespace
