#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kivtest {

// Shows whether anything opened or read an entry of the watched folders
// (a file's read, a folder's listing, a FIFO's open) since it was set up.
class OpenWatch {
public:
    OpenWatch() = default;
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    ~OpenWatch()
    {
        if (m_fd >= 0) close(m_fd);
    }

    void Watch(const std::vector<std::string>& folders)
    {
        if (m_fd < 0) m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        for (const std::string& folder : folders)
            ASSERT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS), 0) << folder;
    }

    // Since set up or last asked.
    bool Touched()
    {
        alignas(struct inotify_event) char buffer[4096];
        bool touched = false;
        while (m_fd >= 0 && read(m_fd, buffer, sizeof buffer) > 0) touched = true;
        return touched;
    }

private:
    int m_fd = -1;
};

}  // namespace kivtest
