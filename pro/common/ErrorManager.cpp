/*
 * Turns error numbers into codes and user messages. A system errno can go two ways: through
 * FromErrno to a client code whose text GetErrorMessage looks up, or straight to SystemErrorText
 * for a message of its own. The table behind GetErrorMessage is filled once, on first need, and
 * only read afterwards, which is why lookups from several threads take no lock.
 */
#include "pro/common/ErrorManager.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "pro/common/Utils.h"

std::map<int, std::string>& ErrorManager::ErrorDict()
{
    static std::map<int, std::string>* const dict = new std::map<int, std::string>;
    return *dict;
}

namespace {
// Has a constexpr constructor, so it is ready even if another file's static initializer asks for a
// message.
std::once_flag g_filled;
}

void ErrorManager::Initialize()
{
    // Threads that arrive during the filling wait here until it is done, so none sees half a
    // table. If the filling throws, the flag stays unset and the next call tries again. A code
    // listed twice would keep its first text.
    std::call_once(g_filled, [] {
        using namespace ErrorCode;
        // A code without a name is one the client neither sets nor looks for:
        // it stands here for its text.
        ErrorDict() = {
            // server error codes
            {kHashCollision, "mdkiv碰撞"},
            {400, "签名认证失败"},
            {401, "用户身份异常"},
            {402, "参数错误"},
            {403, "上传权限超时"},
            {kRangeRefused, "range错误"},
            {405, "哈希不匹配"},
            {kNoSpace, "空间不足!立即扩容"},
            {411, "文件大小超过额度"},
            {412, "提取码不存在"},
            {500, "服务器磁盘空间不足"},
            {501, "上传服务器繁忙"},
            {502, "502未知错误"},
            {600, "客户端版本过低"},
            {10014, "目录不存在"},
            // file-system error codes
            {kFileGone, "文件已经移动或删除"},
            {kFolderGone, "文件夹已经移动或删除"},
            {kAccessDenied, "文件访问被拒绝"},
            {kFileInUse, "文件被其他进程占用"},
            {kBadName, "文件或目录名称不正确"},
            // client error codes
            {1000, "空文件不能上传"},
            {kHashCancelled, "计算文件哈希失败"},
            {kNoMemory, "内存分配失败"},
            // request error codes
            {1003, "请求文件调度失败a"},
            {kNoDispatch, "请求文件调度失败b"},
            {1005, "请求文件调度失败c"},
            {1006, "请求文件断点失败a"},
            {kNoCheck, "请求文件断点失败b"},
            {1008, "请求文件断点失败c"},
            {1009, "请求文件上传失败a"},
            {kNoChunk, "请求文件上传失败b"},
            {1011, "请求文件上传失败c"},
            // client error codes
            {kNoTarget, "没有指定上传目标"},
            {kNoSpaceLeft, "空间不足!立即扩容"},
            {kTooLarge, "单文件过大!立即升级"},
            {kNoNetwork, "请检查你的网络连接"},
            {1016, "获取网盘空间失败"},
            {kEmptyFolder, "空文件夹不能上传"},
            {kListFailed, "获取文件夹列表失败"},
            {1022, "获取空间信息失败"},
            {kPickCodeUnresolved, "解析提取码失败"},
            {kFileCheckFailed, "文件校验失败"},
            {kFolderPartlyFailed, "有部分文件上传失败"},
            {kSecureConnectionFailed, "安全连接失败：服务器证书或加密协商未通过"},
            {kUnusableUrl, "服务地址无效：只支持http和https"},
            {kNotRegularFile, "不是普通文件"},
            {kNotOwnFile, "不是当前用户独有的文件"},
            {kFolderIsLink, "文件夹是链接，不能上传"},
            {kLinkOnPath, "路径中有链接，不能上传"},
            // hash error codes
            {kFileIdReadFailed, "计算文件哈希失败a"},
            {kFileIdDigestFailed, "计算文件哈希失败b"},
            {kQuickIdNoMemory, "计算文件哈希失败c"},
            {kQuickIdShortRead, "计算文件哈希失败d"},
            {kQuickIdDigestFailed, "计算文件哈希失败e"},
            {kQuickIdSmallFile, "计算文件哈希失败f"},
        };
    });
}

std::string ErrorManager::GetErrorMessage(int code)
{
    // Lets callers skip Initialize; once the table is filled this costs only a check of the flag.
    Initialize();
    if (code == 0) return std::string();
    const std::map<int, std::string>& dict = ErrorDict();
    // Uses find and not operator[], which would insert unknown codes and so write to a map that
    // other threads are reading.
    auto found = dict.find(code);
    if (found != dict.end()) return found->second;
    // For example, 999 is not listed and gives "未知错误:999".
    return "未知错误:" + Utils::StringI2S(code);
}

// Several errno values share one code, so the result cannot be turned back into the errno. Code
// that also wants the system's own text must keep the original number.
int ErrorManager::FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ErrorCode::kFileGone;
    case ENOTDIR:
        return ErrorCode::kFolderGone;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorCode::kAccessDenied;
    case EBUSY:
    case ETXTBSY:
        return ErrorCode::kFileInUse;
    case ENAMETOOLONG:
    case EILSEQ:
        return ErrorCode::kBadName;
    default:
        return error;
    }
}

// Expects the raw errno, not a result of FromErrno. On Linux EROFS is 30 and FromErrno makes it 5,
// which is EIO here, so the message would speak of a read or write error and not of a read-only
// file system.
std::string ErrorManager::SystemErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return "磁盘空间不足";
    case EDQUOT:
        return "超出磁盘配额";
    // Kept apart from the access errors, although FromErrno gives them all the same code.
    case EROFS:
        return "文件系统是只读的";
    case EACCES:
    case EPERM:
        return "没有访问权限";
    case ENOENT:
        return "文件或文件夹不存在";
    case EIO:
        return "读写磁盘出错";
    case EMFILE:
    case ENFILE:
        return "打开的文件过多";
    default:
        break;
    }
    // A buffer on the stack gives each call its own, so threads do not overwrite each other's
    // text.
    char buffer[256];
    // The GNU form: the text may be the buffer or a static one.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    // The text is copied into a string because the buffer ends with this call.
    return text ? std::string(text) : std::string();
}
