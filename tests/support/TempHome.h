/*
 * Gives each test a private home folder and puts the environment back afterwards. SetUp records
 * the variables before it changes two of them, and TearDown works from that record, then deletes
 * the folder.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pro/login/CredentialProtector.h"

namespace kivtest {

// Points HOME (and clears XDG_DATA_HOME) at a fresh folder for each test and
// puts every variable the unit reads back afterwards.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            // The flag tells an unset variable from one set to an empty string, which TearDown
            // must restore differently.
            saved_[name] = value ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string());
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-cred-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        home_ = buffer.data();
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }

    void TearDown() override
    {
        login::CredentialProtector::SetSecretServiceEnabledForTest(true);
        for (const auto& [name, value] : saved_) {
            if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code error;
        // Empty when mkdtemp failed, as the assertion leaves SetUp before the assignment.
        if (!home_.empty()) std::filesystem::remove_all(home_, error);
    }

    std::string DefaultKeyFile() const { return home_ + "/.local/share/kiv/credential.key"; }

    std::string home_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace kivtest
