// Throughput of the dispatcher: 1,000 queued files through a limit of three
// at a time, with a worker that finishes each file at once: inline, on the
// dispatch thread (the dispatcher's own cost), or on a thread of its own
// per file as the upload worker does (adds the cost of starting a thread).
// Every freed slot must be refilled without waiting for the idle bound.
// Target: under 100 ms for the 1,000 tasks on average, in both ways.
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

namespace {

using namespace transfer;

const int kTasks = 1000;
const double kTargetSeconds = 0.1;

// Seconds the rounds of each way took, and how many rounds there were.
double g_seconds[2] = {0, 0};
long long g_rounds[2] = {0, 0};

class BenchManager : public ITaskManager {
public:
    bool LoadFinish(IResumeObj*) override { return true; }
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
        manager->RemoveTask(task, true, false);
        manager->ReleaseWorkingCount(task, false);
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
            return;
        }
        manager->SetWorkerForTest(worker);
        manager->Init(TRANSFER_UPLOAD, delegate, folder + "/1_0_upload.ini");
        ready = true;
    }
    worker->m_bInline = state.range(0) == 0;
    state.SetLabel(state.range(0) == 0 ? "finished inline" : "a thread per file");
    static long long run = 0;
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
        g_seconds[state.range(0)] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++g_rounds[state.range(0)];
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

BENCHMARK(BM_DispatchThousandTasks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool met = true;
    const char* const ways[] = {"finished inline", "a thread per file"};
    for (int way = 0; way < 2; ++way) {
        if (g_rounds[way] == 0) continue;  // not run (filtered out)
        const double mean = g_seconds[way] / static_cast<double>(g_rounds[way]);
        const bool quick = mean < kTargetSeconds;
        met = met && quick;
        std::printf("target: %d tasks %s under %.0f ms: %.1f ms on average over %lld rounds %s\n", kTasks, ways[way],
                    kTargetSeconds * 1000, mean * 1000, g_rounds[way], quick ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
