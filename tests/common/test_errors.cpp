#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/ErrorManager.h"

namespace {

TEST(ErrorTable, MessagesOfCodes)
{
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {0, ""},
        {410, "空间不足!立即扩容"},
        {1013, "空间不足!立即扩容"},
        {1014, "单文件过大!立即升级"},
        {2, "文件已经移动或删除"},
        {3, "文件夹已经移动或删除"},
        {300, "mdkiv碰撞"},
        {502, "502未知错误"},
        {10014, "目录不存在"},
        {1001, "计算文件哈希失败"},
        {1106, "计算文件哈希失败f"},
        {13, "未知错误:13"},
        {-1, "未知错误:-1"},
        {1017, "未知错误:1017"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.text, ErrorManager::GetErrorMessage(r.code)) << r.code;
    ErrorManager::Initialize();  // a second fill changes nothing
    EXPECT_EQ("请检查你的网络连接", ErrorManager::GetErrorMessage(1015));
}

// The first lookups race each other: the table is filled exactly once and
// no lookup reads it half-filled.
TEST(ErrorTable, FirstUseFromManyThreads)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (ErrorManager::GetErrorMessage(1106) != "计算文件哈希失败f") ++wrong;
            if (ErrorManager::GetErrorMessage(300) != "mdkiv碰撞") ++wrong;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
