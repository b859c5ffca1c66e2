/*
 * Keeps one process-wide record of the signed-in user, the quota, the service URLs and the upload
 * rules, and serves it through static functions. A plain setter or getter goes through Write or
 * Read, which hold the one lock for a single copy; values bound for a request go through
 * WriteWire, which checks them first. Functions that touch several fields, or read and then change
 * one, take the lock themselves. A caller that needs several setters to count as one step wraps
 * them in ScopedUpdate.
 */
#include "pro/SessionManager.h"

#include "pro/common/Utils.h"
#include "pro/common/thread/Mutex.h"
#include "pro/model/SpaceModel.h"
#include "pro/model/UserModel.h"

namespace pro {
namespace {

struct SessionState {
    // Has to be re-entrant: under a ScopedUpdate, each setter locks it again on the thread that
    // already holds it.
    Mutex mutex;
    CUserModel m_userModel;
    CSpaceModel m_spaceModel;
    std::string m_strNoteUrl;
    std::string m_strUploadUrl;
    std::string m_strResumeUrl;
    std::string m_strCancelUrl;
    std::string m_strTestSpeedUrl;
    std::string m_strTestUrlTel;
    std::string m_strTestUrlCnc;
    std::string m_strTarget;
    std::string m_strMCode;
    long long m_nUploadMaxSize = 0;
    int m_nTestSpeed = 0;
    int m_nISPType = 0;
    // Stays at 0.5 until SetUploadTimeLimit is called; Clear does not bring it back.
    double m_fUploadTimeLimit = 0.5;
    // Extensions as they were added, duplicates included; NeedHashAll compares them with a
    // lower-cased extension.
    std::vector<std::string> m_hashType;
    // At most one (from, to) pair per hash type: from is exclusive, to is inclusive, and a to of 0
    // leaves the range open.
    std::map<HashType, std::pair<long long, long long>> m_hashRange;
};

// Created on first use, never destroyed.
SessionState& S()
{
    // The language runs this initialiser once even when several threads arrive together, so
    // creating the store needs no lock of its own.
    static SessionState* state = new SessionState;
    return *state;
}

// The caller only forms a reference to the field; its value is first read here, under the lock.
// The result is a copy made before the lock is released, so a later Write cannot change what the
// caller holds.
template <typename T>
T Read(const T& field)
{
    MutexLocker lock(S().mutex);
    return field;
}

// T is deduced from both arguments and must come out the same, so a setter's parameter type has to
// match its field's exactly.
template <typename T>
void Write(T& field, const T& value)
{
    MutexLocker lock(S().mutex);
    field = value;
}

// A value bound for a request line or header: refused (stored empty) when
// it could add lines to a request.
bool WriteWire(std::string& field, const std::string& value)
{
    bool safe = !Utils::HoldsControlBytes(value);
    // Written in both cases, so a refused value also wipes the one stored before: with "old" in
    // the field, "a\r\nb" leaves "" and answers false.
    Write(field, safe ? value : std::string());
    return safe;
}

}  // namespace

// Until the matching destructor runs, accessors on other threads wait, so the scope should hold
// setters and little else.
CSessionManager::ScopedUpdate::ScopedUpdate() { S().mutex.Lock(); }

CSessionManager::ScopedUpdate::~ScopedUpdate() { S().mutex.Unlock(); }

// Copies the four values under one lock. Four separate getter calls could straddle a sign-in and
// pair the old user id with the new key.
SessionIdentity CSessionManager::GetIdentity()
{
    MutexLocker lock(S().mutex);
    SessionIdentity identity;
    identity.userId = S().m_userModel.m_strUserId;
    identity.userKey = S().m_userModel.m_strUserKey;
    identity.cookie = S().m_userModel.m_strCookie;
    identity.resource = S().m_userModel.m_strResource;
    return identity;
}

bool CSessionManager::SetUserId(const std::string& v) { return WriteWire(S().m_userModel.m_strUserId, v); }
std::string CSessionManager::GetUserId() { return Read(S().m_userModel.m_strUserId); }
// Stored as given: setters that use Write do not look for control bytes. A field that starts to go
// into a request line or header needs WriteWire and a bool result instead.
void CSessionManager::SetKivUserName(const std::string& v) { Write(S().m_userModel.m_strUserName, v); }
std::string CSessionManager::GetKivUserName() { return Read(S().m_userModel.m_strUserName); }
bool CSessionManager::SetResource(const std::string& v) { return WriteWire(S().m_userModel.m_strResource, v); }
std::string CSessionManager::GetResource() { return Read(S().m_userModel.m_strResource); }
bool CSessionManager::SetUserKey(const std::string& v) { return WriteWire(S().m_userModel.m_strUserKey, v); }
std::string CSessionManager::GetUserKey() { return Read(S().m_userModel.m_strUserKey); }
bool CSessionManager::SetUserCookie(const std::string& v)
{
    // The prefix is added before the check, so the stored text is checked as a whole: "abc" is
    // stored as "ZRKA=abc". An empty value gets no prefix, so no bare "ZRKA=" is left behind.
    return WriteWire(S().m_userModel.m_strCookie, v.empty() ? std::string() : "ZRKA=" + v);
}
std::string CSessionManager::GetUserCookie() { return Read(S().m_userModel.m_strCookie); }
void CSessionManager::SetFaceUrl(const std::string& v) { Write(S().m_userModel.m_strFaceUrl, v); }
std::string CSessionManager::GetFaceUrl() { return Read(S().m_userModel.m_strFaceUrl); }
void CSessionManager::SetEmail(const std::string& v) { Write(S().m_userModel.m_strEmail, v); }
std::string CSessionManager::GetEmail() { return Read(S().m_userModel.m_strEmail); }
void CSessionManager::SetVipType(int v) { Write(S().m_userModel.m_nVipType, v); }
int CSessionManager::GetVipType() { return Read(S().m_userModel.m_nVipType); }
void CSessionManager::SetLiangType(int v) { Write(S().m_userModel.m_nLiangType, v); }
int CSessionManager::GetLiangType() { return Read(S().m_userModel.m_nLiangType); }
void CSessionManager::SetLevel(int v) { Write(S().m_userModel.m_nLevel, v); }
int CSessionManager::GetLevel() { return Read(S().m_userModel.m_nLevel); }
void CSessionManager::SetLevelName(const std::string& v) { Write(S().m_userModel.m_strLevelName, v); }
std::string CSessionManager::GetLevelName() { return Read(S().m_userModel.m_strLevelName); }
void CSessionManager::SetIsTamsu(bool v) { Write(S().m_userModel.m_bIsTamsu, v); }
bool CSessionManager::GetIsTamsu() { return Read(S().m_userModel.m_bIsTamsu); }
void CSessionManager::SetTamsuId(const std::string& v) { Write(S().m_userModel.m_strTamsuId, v); }
std::string CSessionManager::GetTamsuId() { return Read(S().m_userModel.m_strTamsuId); }
void CSessionManager::SetMeId(const std::string& v) { Write(S().m_userModel.m_strMeId, v); }
std::string CSessionManager::GetMeId() { return Read(S().m_userModel.m_strMeId); }
void CSessionManager::SetSecureQuestion(int key, const std::string& text)
{
    MutexLocker lock(S().mutex);
    // Adds the entry or replaces the text under the same key, leaving the other keys alone. Write
    // would replace the whole map.
    S().m_userModel.m_secureQuestions[key] = text;
}
std::map<int, std::string> CSessionManager::GetSecureQuestion() { return Read(S().m_userModel.m_secureQuestions); }

// The quota's text and numeric sizes are separate fields and neither is derived from the other.
// Setting the total as a string leaves GetSpaceTotalSize unchanged, so a caller with both forms
// has to call both overloads.
void CSessionManager::SetSpaceUsedPercent(const std::string& v) { Write(S().m_spaceModel.m_strUsedPercent, v); }
std::string CSessionManager::GetSpaceUsedPercent() { return Read(S().m_spaceModel.m_strUsedPercent); }
void CSessionManager::SetSpaceTotalSize(const std::string& v) { Write(S().m_spaceModel.m_strTotalSize, v); }
std::string CSessionManager::GetSpaceTotalSizeFromString() { return Read(S().m_spaceModel.m_strTotalSize); }
void CSessionManager::SetSpaceUsedSize(const std::string& v) { Write(S().m_spaceModel.m_strUsedSize, v); }
std::string CSessionManager::GetSpaceUsedSizeFromString() { return Read(S().m_spaceModel.m_strUsedSize); }
void CSessionManager::SetSpaceRemainSize(const std::string& v) { Write(S().m_spaceModel.m_strRemainSize, v); }
std::string CSessionManager::GetSpaceRemainSizeFromString() { return Read(S().m_spaceModel.m_strRemainSize); }
void CSessionManager::SetSpaceTotalSize(long long v) { Write(S().m_spaceModel.m_nTotalSize, v); }
long long CSessionManager::GetSpaceTotalSize() { return Read(S().m_spaceModel.m_nTotalSize); }
void CSessionManager::SetSpaceUsedSize(long long v) { Write(S().m_spaceModel.m_nUsedSize, v); }
long long CSessionManager::GetSpaceUsedSize() { return Read(S().m_spaceModel.m_nUsedSize); }
void CSessionManager::SetSpaceRemainSize(long long v) { Write(S().m_spaceModel.m_nRemainSize, v); }
long long CSessionManager::GetSpaceRemainSize() { return Read(S().m_spaceModel.m_nRemainSize); }

bool CSessionManager::SetNoteUrl(const std::string& v) { return WriteWire(S().m_strNoteUrl, v); }
std::string CSessionManager::GetNoteUrl() { return Read(S().m_strNoteUrl); }
bool CSessionManager::SetUploadUrl(const std::string& v) { return WriteWire(S().m_strUploadUrl, v); }
std::string CSessionManager::GetUploadUrl() { return Read(S().m_strUploadUrl); }
bool CSessionManager::SetResumeUrl(const std::string& v) { return WriteWire(S().m_strResumeUrl, v); }
std::string CSessionManager::GetResumeUrl() { return Read(S().m_strResumeUrl); }
bool CSessionManager::SetCancelUrl(const std::string& v) { return WriteWire(S().m_strCancelUrl, v); }
std::string CSessionManager::GetCancelUrl() { return Read(S().m_strCancelUrl); }
bool CSessionManager::SetTestSpeedUrl(const std::string& v) { return WriteWire(S().m_strTestSpeedUrl, v); }
std::string CSessionManager::GetTestSpeedUrl() { return Read(S().m_strTestSpeedUrl); }
bool CSessionManager::SetTestUrlTel(const std::string& v) { return WriteWire(S().m_strTestUrlTel, v); }
std::string CSessionManager::GetTestUrlTel() { return Read(S().m_strTestUrlTel); }
bool CSessionManager::SetTestUrlCnc(const std::string& v) { return WriteWire(S().m_strTestUrlCnc, v); }
std::string CSessionManager::GetTestUrlCnc() { return Read(S().m_strTestUrlCnc); }
bool CSessionManager::SetTarget(const std::string& v) { return WriteWire(S().m_strTarget, v); }
std::string CSessionManager::GetTarget() { return Read(S().m_strTarget); }
void CSessionManager::SetUploadMaxSize(long long v) { Write(S().m_nUploadMaxSize, v); }
long long CSessionManager::GetUploadMaxSize() { return Read(S().m_nUploadMaxSize); }
void CSessionManager::SetUploadTimeLimit(double v) { Write(S().m_fUploadTimeLimit, v); }
double CSessionManager::GetUploadTimeLimit()
{
    MutexLocker lock(S().mutex);
    // The correction is written back, so the test and the store must share one lock; otherwise a
    // limit set between them could be overwritten with 0. A stored -1 is returned as 0 and stays
    // 0.
    if (S().m_fUploadTimeLimit < 0) S().m_fUploadTimeLimit = 0;
    return S().m_fUploadTimeLimit;
}
void CSessionManager::SetTestSpeed(int v) { Write(S().m_nTestSpeed, v); }
int CSessionManager::GetTestSpeed() { return Read(S().m_nTestSpeed); }
void CSessionManager::SetISPType(int v) { Write(S().m_nISPType, v); }
int CSessionManager::GetISPType() { return Read(S().m_nISPType); }

void CSessionManager::AddNeedHashAllType(const std::string& type)
{
    MutexLocker lock(S().mutex);
    // Kept without lower-casing, so a type has to arrive in lower case, in the form
    // Utils::GetFileExt gives, to match in NeedHashAll.
    S().m_hashType.push_back(type);
}

void CSessionManager::AddHashRange(HashType type, long long from, long long to)
{
    MutexLocker lock(S().mutex);
    // A second range for the same type replaces the first. GetHashType looks up only HASH_FILEID
    // and HASH_QUICKID.
    S().m_hashRange[type] = std::make_pair(from, to);
}

bool CSessionManager::NeedHashAll(const std::string& path)
{
    // The extension is worked out before the lock: the store never calls
    // out while holding it.
    const std::string ext = Utils::StringToLowerCase(Utils::GetFileExt(path));
    MutexLocker lock(S().mutex);
    for (const std::string& type : S().m_hashType)
        if (type == ext) return true;
    return false;
}

HashType CSessionManager::GetHashType(long long size)
{
    MutexLocker lock(S().mutex);
    const auto& ranges = S().m_hashRange;
    // Stands when neither range takes the size, and also when no ranges have been added yet.
    HashType result = HASH_BOTH;
    auto fileId = ranges.find(HASH_FILEID);
    // Example: file id (0, 100) and quick id (100, 0). Size 100 is above 0 and within 100, so it
    // gives HASH_FILEID; size 101 is past that range but falls in the open quick-id one. Size 0 is
    // not above 0 and gives HASH_BOTH.
    if (fileId != ranges.end() && size > fileId->second.first)
        result = (fileId->second.second == 0 || size <= fileId->second.second) ? HASH_FILEID : HASH_BOTH;
    auto quickId = ranges.find(HASH_QUICKID);
    // Tested second so that it overrides a file-id match where the ranges overlap; when it fails,
    // the result from above stands.
    if (quickId != ranges.end() && size > quickId->second.first &&
        (quickId->second.second == 0 || size <= quickId->second.second))
        result = HASH_QUICKID;
    return result;
}

void CSessionManager::Clear()
{
    // One lock spans all three steps, so GetIdentity sees the user either whole or signed out.
    MutexLocker lock(S().mutex);
    S().m_userModel.Clear();
    S().m_spaceModel.Clear();
    S().m_hashType.clear();
}

}  // namespace pro
