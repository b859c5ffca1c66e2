// The speed and time left the engine facade shows, against the bytes the
// loopback upload service actually takes in: the service reads request
// bytes at a fixed rate (20 MB/s unless KIV_BENCH_RATE gives bytes per
// second), a file goes up through the facade, and every second the bytes
// the service received in that second are set beside the facade's total
// speed (the status bar), the task's own speed (its row) and the time
// left. From the fourth second of the transfer on, the facade must stay
// within 20 % of the service's figure and the row within 20 % of the
// status bar.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"

namespace {

using namespace enginebench;
using namespace benchsupport;

// The row of the task as the window would show it: the last report.
class RowObserver : public transfer::ITaskObserver {
public:
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}
    long long Speed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_speed;
    }
    int Status()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

private:
    void Note(transfer::TaskItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = item->speed;
        m_status = item->status;
    }
    std::mutex m_mutex;
    long long m_speed = 0;
    int m_status = 0;
};

double Off(double value, double reference) { return reference > 0 ? std::fabs(value - reference) / reference : 1; }

}  // namespace

int main()
{
    const char* rateText = std::getenv("KIV_BENCH_RATE");
    const long long rate = rateText ? std::atoll(rateText) : 20000000;
    const int seconds = 15;
    const long long size = rate * (seconds + 3);

    char pattern[] = "/tmp/kiv_bench_speed_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string file = dir + "/speed.bin";
    if (!WriteRandomFile(file, size)) return 1;

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
    uploads.AddUser(kUserId, kUserKey);
    if (!loopback.Start()) return 1;
    loopback.SetReceiveRate(rate);
    SignIn(loopback.BaseUrl());

    RowObserver* row = new RowObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(row);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    if (!facade->Upload(file, "", "", -1, true)) return 1;

    // From the first chunk bytes on (the dispatch and its hashing before
    // them are not part of the measure).
    const long long before = loopback.ReceivedBytes();
    while (loopback.ReceivedBytes() < before + 64 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::printf("rate %.1f MB/s, file %.1f MB\n", rate / 1e6, size / 1e6);
    std::printf("second  service MB/s  facade MB/s  row MB/s  time left\n");
    int worstSecond = 0;
    double worstFacade = 0, worstRow = 0, sumFacade = 0;
    int counted = 0;
    bool failed = false;
    long long last = loopback.ReceivedBytes();
    Clock::time_point tick = Clock::now();
    for (int second = 1; second <= seconds; ++second) {
        tick += std::chrono::seconds(1);
        std::this_thread::sleep_until(tick);
        const long long now = loopback.ReceivedBytes();
        const double received = double(now - last);
        last = now;
        const long long speed = facade->GetCurrentSpeed();
        const int left = facade->GetLeftTime();
        const long long rowSpeed = row->Speed();
        std::printf("%6d  %12.2f  %11.2f  %8.2f  %9d s\n", second, received / 1e6, speed / 1e6, rowSpeed / 1e6, left);
        if (row->Status() != transfer::TASK_TRANSFERRING) {
            std::printf("the upload is no longer transferring\n");
            failed = true;
            break;
        }
        if (second <= 3) continue;
        const double facadeOff = Off(double(speed), received);
        const double rowOff = Off(double(rowSpeed), double(speed));
        sumFacade += facadeOff;
        ++counted;
        if (facadeOff > worstFacade) {
            worstFacade = facadeOff;
            worstSecond = second;
        }
        worstRow = std::max(worstRow, rowOff);
    }
    if (counted > 0) {
        std::printf("seconds 4-%d: facade against service: mean %.1f %%, worst %.1f %% (second %d); "
                    "row against status bar: worst %.1f %%\n",
                    seconds, 100 * sumFacade / counted, 100 * worstFacade, worstSecond, 100 * worstRow);
        failed = failed || worstFacade > 0.2 || worstRow > 0.2;
    }
    std::printf("%s\n", failed ? "FAILED: outside 20 %" : "within 20 %");
    std::fflush(stdout);
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    _exit(failed ? 1 : 0);
}
