#pragma once

// The two sides of the chunk benchmarks: a whole file sent through the
// chunk request, and the same chunks posted by one curl process, each to a
// fresh upload of the loopback service (in a child process). `route` moves
// the service's upload URL to the address the bytes go to (the service
// itself, or a TLS front before it).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EngineBench.h"
#include "pro/UploadRequest.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace chunkbench {

using Route = std::function<std::string(const std::string&)>;

const std::string kQuickId(40, 'B');

// A fresh upload of `size` bytes handed out by the service.
inline std::unique_ptr<pro::CUploadDispatchResponse> Dispatch(long long size)
{
    // No file id: the content is never linked as a flash upload, so every
    // round sends its bytes.
    pro::CUploadDispatchRequest dispatch("", kQuickId, "bench.bin", "0", "", size, "", false, false);
    std::unique_ptr<pro::CUploadDispatchResponse> reply(
        static_cast<pro::CUploadDispatchResponse*>(dispatch.sendSync(nullptr)));
    if (!reply || reply->isError() || reply->IsFlashUpload()) reply.reset();
    return reply;
}

// One whole file through the chunk request; seconds, or -1 on failure.
inline double ClientRun(enginebench::ChildService& service, const Route& route, const std::string& path,
                        long long size, const std::string& sha1)
{
    std::unique_ptr<pro::CUploadDispatchResponse> reply = Dispatch(size);
    if (!reply) return -1;
    transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::MakeTask<transfer::UploadTaskObj>();
    task->SetPath(path);
    task->SetTotalSize(size);
    task->SetQuickId(kQuickId);
    task->SetPickCode(reply->GetPickCode());
    task->SetStatus(transfer::TASK_TRANSFERRING);
    transfer::UploadObj obj;
    obj.m_strUploadUrl = route(reply->GetUploadUrl());
    obj.m_strUploadKey = reply->GetUploadKey();
    obj.m_strUploadTime = reply->GetUploadTime();
    obj.m_pFile = fopen(path.c_str(), "rb");
    obj.m_pTask = task.get();
    if (obj.m_pFile == nullptr) return -1;

    auto start = std::chrono::steady_clock::now();
    pro::CUploadBiguploadRequest request(obj.m_strUploadUrl, obj.m_strUploadKey, obj.m_strUploadTime,
                                         reply->GetPickCode(), size, false);
    while (obj.m_nOffset < size) {
        const pro::ChunkReply chunk = request.upload(obj.NextChunk(nullptr), obj.m_counts, nullptr);
        if (chunk.outcome != pro::ChunkOutcome::Progress && chunk.outcome != pro::ChunkOutcome::NoProgress) return -1;
        obj.m_nOffset = chunk.offset;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return service.HoldsUpload(reply->GetPickCode(), sha1) ? seconds : -1;
}

// The same chunks posted by one curl process (its command line begins with
// `curlPrefix`, e.g. environment settings); the service closes every
// connection after its reply, so each chunk goes over a fresh one.
inline double CurlRun(enginebench::ChildService& service, const Route& route, const std::string& config,
                      const std::string& curlPrefix, long long size, const std::string& sha1,
                      const std::vector<benchsupport::ChunkFile>& chunks)
{
    std::unique_ptr<pro::CUploadDispatchResponse> reply = Dispatch(size);
    if (!reply) return -1;
    const std::string url = route(reply->GetUploadUrl()) + "/2.0/bigupload" +
                            pro::UploadQuery(enginebench::kUserId, reply->GetUploadKey(), reply->GetUploadTime(),
                                             reply->GetPickCode(), size);
    if (!benchsupport::WriteCurlChunkConfig(config, url, "", kQuickId, reply->GetPickCode(), chunks)) return -1;
    const std::string command = curlPrefix + "curl -s -S -K '" + config + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 && service.HoldsUpload(reply->GetPickCode(), sha1) ? seconds : -1;
}

}  // namespace chunkbench
