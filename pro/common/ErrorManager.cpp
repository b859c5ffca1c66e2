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
std::once_flag g_filled;
}

void ErrorManager::Initialize()
{
    std::call_once(g_filled, [] {
        ErrorDict() = {
            // server error codes
            {300, "mdkiv碰撞"},
            {400, "签名认证失败"},
            {401, "用户身份异常"},
            {402, "参数错误"},
            {403, "上传权限超时"},
            {404, "range错误"},
            {405, "哈希不匹配"},
            {410, "空间不足!立即扩容"},
            {411, "文件大小超过额度"},
            {412, "提取码不存在"},
            {500, "服务器磁盘空间不足"},
            {501, "上传服务器繁忙"},
            {502, "502未知错误"},
            {600, "客户端版本过低"},
            {10014, "目录不存在"},
            // file-system error codes
            {2, "文件已经移动或删除"},
            {3, "文件夹已经移动或删除"},
            {5, "文件访问被拒绝"},
            {32, "文件被其他进程占用"},
            {123, "文件或目录名称不正确"},
            // client error codes
            {1000, "空文件不能上传"},
            {1001, "计算文件哈希失败"},
            {1002, "内存分配失败"},
            // request error codes
            {1003, "请求文件调度失败a"},
            {1004, "请求文件调度失败b"},
            {1005, "请求文件调度失败c"},
            {1006, "请求文件断点失败a"},
            {1007, "请求文件断点失败b"},
            {1008, "请求文件断点失败c"},
            {1009, "请求文件上传失败a"},
            {1010, "请求文件上传失败b"},
            {1011, "请求文件上传失败c"},
            // client error codes
            {1012, "没有指定上传目标"},
            {1013, "空间不足!立即扩容"},
            {1014, "单文件过大!立即升级"},
            {1015, "请检查你的网络连接"},
            {1016, "获取网盘空间失败"},
            {1020, "空文件夹不能上传"},
            {1021, "获取文件夹列表失败"},
            {1022, "获取空间信息失败"},
            {1023, "解析提取码失败"},
            {1024, "文件校验失败"},
            {1025, "有部分文件上传失败"},
            {1026, "安全连接失败：服务器证书或加密协商未通过"},
            {1027, "服务地址无效：只支持http和https"},
            {1028, "不是普通文件"},
            // hash error codes
            {1101, "计算文件哈希失败a"},
            {1102, "计算文件哈希失败b"},
            {1103, "计算文件哈希失败c"},
            {1104, "计算文件哈希失败d"},
            {1105, "计算文件哈希失败e"},
            {1106, "计算文件哈希失败f"},
        };
    });
}

std::string ErrorManager::GetErrorMessage(int code)
{
    Initialize();
    if (code == 0) return std::string();
    const std::map<int, std::string>& dict = ErrorDict();
    auto found = dict.find(code);
    if (found != dict.end()) return found->second;
    return "未知错误:" + Utils::StringI2S(code);
}

int ErrorManager::FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    case EBUSY:
    case ETXTBSY:
        return 32;
    case ENAMETOOLONG:
    case EILSEQ:
        return 123;
    default:
        return error;
    }
}

std::string ErrorManager::SystemErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return "磁盘空间不足";
    case EDQUOT:
        return "超出磁盘配额";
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
    char buffer[256];
    // The GNU form: the text may be the buffer or a static one.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
}
