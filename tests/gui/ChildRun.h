#pragma once

// A window test run again in a child process on the same display, as a
// person runs the program: the child's end is seen (a window that never
// closes leaves a child that has to be killed, and the test fails).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/transfer/Unprivileged.h"

namespace kivtest {

// Gives the child the display: the server's cookie, copied where its user
// can read it.
inline bool GiveDisplay(const std::string& home, uid_t uid, gid_t gid, std::vector<std::string>& env)
{
    const char* cookie = std::getenv("XAUTHORITY");
    if (!cookie || !*cookie) return true;
    const std::string copy = home + "/.Xauthority";
    std::error_code error;
    if (!std::filesystem::copy_file(cookie, copy, error) || chown(copy.c_str(), uid, gid) != 0 ||
        chmod(copy.c_str(), 0600) != 0)
        return false;
    for (std::string& e : env)
        if (e.rfind("XAUTHORITY=", 0) == 0) e = "XAUTHORITY=" + copy;
    return true;
}

inline bool InChildRun() { return std::getenv(kChildMark) != nullptr; }

}  // namespace kivtest

// At the start of a window test whose body runs in a child process (as the
// unprivileged user when `asNobody` and this process is root), which must
// end within `limit` seconds; this process only sees it end.
#define KIV_RUN_WINDOW_IN_CHILD(asNobody, limit)                   \
    do {                                                           \
        ::kivtest::ChildRun kivHow;                                \
        kivHow.unprivileged = (asNobody);                          \
        kivHow.deadline = std::chrono::seconds(limit);             \
        kivHow.prepare = ::kivtest::GiveDisplay;                   \
        std::string kivWhy;                                        \
        KIV_CARRY_OUT_RERUN(::kivtest::RerunInChild(kivHow, kivWhy), kivWhy); \
    } while (false)
