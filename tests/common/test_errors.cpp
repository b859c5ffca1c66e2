#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "tests/common/FileFixture.h"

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
        {5, "文件访问被拒绝"},
        {1028, "不是普通文件"},
        {1029, "不是当前用户独有的文件"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.text, ErrorManager::GetErrorMessage(r.code)) << r.code;
    ErrorManager::Initialize();  // a second fill changes nothing
    EXPECT_EQ("请检查你的网络连接", ErrorManager::GetErrorMessage(1015));
}

// Task files and the service keep these numbers: every name keeps its own
// number, and every named code has a text in the table.
TEST(ErrorTable, NamedCodesKeepTheirNumbersAndHaveTexts)
{
    using namespace ErrorCode;
    const std::pair<int, int> rows[] = {
        {kFileGone, 2},
        {kFolderGone, 3},
        {kAccessDenied, 5},
        {kFileInUse, 32},
        {kBadName, 123},
        {kHashCollision, 300},
        {kRangeRefused, 404},
        {kNoSpace, 410},
        {kHashCancelled, 1001},
        {kNoMemory, 1002},
        {kNoDispatch, 1004},
        {kNoCheck, 1007},
        {kNoChunk, 1010},
        {kNoTarget, 1012},
        {kNoSpaceLeft, 1013},
        {kTooLarge, 1014},
        {kNoNetwork, 1015},
        {kEmptyFolder, 1020},
        {kListFailed, 1021},
        {kPickCodeUnresolved, 1023},
        {kFileCheckFailed, 1024},
        {kFolderPartlyFailed, 1025},
        {kSecureConnectionFailed, 1026},
        {kUnusableUrl, 1027},
        {kNotRegularFile, 1028},
        {kNotOwnFile, 1029},
        {kFolderIsLink, 1030},
        {kLinkOnPath, 1031},
        {kFileIdReadFailed, 1101},
        {kFileIdDigestFailed, 1102},
        {kQuickIdNoMemory, 1103},
        {kQuickIdShortRead, 1104},
        {kQuickIdDigestFailed, 1105},
        {kQuickIdSmallFile, 1106},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.second);
        EXPECT_EQ(row.second, row.first);
        EXPECT_NE("未知错误:" + std::to_string(row.second), ErrorManager::GetErrorMessage(row.first));
    }
}

// A system error reaches the table as its own code: the file codes are
// numbered apart from errno, so errno's own number would read as unknown.
TEST(ErrorTable, SystemErrorsReadInWords)
{
    struct Row {
        int error;
        int code;
        const char* text;
    } rows[] = {
        {0, 0, ""},
        {ENOENT, 2, "文件已经移动或删除"},
        {ENOTDIR, 3, "文件夹已经移动或删除"},
        {EACCES, 5, "文件访问被拒绝"},
        {EPERM, 5, "文件访问被拒绝"},
        {EROFS, 5, "文件访问被拒绝"},
        {EBUSY, 32, "文件被其他进程占用"},
        {ETXTBSY, 32, "文件被其他进程占用"},
        {ENAMETOOLONG, 123, "文件或目录名称不正确"},
        {EILSEQ, 123, "文件或目录名称不正确"},
        // Without a code of their own they stay as they are.
        {ENOSPC, ENOSPC, "未知错误:28"},
        {EISDIR, EISDIR, "未知错误:21"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(r.code, ErrorManager::FromErrno(r.error));
        EXPECT_EQ(r.text, ErrorManager::GetErrorMessage(ErrorManager::FromErrno(r.error)));
    }
}

// What the system says of a file of the client's own, as a message tells
// it: the common errors in the window's language, the rest in the system's
// words (never an empty reason).
TEST(ErrorTable, SystemErrorTextsForMessages)
{
    struct Row {
        int error;
        const char* text;
    } rows[] = {
        {ENOSPC, "磁盘空间不足"},
        {EDQUOT, "超出磁盘配额"},
        {EROFS, "文件系统是只读的"},
        {EACCES, "没有访问权限"},
        {EPERM, "没有访问权限"},
        {ENOENT, "文件或文件夹不存在"},
        {EIO, "读写磁盘出错"},
        {EMFILE, "打开的文件过多"},
        {ENFILE, "打开的文件过多"},
        {EFBIG, "File too large"},
        {EXDEV, "Invalid cross-device link"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(r.text, ErrorManager::SystemErrorText(r.error));
    }
    EXPECT_FALSE(ErrorManager::SystemErrorText(99999).empty());
}

// What the system says of a path the client opens comes back as the
// table's code.
class FileErrors : public TempFolderTest {};

TEST_F(FileErrors, OpeningAPathGivesTheTablesCode)
{
    const std::string file = At("file");
    WriteText(file, "bytes");
    const std::string unreadable = At("unreadable");
    WriteText(unreadable, "bytes");
    ASSERT_EQ(0, chmod(unreadable.c_str(), 0));
    struct Row {
        std::string path;
        int code;
    } rows[] = {
        {At("missing"), 2},
        {file + "/inside", 3},  // a file where a folder should be
        {At(std::string(300, 'n')), 123},
        {unreadable, 5},
    };
    for (const Row& row : rows) {
        // The superuser reads whatever its mode says.
        if (row.path == unreadable && geteuid() == 0) continue;
        SCOPED_TRACE(row.path);
        int error = 0;
        EXPECT_EQ(-1, Utils::OpenRegularFile(row.path, true, error));
        EXPECT_EQ(row.code, error);
        errno = 0;
        long long size = 0;
        EXPECT_FALSE(Utils::GetFileSize(row.path, size));
        EXPECT_EQ(row.code, Utils::GetLastErrorEx());
    }
}

// What is not a regular file has a code and a text of its own, apart from
// a file whose access is refused: a FIFO, a socket, a link (when links are
// not followed) and a folder.
TEST_F(FileErrors, WhatIsNotARegularFileHasItsOwnCode)
{
    ASSERT_EQ(0, mkfifo(At("fifo").c_str(), 0644));
    WriteText(At("file"), "bytes");
    ASSERT_EQ(0, symlink(At("file").c_str(), At("link").c_str()));
    ASSERT_EQ(0, mkdir(At("folder").c_str(), 0755));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = At("socket");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    for (const char* name : {"fifo", "socket", "link", "folder"}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_EQ(-1, Utils::OpenRegularFile(At(name), false, error));
        EXPECT_EQ(ErrorCode::kNotRegularFile, error);
        EXPECT_NE(ErrorManager::FromErrno(EACCES), error);
        EXPECT_EQ("不是普通文件", ErrorManager::GetErrorMessage(error));
    }
    close(sock);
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
