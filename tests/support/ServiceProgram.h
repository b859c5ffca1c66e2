#pragma once

// The loopback service program (kiv_test_service, the one scripts/run.sh
// starts) as a child process with its state in a folder of the caller's,
// and its figures as the system counts them (/proc/<pid>).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TcpServer.h"

extern char** environ;

namespace kivtest {

class ServiceProgram {
public:
    ServiceProgram() = default;
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;
    ~ServiceProgram() { Stop(); }

    // What the program writes to stderr goes to this file (made anew) from
    // the next Start on; "": the caller's stderr.
    void SetErrorFile(const std::string& path) { m_errorFile = path; }

    // Starts `program` with KIV_TEST_SERVICE_FOLDER=`folder` (and `extra`
    // NAME=value entries) and reads the address it prints first; false
    // also when the program ends before it prints one, or prints none
    // within `limit` (then it is stopped as Stop does, see TimedOut).
    bool Start(const std::string& program, const std::string& folder, const std::vector<std::string>& extra = {},
               std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        return Launch(program, folder, extra) && ReadAddress(limit);
    }
    // The first half of Start: the program runs, nothing is read yet.
    bool Launch(const std::string& program, const std::string& folder, const std::vector<std::string>& extra = {})
    {
        m_timedOut = false;
        int out[2];
        if (pipe(out) != 0) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).compare(0, 24, "KIV_TEST_SERVICE_FOLDER=") != 0) env.push_back(*e);
        env.push_back("KIV_TEST_SERVICE_FOLDER=" + folder);
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string word = program;
        char* argv[] = {&word[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!m_errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, m_errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const bool spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!spawned) {
            m_pid = -1;
            close(out[0]);
            return false;
        }
        m_outFd = out[0];
        return true;
    }
    // The second half: the address the program prints first, read within
    // `limit`.
    bool ReadAddress(std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (char c = 0; m_outFd >= 0 && c != '\n';) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            struct pollfd wait = {m_outFd, POLLIN, 0};
            if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) == 0) {
                m_timedOut = true;
                Stop();
                return false;
            }
            if (read(m_outFd, &c, 1) != 1) return false;
            if (c != '\n') line += c;
        }
        m_out = fdopen(m_outFd, "r");
        m_outFd = -1;
        m_base = line;
        while (!m_base.empty() && m_base.back() == '\r') m_base.pop_back();
        const size_t colon = m_base.rfind(':');
        m_port = colon == std::string::npos ? 0 : std::atoi(m_base.c_str() + colon + 1);
        return m_port > 0;
    }
    // The last Start's program printed no address in time.
    bool TimedOut() const { return m_timedOut; }

    // SIGTERM and the child reaped; its exit status (-1: ended otherwise,
    // -2: SIGTERM did not end it within `limit`, and SIGKILL did).
    int Stop(std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
    {
        int result = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + limit;
            pid_t reaped = 0;
            while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (reaped == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                result = -2;
            } else if (reaped == m_pid && WIFEXITED(status)) {
                result = WEXITSTATUS(status);
            }
            m_pid = -1;
        }
        if (m_out) fclose(m_out);
        m_out = nullptr;
        if (m_outFd >= 0) close(m_outFd);
        m_outFd = -1;
        return result;
    }

    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    const std::string& Base() const { return m_base; }

    // A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
    long StatusKiB(const std::string& field) const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
        return -1;
    }
    // Threads of the program now; -1 when unreadable.
    long Threads() const { return StatusKiB("Threads"); }
    // The peak resident size starts again from the resident size now.
    void ResetPeak() const
    {
        std::ofstream out("/proc/" + std::to_string(m_pid) + "/clear_refs");
        out << "5";
    }
    // User plus system CPU seconds the program has used so far.
    double CpuSeconds() const { return CpuSeconds(true, true); }
    double UserSeconds() const { return CpuSeconds(true, false); }
    double SystemSeconds() const { return CpuSeconds(false, true); }
    double CpuSeconds(bool user, bool system) const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15 (utime, stime); the third after the name is field 3.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if ((i == 14 && user) || (i == 15 && system)) ticks += std::atof(field.c_str());
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Bytes the program has handed to write calls so far ("wchar").
    long long WrittenBytes() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/io");
        std::string name;
        long long value = 0;
        while (in >> name >> value)
            if (name == "wchar:") return value;
        return -1;
    }

    // name=value lines of a file the program keeps (its keys).
    static std::map<std::string, std::string> ReadKeys(const std::string& path)
    {
        std::map<std::string, std::string> keys;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return keys;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_outFd = -1;  // before the address is read
    bool m_timedOut = false;
    std::string m_base;
    int m_port = 0;
    std::string m_errorFile;
};

// Connections to a service on 127.0.0.1, each announcing a body of some size
// and sending one byte of it, held open until Close: what a peer does to
// have the service reserve memory for bodies that never come.
class AnnouncedBodies {
public:
    AnnouncedBodies() = default;
    AnnouncedBodies(const AnnouncedBodies&) = delete;
    AnnouncedBodies& operator=(const AnnouncedBodies&) = delete;
    ~AnnouncedBodies() { Close(); }

    bool Open(int port, int count, long long announced, const std::string& path = "/")
    {
        return OpenSending(port, count,
                           "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(announced) + "\r\n\r\nb");
    }
    // As many connections that send the start of a head and no more: each
    // takes a handler thread (and its stack) of the service, and no body.
    bool OpenHeadsOnly(int port, int count)
    {
        return OpenSending(port, count, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    bool OpenSending(int port, int count, const std::string& request)
    {
        m_port = port;
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectLoopback(port);
            if (fd < 0) return false;
            m_fds.push_back(fd);
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                return false;
        }
        return true;
    }
    // Waits until the service holds every connection and has read all that
    // came on them (none of its sockets on the port has bytes queued).
    bool WaitAllRead(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t open = 0, queued = 0;
            Sockets(m_port, open, queued);
            if (open >= m_fds.size() && queued == 0) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // How many connections got an answer that starts with `start` within
    // `limit` (each read until it answers or closes).
    size_t Answered(const std::string& start, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const
    {
        size_t count = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (int fd : m_fds) {
            std::string got;
            char buffer[256];
            while (got.size() < start.size() && std::chrono::steady_clock::now() < end) {
                struct pollfd wait = {fd, POLLIN, 0};
                if (poll(&wait, 1, 100) <= 0) continue;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
            }
            count += got.compare(0, start.size(), start) == 0;
        }
        return count;
    }
    void Close()
    {
        for (int fd : m_fds) close(fd);
        m_fds.clear();
    }

    // The service's established sockets on `port` (from the kernel's table),
    // and how many of them hold bytes it has not read.
    static void Sockets(int port, size_t& open, size_t& queued)
    {
        open = queued = 0;
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
            if (state != "01") continue;  // established
            ++open;
            const size_t split = queues.find(':');
            if (split != std::string::npos && std::strtoul(queues.c_str() + split + 1, nullptr, 16) != 0) ++queued;
        }
    }

private:
    int m_port = 0;
    std::vector<int> m_fds;
};

}  // namespace kivtest
