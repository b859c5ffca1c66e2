#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "pro/common/Settings.h"

namespace kivtest {

// Sets a setting for the life of a scope, then puts the old value back.
class ScopedSetting {
public:
    ScopedSetting(Settings::Key key, const std::string& value) : m_key(key), m_old(Settings::Get(key))
    {
        Settings::Set(key, value);
    }
    ~ScopedSetting() { Settings::Set(m_key, m_old); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    Settings::Key m_key;
    std::string m_old;
};

// Calls `each` with every line of `text`, without its line end.
template <typename Each>
void ForEachLine(const std::string& text, Each each)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        each(text.substr(start, end - start));
        start = end + 1;
    }
}

// Polls `condition` until it holds or the (generous) limit passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Threads of this process now (from /proc/self/status); -1 when unknown.
inline int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Milliseconds since `start`.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kivtest
