#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pro {

// Which upload hashes a file needs: the whole-file SHA-1 (file id), the
// sampled quick id, or both.
enum HashType { HASH_FILEID = 0, HASH_QUICKID = 1, HASH_BOTH = 2 };

// Process-wide store of the signed-in session. Every accessor runs under
// one lock of the store; getters return copies. The store lives on the heap
// and is never destroyed: detached threads read it until the process ends.
class CSessionManager {
public:
    CSessionManager() {}
    ~CSessionManager() {}

    // ---- user ----
    static void SetUserId(const std::string& value);
    static std::string GetUserId();
    static void SetKivUserName(const std::string& value);
    static std::string GetKivUserName();
    static void SetResource(const std::string& value);
    static std::string GetResource();
    static void SetUserKey(const std::string& value);
    static std::string GetUserKey();
    // A non-empty value is stored as "ZRKA=" + value, ready for the Cookie
    // line; an empty one stores "".
    static void SetUserCookie(const std::string& value);
    static std::string GetUserCookie();
    static void SetFaceUrl(const std::string& value);
    static std::string GetFaceUrl();
    static void SetEmail(const std::string& value);
    static std::string GetEmail();
    static void SetVipType(int value);
    static int GetVipType();
    static void SetLiangType(int value);
    static int GetLiangType();
    static void SetLevel(int value);
    static int GetLevel();
    static void SetLevelName(const std::string& value);
    static std::string GetLevelName();
    static void SetIsTamsu(bool value);
    static bool GetIsTamsu();
    static void SetTamsuId(const std::string& value);
    static std::string GetTamsuId();
    static void SetMeId(const std::string& value);
    static std::string GetMeId();
    static void SetSecureQuestion(int key, const std::string& text);
    static std::map<int, std::string> GetSecureQuestion();

    // ---- quota ----
    static void SetSpaceUsedPercent(const std::string& value);
    static std::string GetSpaceUsedPercent();
    static void SetSpaceTotalSize(const std::string& value);
    static std::string GetSpaceTotalSizeFromString();
    static void SetSpaceUsedSize(const std::string& value);
    static std::string GetSpaceUsedSizeFromString();
    static void SetSpaceRemainSize(const std::string& value);
    static std::string GetSpaceRemainSizeFromString();
    static void SetSpaceTotalSize(long long value);
    static long long GetSpaceTotalSize();
    static void SetSpaceUsedSize(long long value);
    static long long GetSpaceUsedSize();
    static void SetSpaceRemainSize(long long value);
    static long long GetSpaceRemainSize();

    // ---- service URLs and upload limits (kept across sign-out) ----
    static void SetNoteUrl(const std::string& value);
    static std::string GetNoteUrl();
    static void SetUploadUrl(const std::string& value);
    static std::string GetUploadUrl();
    static void SetResumeUrl(const std::string& value);
    static std::string GetResumeUrl();
    static void SetCancelUrl(const std::string& value);
    static std::string GetCancelUrl();
    static void SetTestSpeedUrl(const std::string& value);
    static std::string GetTestSpeedUrl();
    static void SetTestUrlTel(const std::string& value);
    static std::string GetTestUrlTel();
    static void SetTestUrlCnc(const std::string& value);
    static std::string GetTestUrlCnc();
    static void SetTarget(const std::string& value);
    static std::string GetTarget();
    static void SetUploadMaxSize(long long value);
    static long long GetUploadMaxSize();
    static void SetUploadTimeLimit(double value);
    // A negative stored value is replaced by 0 first.
    static double GetUploadTimeLimit();
    static void SetTestSpeed(int value);
    static int GetTestSpeed();
    static void SetISPType(int value);
    static int GetISPType();

    // ---- hash rules ----
    static void AddNeedHashAllType(const std::string& type);
    static void AddHashRange(HashType type, long long from, long long to);
    // True when the lower-cased extension of `path` is a hash-all type.
    static bool NeedHashAll(const std::string& path);
    // Size ranges: above `from`, up to `to` (0 = no upper bound); a match of
    // the quick-id range wins over the file-id range; no match gives both.
    static HashType GetHashType(long long size);

    // Sign-out: empties the user and quota records, nothing else.
    static void Clear();
};

}  // namespace pro
