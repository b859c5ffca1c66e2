#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

// A fresh folder under /tmp for each test, removed with everything in it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // The path of name inside the test folder.
    std::string At(const std::string& name) const { return m_root + "/" + name; }

    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Read by the library whole (byte by byte in a test's own code, a
    // sanitizer looks at every byte).
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int ModeOf(const std::string& path)
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

    // Names in folder, to see that no temporary file is left behind.
    static int EntryCount(const std::string& folder)
    {
        int count = 0;
        for (auto it = std::filesystem::directory_iterator(folder);
             it != std::filesystem::directory_iterator(); ++it) {
            ++count;
        }
        return count;
    }

    std::string m_root;
};

// Polls cond until it holds or the generous deadline passes.
template <typename Cond>
bool EventuallyTrue(Cond cond, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
