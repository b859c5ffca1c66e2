#pragma once

// The loopback service that the whole application's window tests sign in
// to: the account "demo" (password "demo", user 1) and its uploads, with
// the client's settings pointed at it.

#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/RememberedAccount.h"
#include "support/SigninService.h"
#include "support/UploadService.h"

namespace kivtest {

struct DemoService {
    static constexpr const char* kSigningKey = "loopback-key-15";
    static constexpr const char* kFiller = "fill06";
    static constexpr const char* kUserKey = "00112233445566778899aabbccddeeff";

    DemoService()
        : signin(std::make_unique<SigninService>(service, kSigningKey)),
          uploads(std::make_unique<UploadService>(service, kFiller))
    {
    }
    // Starts the service and points the client at it; false when it could
    // not start.
    bool Start()
    {
        if (!service.Start()) return false;
        uploads->AddUser("1", kUserKey);
        signin->AddAccount("demo", "demo", Reply());
        Settings::Set(Settings::Key::ApiHostUrl, service.BaseUrl());
        Settings::Set(Settings::Key::SigninSigningKey, kSigningKey);
        Settings::Set(Settings::Key::SignatureFiller, kFiller);
        return true;
    }
    // The reply to a good sign-in of demo.
    std::string Reply() const
    {
        return std::string("{\"state\":true,\"user_id\":\"1\",\"user_name\":\"demo\",\"cookie\":\"demo\",\"userkey\":\"") +
               kUserKey + "\",\"url_upload\":\"" + uploads->UploadUrl() + "\",\"url_resume\":\"" +
               uploads->ResumeUrl() + "\",\"url_cancel\":\"" + uploads->CancelUrl() +
               "\",\"target\":\"0\",\"size_limit\":1099511627776,\"time_limit\":0,"
               "\"space\":{\"byte_size_total\":16106127360,\"byte_size_used\":3221225472}}";
    }
    // "account.ini" as a sign-in of demo with both choices leaves it, in a
    // new client's folder.
    static void RememberDemo()
    {
        const std::string folder = Utils::GetConfigFolder();
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        ASSERT_TRUE(RememberAccount(folder + "account.ini", "1", "demo", "demo"));
    }

    LoopbackService service;
    std::unique_ptr<SigninService> signin;
    std::unique_ptr<UploadService> uploads;
};

}  // namespace kivtest
