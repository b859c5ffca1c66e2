#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"
#include "support/UploadService.h"

namespace kivtest {

// Session values and settings every upload test signs with.
struct UploadSession {
    static constexpr const char* kUserId = "u1";
    static constexpr const char* kUserKey = "userkey-1";
    static constexpr const char* kResource = "r";
    static constexpr const char* kFiller = "fi11er";

    // The service knows the user, and the session is signed in as that user
    // and sends to the service.
    static void SignIn(UploadService& uploads)
    {
        uploads.AddUser(kUserId, kUserKey);
        pro::CSessionManager::SetUserId(kUserId);
        pro::CSessionManager::SetUserKey(kUserKey);
        pro::CSessionManager::SetResource(kResource);
        SendTo(uploads);
    }
    // The session's upload URLs are the service's (again after the service
    // came back on a port of its own).
    static void SendTo(UploadService& uploads)
    {
        pro::CSessionManager::SetUploadUrl(uploads.UploadUrl());
        pro::CSessionManager::SetResumeUrl(uploads.ResumeUrl());
        pro::CSessionManager::SetCancelUrl(uploads.CancelUrl());
    }
};

inline std::string Sha1Text(const std::string& bytes)
{
    std::string out;
    Utils::GetHash(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                   static_cast<unsigned int>(bytes.size()), out);
    return out;
}

// A loopback upload service and a session signed in to it.
class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        pro::CSessionManager::Clear();
        ASSERT_TRUE(loopback.Start());
        UploadSession::SignIn(uploads);
        pro::CSessionManager::SetISPType(0);
    }
    void TearDown() override { pro::CSessionManager::Clear(); }

    ScopedSetting filler{Settings::Key::SignatureFiller, UploadSession::kFiller};
    ScopedSetting appId{Settings::Key::ApplicationId, "0"};
    ScopedSetting version{Settings::Key::ClientVersion, "1.0.2.26"};
    ScopedSetting ioLimit{Settings::Key::ReceiveTimeoutMs, "5000"};
    LoopbackService loopback;
    UploadService uploads{loopback, UploadSession::kFiller};
};

}  // namespace kivtest
