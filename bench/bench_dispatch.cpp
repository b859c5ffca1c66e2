// Throughput of the dispatcher: 1,000 queued files through a limit of three
// at a time, with a worker that finishes each file at once: inline, on the
// dispatch thread (the dispatcher's own cost), or on a thread of its own
// per file as the upload worker does (adds the cost of starting a thread).
// Every freed slot must be refilled without waiting for the idle bound.
// Target: 1,000 tasks finished inline in under 100 ms (non-zero exit
// otherwise); a thread per file is printed beside it, bound by how fast the
// machine starts threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "BenchSupport.h"
#include "pro/common/Utils.h"
#include "pro/transfer/task/ITaskManager.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace {

using namespace transfer;

const int kTasks = 1000;
const double kTargetMs = 100;
// The mean timed part of the last run of each variant; -1 until it ran.
double g_meanMs[2] = {-1, -1};
bool g_failed = false;

class BenchManager : public ITaskManager {
public:
    bool LoadFinish(IResumeObj*) override { return true; }

protected:
    // The upload manager's store: its saves are part of the cost.
    ITaskRecordStore* CreateResumeManager(TransferType type) override
    {
        return type == TRANSFER_UPLOAD ? new UploadResumeManager : nullptr;
    }
};

class NullDelegate : public ITaskDelegate {
public:
    void AddTask(const CTaskItemEx&) override {}
    void UpdateTask(const CTaskItemEx&) override {}
    void DelTask(const std::wstring&) override {}
};

// Finishes every file on a thread of its own, as an upload worker would
// after a flash upload.
class InstantWorker : public IDispatchDelegate {
public:
    explicit InstantWorker(ITaskManager* manager) : m_manager(manager) {}

    std::atomic<bool> m_bInline{false};

    bool DoWork(ITaskObj* task) override
    {
        if (!task) return false;
        auto* job = new Job{this, TaskPtr<ITaskObj>(task)};
        if (m_bInline) {
            Run(job);
            return true;
        }
        if (Utils::CreateThreadEx(Run, job) != 0) {
            delete job;
            return false;
        }
        return true;
    }

    void WaitFinished(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_finished >= count; });
        m_finished = 0;
    }

private:
    struct Job {
        InstantWorker* worker;
        TaskPtr<ITaskObj> task;
    };

    static unsigned long Run(void* arg)
    {
        Job* job = static_cast<Job*>(arg);
        ITaskManager* manager = job->worker->m_manager;
        ITaskObj* task = job->task.get();
        if (manager->UpdateStatusFrom(task, TASK_ALLOCATED, TASK_VERIFYING))
            manager->UpdateStatusFrom(task, TASK_VERIFYING, TASK_FINISHED);
        manager->Lock();
        manager->RemoveTask(task, true);
        manager->ReleaseWorkingCount(task);
        manager->Unlock();
        InstantWorker* worker = job->worker;
        delete job;
        {
            std::lock_guard<std::mutex> lock(worker->m_mutex);
            ++worker->m_finished;
        }
        worker->m_cond.notify_all();
        return 0;
    }

    ITaskManager* m_manager;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_finished = 0;
};

void BM_DispatchThousandTasks(benchmark::State& state)
{
    // One manager for every run: its threads are never joined.
    static BenchManager* manager = new BenchManager;
    static InstantWorker* worker = new InstantWorker(manager);
    static NullDelegate* delegate = new NullDelegate;
    static bool ready = false;
    if (!ready) {
        std::string folder;
        if (!benchsupport::MakeBenchFolder(folder)) {
            state.SkipWithError("no temporary folder");
            g_failed = true;
            return;
        }
        manager->SetWorkerForTest(worker);
        manager->Init(TRANSFER_UPLOAD, delegate, folder + "/1_0_upload.ini");
        ready = true;
    }
    worker->m_bInline = state.range(0) == 0;
    state.SetLabel(state.range(0) == 0 ? "finished inline" : "a thread per file");
    static long long run = 0;
    double timedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        manager->SetMaxWorkCount(0);  // queue everything first
        ++run;
        for (int i = 0; i < kTasks; ++i) {
            TaskPtr<UploadTaskObj> task = MakeTask<UploadTaskObj>();
            task->SetPath("/bench/" + std::to_string(run) + "/" + std::to_string(i));
            task->SetTarget("T");
            task->SetTotalSize(1);
            manager->Add(task.get(), true, false);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        manager->SetMaxWorkCount(3);
        worker->WaitFinished(kTasks);
        timedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    if (state.iterations() > 0) g_meanMs[state.range(0) == 0 ? 0 : 1] = timedMs / double(state.iterations());
}

BENCHMARK(BM_DispatchThousandTasks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* const labels[2] = {"finished inline", "a thread per file"};
    bool missed = g_failed;
    if (g_meanMs[0] >= 0) {  // not filtered out
        const bool met = g_meanMs[0] < kTargetMs;
        std::printf("%d tasks, %s: %.1f ms (target under %.0f ms): %s\n", kTasks, labels[0], g_meanMs[0], kTargetMs,
                    met ? "met" : "MISSED");
        missed = missed || !met;
    }
    if (g_meanMs[1] >= 0) std::printf("%d tasks, %s: %.1f ms\n", kTasks, labels[1], g_meanMs[1]);
    return missed ? 1 : 0;
}
