#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pro {

// The session values that one request relies on together.
struct SessionIdentity {
    std::string userId;
    std::string userKey;
    std::string cookie;    // ready for the Cookie line ("ZRKA=" + value)
    std::string resource;  // sent as "source"
};

// Which upload hashes a file needs: the whole-file SHA-1 (file id), the
// sampled quick id, or both.
enum HashType { HASH_FILEID = 0, HASH_QUICKID = 1, HASH_BOTH = 2 };

// Process-wide store of the signed-in session. Every accessor runs under
// one lock of the store; getters return copies. The store lives on the heap
// and is never destroyed: detached threads read it until the process ends.
//
// Values that end up on the wire as they are (cookie, user id, user key,
// resource, the URLs, the target folder) are refused when they hold a
// control byte (0x00-0x1F, 0x7F): the setter stores "" instead, as if the
// reply had not had the value, and answers false.
class CSessionManager {
public:
    CSessionManager() {}
    ~CSessionManager() {}

    // Holds the store's lock across several setters (a sign-in reply), so
    // that no reader sees half of one session and half of another. Only
    // setters and getters of this store may run while it is held.
    class ScopedUpdate {
    public:
        ScopedUpdate();
        ~ScopedUpdate();
        ScopedUpdate(const ScopedUpdate&) = delete;
        ScopedUpdate& operator=(const ScopedUpdate&) = delete;
    };

    // User id, user key, cookie and resource read in one step.
    static SessionIdentity GetIdentity();

    // ---- user ----
    static bool SetUserId(const std::string& value);
    static std::string GetUserId();
    static void SetKivUserName(const std::string& value);
    static std::string GetKivUserName();
    static bool SetResource(const std::string& value);
    static std::string GetResource();
    static bool SetUserKey(const std::string& value);
    static std::string GetUserKey();
    // A non-empty value is stored as "ZRKA=" + value, ready for the Cookie
    // line; an empty one stores "".
    static bool SetUserCookie(const std::string& value);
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
    static bool SetNoteUrl(const std::string& value);
    static std::string GetNoteUrl();
    static bool SetUploadUrl(const std::string& value);
    static std::string GetUploadUrl();
    static bool SetResumeUrl(const std::string& value);
    static std::string GetResumeUrl();
    static bool SetCancelUrl(const std::string& value);
    static std::string GetCancelUrl();
    static bool SetTestSpeedUrl(const std::string& value);
    static std::string GetTestSpeedUrl();
    static bool SetTestUrlTel(const std::string& value);
    static std::string GetTestUrlTel();
    static bool SetTestUrlCnc(const std::string& value);
    static std::string GetTestUrlCnc();
    static bool SetTarget(const std::string& value);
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

    // Sign-out: empties the user and quota records and the hash-all types
    // (every sign-in reply lists them afresh); the URLs, limits and hash
    // ranges stay.
    static void Clear();
};

}  // namespace pro
