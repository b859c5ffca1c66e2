/*
 * Checks the session values that CSessionManager keeps behind static setters and getters, so every
 * test in the process works on the same state. What one test leaves is visible to the next: hash
 * ranges outlive the test that adds them, and the starting upload time limit can be read only
 * before a setter has run. Setters are followed by the matching getters, then by Clear, which
 * drops the user's values and the hash-all types but keeps the service's URLs and limits. The last
 * two tests run a writer thread against readers and count values that do not belong together or
 * are half-written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pro/SessionManager.h"

namespace {

using pro::CSessionManager;

// The hash rules cannot be removed once added, so the whole sequence runs
// in one test, from a store without rules.
TEST(SessionTest, HashTypeRules)
{
    struct Step {
        long long size;
        pro::HashType expected;
    };
    // Runs one table of sizes against the rules added so far. The stage and the size go into the
    // failure text, since the same size appears in several stages with different answers.
    auto check = [](const char* stage, std::initializer_list<Step> steps) {
        for (const Step& s : steps) EXPECT_EQ(s.expected, CSessionManager::GetHashType(s.size)) << stage << " " << s.size;
    };
    // With no range to match, the answer falls back to HASH_BOTH for every size tried, zero
    // included.
    check("no ranges", {{0, pro::HASH_BOTH}, {1000000, pro::HASH_BOTH}});

    // The lower bound is exclusive and an upper bound of 0 means no upper bound: 100 still falls
    // back to HASH_BOTH, 101 matches, and so does 2^40, which does not fit in 32 bits.
    CSessionManager::AddHashRange(pro::HASH_FILEID, 100, 0);
    check("file id above 100", {{100, pro::HASH_BOTH}, {101, pro::HASH_FILEID}, {1LL << 40, pro::HASH_FILEID}});

    // The upper bound is inclusive: 1000 matches and 1001 does not. That 1001 falls back at all
    // shows the open-ended range is gone, since it would still have matched there.
    CSessionManager::AddHashRange(pro::HASH_FILEID, 100, 1000);  // replaces the first
    check("file id 100..1000", {{1000, pro::HASH_FILEID}, {1001, pro::HASH_BOTH}, {-5, pro::HASH_BOTH}});

    // Where both ranges match, quick id is chosen: 600 lies in 100..1000 and above 500. 400 is
    // only in the file id range, and 50 is in neither.
    CSessionManager::AddHashRange(pro::HASH_QUICKID, 500, 0);
    check("quick id above 500 wins",
          {{600, pro::HASH_QUICKID}, {1001, pro::HASH_QUICKID}, {400, pro::HASH_FILEID}, {50, pro::HASH_BOTH}});

    CSessionManager::AddHashRange(pro::HASH_BOTH, 0, 0);  // never consulted
    // Narrowing quick id uncovers the file id range beneath it: 701 is past 700 but within
    // 100..1000, so it gives HASH_FILEID, while 5000 is outside both.
    CSessionManager::AddHashRange(pro::HASH_QUICKID, 500, 700);
    check("quick id 500..700", {{700, pro::HASH_QUICKID}, {701, pro::HASH_FILEID}, {5000, pro::HASH_BOTH}});

    EXPECT_FALSE(CSessionManager::NeedHashAll("/movies/a.mp4"));
    CSessionManager::AddNeedHashAllType("mp4");
    CSessionManager::AddNeedHashAllType("mkv");
    // Adding a type twice must leave the lookups below unchanged.
    CSessionManager::AddNeedHashAllType("mkv");
    struct Path {
        const char* path;
        bool all;
    };
    // The extension is taken from the last path component and compared without regard to case. The
    // dot in "/a.mp4/readme" belongs to a folder and does not count, while in "/x/.mp4" the whole
    // file name is the extension.
    const Path paths[] = {{"/movies/a.MP4", true},   {"/movies/b.Mkv", true}, {"/movies/c.mov", false},
                          {"/movies/readme", false}, {"/a.mp4/readme", false}, {"/x/.mp4", true}};
    for (const Path& p : paths) EXPECT_EQ(p.all, CSessionManager::NeedHashAll(p.path)) << p.path;
}

TEST(SessionTest, CookieAndUploadTimeLimit)
{
    // This is the value before any setter has run, so no test that sets the limit may come earlier
    // in the same process; a later test leaves it at 2.5.
    EXPECT_DOUBLE_EQ(0.5, CSessionManager::GetUploadTimeLimit());
    CSessionManager::SetUploadTimeLimit(-3);
    EXPECT_DOUBLE_EQ(0, CSessionManager::GetUploadTimeLimit());
    // The second read shows that a negative limit was stored as 0 and that reading it does not
    // bring the starting value back.
    EXPECT_DOUBLE_EQ(0, CSessionManager::GetUploadTimeLimit());

    // The cookie comes back with its name in front, ready for a header; the setter takes the bare
    // value.
    CSessionManager::SetUserCookie("abc");
    EXPECT_EQ("ZRKA=abc", CSessionManager::GetUserCookie());
    CSessionManager::SetUserCookie("");
    EXPECT_EQ("", CSessionManager::GetUserCookie());
}

TEST(SessionTest, EveryValueIsKeptInItsOwnPlaceAndSignOutClearsTheUser)
{
    // Each field gets a value of its own, and nothing is read until all are written. A setter that
    // stored into another field's place would then show up as a wrong value in one of the reads.
    CSessionManager::SetUserId("u1");
    CSessionManager::SetKivUserName("name");
    CSessionManager::SetResource("res");
    CSessionManager::SetUserKey("key");
    CSessionManager::SetUserCookie("ck");
    CSessionManager::SetFaceUrl("face");
    CSessionManager::SetEmail("mail");
    CSessionManager::SetVipType(1);
    CSessionManager::SetLiangType(2);
    CSessionManager::SetLevel(3);
    CSessionManager::SetLevelName("lvl");
    CSessionManager::SetIsTamsu(true);
    CSessionManager::SetTamsuId("tid");
    CSessionManager::SetMeId("me");
    // Questions are kept by number: the second text for number 1 replaces the first, and number 2
    // is added beside it.
    CSessionManager::SetSecureQuestion(1, "q1");
    CSessionManager::SetSecureQuestion(1, "q1b");
    CSessionManager::SetSecureQuestion(2, "q2");
    CSessionManager::SetSpaceUsedPercent("10%");
    CSessionManager::SetSpaceTotalSize(std::string("10G"));
    CSessionManager::SetSpaceUsedSize(std::string("1G"));
    CSessionManager::SetSpaceRemainSize(std::string("9G"));
    // The sizes exist as text and as numbers under the same setter names. The numeric calls come
    // after the text ones, so the reads below also prove that they leave the text alone.
    CSessionManager::SetSpaceTotalSize(10LL << 30);
    CSessionManager::SetSpaceUsedSize(1LL << 30);
    CSessionManager::SetSpaceRemainSize(9LL << 30);
    CSessionManager::SetNoteUrl("note");
    CSessionManager::SetUploadUrl("up");
    CSessionManager::SetResumeUrl("resume");
    CSessionManager::SetCancelUrl("cancel");
    CSessionManager::SetTestSpeedUrl("speed");
    CSessionManager::SetTestUrlTel("tel");
    CSessionManager::SetTestUrlCnc("cnc");
    CSessionManager::SetTarget("target");
    // 4 << 30 is 4294967296, one more than 32 bits can hold, so a narrower field would read back
    // as 0.
    CSessionManager::SetUploadMaxSize(4LL << 30);
    CSessionManager::SetUploadTimeLimit(2.5);
    CSessionManager::SetTestSpeed(7);
    CSessionManager::SetISPType(8);

    EXPECT_EQ("u1", CSessionManager::GetUserId());
    EXPECT_EQ("name", CSessionManager::GetKivUserName());
    EXPECT_EQ("res", CSessionManager::GetResource());
    EXPECT_EQ("key", CSessionManager::GetUserKey());
    EXPECT_EQ("ZRKA=ck", CSessionManager::GetUserCookie());
    EXPECT_EQ("face", CSessionManager::GetFaceUrl());
    EXPECT_EQ("mail", CSessionManager::GetEmail());
    EXPECT_EQ(1, CSessionManager::GetVipType());
    EXPECT_EQ(2, CSessionManager::GetLiangType());
    EXPECT_EQ(3, CSessionManager::GetLevel());
    EXPECT_EQ("lvl", CSessionManager::GetLevelName());
    EXPECT_TRUE(CSessionManager::GetIsTamsu());
    EXPECT_EQ("tid", CSessionManager::GetTamsuId());
    EXPECT_EQ("me", CSessionManager::GetMeId());
    EXPECT_EQ((std::map<int, std::string>{{1, "q1b"}, {2, "q2"}}), CSessionManager::GetSecureQuestion());
    EXPECT_EQ("10%", CSessionManager::GetSpaceUsedPercent());
    EXPECT_EQ("10G", CSessionManager::GetSpaceTotalSizeFromString());
    EXPECT_EQ("1G", CSessionManager::GetSpaceUsedSizeFromString());
    EXPECT_EQ("9G", CSessionManager::GetSpaceRemainSizeFromString());
    EXPECT_EQ(10LL << 30, CSessionManager::GetSpaceTotalSize());
    EXPECT_EQ(1LL << 30, CSessionManager::GetSpaceUsedSize());
    EXPECT_EQ(9LL << 30, CSessionManager::GetSpaceRemainSize());
    EXPECT_EQ("note", CSessionManager::GetNoteUrl());
    EXPECT_EQ("up", CSessionManager::GetUploadUrl());
    EXPECT_EQ("resume", CSessionManager::GetResumeUrl());
    EXPECT_EQ("cancel", CSessionManager::GetCancelUrl());
    EXPECT_EQ("speed", CSessionManager::GetTestSpeedUrl());
    EXPECT_EQ("tel", CSessionManager::GetTestUrlTel());
    EXPECT_EQ("cnc", CSessionManager::GetTestUrlCnc());
    EXPECT_EQ("target", CSessionManager::GetTarget());
    EXPECT_EQ(4LL << 30, CSessionManager::GetUploadMaxSize());
    EXPECT_DOUBLE_EQ(2.5, CSessionManager::GetUploadTimeLimit());
    EXPECT_EQ(7, CSessionManager::GetTestSpeed());
    EXPECT_EQ(8, CSessionManager::GetISPType());

    // Everything was non-empty or non-zero up to here, so the empty reads that follow can only
    // come from Clear.
    CSessionManager::Clear();
    EXPECT_EQ("", CSessionManager::GetUserId());
    EXPECT_EQ("", CSessionManager::GetResource());
    EXPECT_EQ("", CSessionManager::GetUserKey());
    EXPECT_EQ("", CSessionManager::GetUserCookie());
    EXPECT_FALSE(CSessionManager::GetIsTamsu());
    EXPECT_EQ(0, CSessionManager::GetLevel());
    EXPECT_TRUE(CSessionManager::GetSecureQuestion().empty());
    EXPECT_EQ("", CSessionManager::GetSpaceUsedPercent());
    EXPECT_EQ(0, CSessionManager::GetSpaceTotalSize());
    // What belongs to the service, not to the user, survives sign-out.
    EXPECT_EQ("up", CSessionManager::GetUploadUrl());
    EXPECT_EQ("target", CSessionManager::GetTarget());
    EXPECT_EQ(4LL << 30, CSessionManager::GetUploadMaxSize());
    EXPECT_DOUBLE_EQ(2.5, CSessionManager::GetUploadTimeLimit());
    EXPECT_EQ(8, CSessionManager::GetISPType());
}

TEST(SessionTest, SignOutEmptiesTheHashAllTypes)
{
    // Every sign-in reply lists them again: without this they pile up.
    for (int signIn = 0; signIn < 3; ++signIn) {
        CSessionManager::AddNeedHashAllType("mp4");
        EXPECT_TRUE(CSessionManager::NeedHashAll("/a.mp4"));
        // Clear must drop the type in the very first round, or the next check fails although the
        // type is added only once per round.
        CSessionManager::Clear();
        EXPECT_FALSE(CSessionManager::NeedHashAll("/a.mp4"));
    }
}

// Values that go into request lines and headers as they are cannot carry
// the bytes that would end a line or a header.
TEST(SessionTest, WireValuesWithControlBytesAreRefused)
{
    // Plain function pointers are enough because the setters and getters are static. They also pin
    // the shape of the setters: each reports by bool whether it took the value.
    typedef bool (*Setter)(const std::string&);
    typedef std::string (*Getter)();
    struct Field {
        const char* name;
        Setter set;
        Getter get;
    };
    const Field fields[] = {
        {"user id", CSessionManager::SetUserId, CSessionManager::GetUserId},
        {"user key", CSessionManager::SetUserKey, CSessionManager::GetUserKey},
        {"cookie", CSessionManager::SetUserCookie, CSessionManager::GetUserCookie},
        {"resource", CSessionManager::SetResource, CSessionManager::GetResource},
        {"upload URL", CSessionManager::SetUploadUrl, CSessionManager::GetUploadUrl},
        {"resume URL", CSessionManager::SetResumeUrl, CSessionManager::GetResumeUrl},
        {"cancel URL", CSessionManager::SetCancelUrl, CSessionManager::GetCancelUrl},
        {"note URL", CSessionManager::SetNoteUrl, CSessionManager::GetNoteUrl},
        {"speed URL", CSessionManager::SetTestSpeedUrl, CSessionManager::GetTestSpeedUrl},
        {"speed URL 1", CSessionManager::SetTestUrlTel, CSessionManager::GetTestUrlTel},
        {"speed URL 2", CSessionManager::SetTestUrlCnc, CSessionManager::GetTestUrlCnc},
        {"target", CSessionManager::SetTarget, CSessionManager::GetTarget},
    };
    // The NUL case needs its explicit length of 3, since a string built from the literal alone
    // would end at "a". The list covers CR and LF together and alone, NUL, tab and DEL (0x7f).
    const std::string bad[] = {"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\tb", "a\x7f"};
    for (const Field& f : fields) {
        // A good value goes in first, so the empty read after the first bad one shows that a
        // refusal also drops the old value. Blanks, semicolons and equals signs are ordinary bytes
        // here and must be accepted.
        EXPECT_TRUE(f.set("ok value; with=blanks")) << f.name;
        for (const std::string& value : bad) {
            EXPECT_FALSE(f.set(value)) << f.name;
            EXPECT_EQ("", f.get()) << f.name;  // as if the reply had not had it
        }
    }
    // The last refusal already left these fields empty; Clear resets the rest of the user's state
    // for the next test.
    CSessionManager::Clear();
}

// A reader of the values one request needs sees them from one sign-in.
TEST(SessionTest, IdentityComesFromOneSignIn)
{
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            const std::string n = std::to_string(i % 2);
            // Lives to the end of the loop body, so the four setters below reach GetIdentity as
            // one change. Without it a reader could catch "user1" together with "key0".
            CSessionManager::ScopedUpdate update;
            CSessionManager::SetUserId("user" + n);
            CSessionManager::SetUserKey("key" + n);
            CSessionManager::SetUserCookie("cookie" + n);
            CSessionManager::SetResource("res" + n);
        }
        stop = true;
    });
    while (!stop) {
        pro::SessionIdentity id = CSessionManager::GetIdentity();
        if (id.userId.empty()) continue;
        // The digit after "user" names the round the id came from: "user1" gives "1", and the
        // other three values must then be "key1", "ZRKA=cookie1" and "res1".
        const std::string n = id.userId.substr(4);
        if (id.userKey != "key" + n || id.cookie != "ZRKA=cookie" + n || id.resource != "res" + n) ++mixed;
    }
    writer.join();
    EXPECT_EQ(0, mixed.load());
    CSessionManager::Clear();
}

// Readers never see a value half-written (ThreadSanitizer checks the lock).
TEST(SessionTest, ConcurrentWritersAndReaders)
{
    // The two values differ in every character and greatly in length, so a copy taken halfway
    // through an assignment equals neither of them.
    const std::string a(100, 'a');
    const std::string b(3, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    CSessionManager::SetUploadUrl(b);
    CSessionManager::SetUserCookie(b);
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) {
            CSessionManager::SetUserCookie(i % 2 ? a : b);
            CSessionManager::SetUploadUrl(i % 2 ? a : b);
            // Clear empties the cookie now and then but not the upload URL. This is why the
            // readers accept an empty value as well as the two full ones.
            if (i % 100 == 0) CSessionManager::Clear();
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                std::string cookie = CSessionManager::GetUserCookie();
                std::string url = CSessionManager::GetUploadUrl();
                if (!cookie.empty() && cookie != "ZRKA=" + a && cookie != "ZRKA=" + b) ++torn;
                if (!url.empty() && url != a && url != b) ++torn;
                // Only the access matters, not the answer, which depends on ranges an earlier test
                // may have added.
                CSessionManager::GetHashType(123);
            }
        });
    }
    // The writer sets stop as its last act, so the readers' loops are sure to end once it has been
    // joined.
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, torn.load());
}

}  // namespace
