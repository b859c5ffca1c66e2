// A chunk's progress as the peer takes it: bytes written to the socket only
// reach a buffer, and a whole chunk may fit into the buffers of a slow link;
// counted as written, the chunk would show as sent at once and then nothing
// until the reply. Counted as acknowledged, what was reported stays within
// a receive buffer of what the service has read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pro/http/XPHttpClientEx.h"
#include "support/LoopbackService.h"

namespace kivtest {
namespace {

TEST(ChunkProgress, CountsWhatTheSlowServiceTookNotWhatTheSocketBuffered)
{
    const long long length = 1 << 20;
    LoopbackService service;
    service.SetRoute("POST", "/up", ScriptedReply::Ok(R"({"state":true})"));
    service.SetBodyLimit("POST", "/up", length + 65536);
    ASSERT_TRUE(service.Start());
    service.SetReceiveRate(256 * 1024);

    FILE* file = tmpfile();
    ASSERT_NE(nullptr, file);
    std::string bytes(static_cast<size_t>(length), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), file));
    fflush(file);

    std::atomic<long long> reported{0};
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread sender([&] {
        XPHttpClientEx client;
        XPHttpClientEx::Chunk chunk;
        chunk.file = file;
        chunk.length = length;
        chunk.fileId = "fid";
        chunk.quickId = "qid";
        chunk.pickCode = "pc";
        chunk.progress = [&](long long delta) { reported += delta; };
        std::string reply;
        bool networkError = false;
        ok = client.Upload(service.BaseUrl() + "/up", chunk, reply, networkError);
        done = true;
    });
    // Sampled while the service reads (about 4 s): what was counted ahead of
    // what the service had read.
    long long worstLead = 0;
    while (!done) {
        const long long read = service.ReceivedBytes();
        worstLead = std::max(worstLead, reported.load() - read);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sender.join();
    fclose(file);
    EXPECT_TRUE(ok);
    EXPECT_EQ(length, reported.load());  // the rest came with the reply
    EXPECT_LE(worstLead, length / 2) << "reported ahead of the service by " << worstLead << " bytes";
    service.Stop();
}

}  // namespace
}  // namespace kivtest
