#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>

namespace kivtest {

// Handles the toolkit's events (events posted from other threads included)
// until the condition holds; false when the deadline passes first. Waits for
// events, never for a fixed time.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(10);
        wxTheApp->ProcessIdle();
    }
    return true;
}

// The home folder the test runs with (its HOME).
inline std::string Home()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// "中文" in GBK: a name that is not UTF-8.
const char kGbkName[] = "\xD6\xD0\xCE\xC4.txt";

}  // namespace kivtest
