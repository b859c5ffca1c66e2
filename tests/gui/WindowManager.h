#pragma once

// A small window manager (openbox) on the test's display, for window tests
// that must see windows as a desktop shows them.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kivtest {

// A small window manager (openbox) on the test's display, up before the
// first window of the test is made, ended with the test. Windows are then
// mapped, framed and sized as on a desktop: what a window does before it
// has its size shows only there.
class WindowManager {
public:
    WindowManager()
    {
        char pattern[] = "/tmp/kiv-gui-wm-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_folder = pattern;
        const std::string up = m_folder + "/up";
        // Everything the child needs is made before it is started.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
        environment.push_back("XDG_CONFIG_HOME=" + m_folder);
        environment.push_back("XDG_CACHE_HOME=" + m_folder);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string startup = "touch " + up;
        const char* argv[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execvpe("openbox", const_cast<char**>(argv), envp.data());
            _exit(127);
        }
        if (m_pid < 0) return;
        // Up once it has run its start-up command; a missing program ends
        // the child at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(up)) {
                m_up = true;
                return;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    bool IsUp() const { return m_up; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_up = false;
};

}  // namespace kivtest
