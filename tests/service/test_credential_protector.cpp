/*
 * Seals a 40-digit hex hash for an account and checks that the result opens again with the same
 * account, in two stored forms: a sealed value starting with sb1:, which depends on a key file
 * under the data folder, and the bare marker ss1:, which points to a secret held by the desktop
 * secret service. The key-file tests switch the service off, the fallback tests give it an absent
 * or silent session bus, and the last group talks to a real service over D-Bus. Each fixture
 * builds on TempHome, whose home_ folder holds the files the tests inspect, damage or replace.
 * Environment changes have to come before the calls meant to see them.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempHome.h"
#include "tests/common/FileFixture.h"
#include "pro/login/CredentialProtector.h"

using kivtest::TempHome;
using login::CredentialProtector;

#if defined(__SANITIZE_THREAD__) && defined(KIV_TSAN_SUPPRESSIONS)
// GLib's own threads synchronise in ways the thread sanitizer cannot see;
// the file names the libraries whose internal reports are ignored. Options
// given in TSAN_OPTIONS still apply on top.
extern "C" const char* __tsan_default_options()
{
    // The sanitizer runtime looks this function up by its unmangled name, hence the C linkage. The
    // path is joined to the option at compile time, so the macro must expand to a quoted string.
    return "suppressions=" KIV_TSAN_SUPPRESSIONS;
}
#endif

namespace {

namespace fs = std::filesystem;

// Both are 40 hex digits, that is 20 bytes. They differ so that a test can tell which write a
// value came from, and their letters are upper case so that Lower gives a different spelling of
// each.
const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kOtherHash = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

std::string Lower(std::string text)
{
    // Only A to Z are shifted, independent of the locale; digits and other bytes stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string HexToBytes(const std::string& hex)
{
    std::string bytes;
    // Takes two digits a step, so "0A1F" gives the bytes 0x0A and 0x1F. An odd digit at the end is
    // dropped, and a pair that does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string ReadWhole(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so the size checks of 32 below also
    // fail when the key is missing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    return lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // A missing path gives 0, which matches none of the modes expected below. Unlike Exists, this
    // follows links.
    if (stat(path.c_str(), &info) != 0) return 0;
    // Drops the file type and keeps the permission bits with set-id and sticky, so a stray special
    // bit would also fail a comparison with 0600.
    return info.st_mode & 07777;
}

// Every file below root that holds the hash in any spelling: upper- or
// lower-case text, or the raw 20 bytes.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& hash)
{
    const std::string forms[] = {hash, Lower(hash), HexToBytes(hash)};
    std::vector<std::string> hits;
    std::error_code error;
    // The error_code overloads end the walk on a failure instead of throwing out of the test.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::string content = ReadWhole(it->path());
        // A file matching in two spellings is listed twice; the callers only ask whether the list
        // is empty.
        for (const std::string& form : forms)
            if (content.find(form) != std::string::npos) hits.push_back(it->path().string());
    }
    return hits;
}

// What the credential store would write: the marker as the "session" key.
void WriteAccountIni(const std::string& home, const std::string& session)
{
    std::string folder = home + "/.kiv";
    // The result is not looked at, as the folder may already be there; what matters is that the
    // file can be written into it.
    mkdir(folder.c_str(), 0700);
    std::ofstream out(folder + "/account.ini", std::ios::binary);
    out << "[42]\naccount=alice\nauto=0\nremember=1\nsession=" << session << "\n";
}

// ---- the key-file form, with the secret service kept out ----

class CredentialKeyFileTest : public TempHome {
protected:
    void SetUp() override
    {
        // The base comes first, so that the temporary home is in place before anything touches the
        // credentials.
        TempHome::SetUp();
        CredentialProtector::SetSecretServiceEnabledForTest(false);
    }
};

TEST_F(CredentialKeyFileTest, RoundTripKeepsTheHashOutOfEveryFile)
{
    std::string marker = CredentialProtector::Protect("alice", kHash);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test; 0 means the text begins with sb1:.
    ASSERT_EQ(marker.rfind("sb1:", 0), 0u) << "sealed form expected";
    EXPECT_FALSE(CredentialProtector::IsLegacyPlain(marker));
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);

    // A fresh nonce per write; both values still open.
    std::string again = CredentialProtector::Protect("alice", kHash);
    EXPECT_NE(again, marker);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", again), kHash);

    // The lower-case spelling comes back unchanged too.
    std::string lower = CredentialProtector::Protect("alice", Lower(kOtherHash));
    EXPECT_EQ(CredentialProtector::Unprotect("alice", lower), Lower(kOtherHash));

    // Puts the marker where a real configuration would keep it, so that the scan of the whole home
    // covers that file as well as the key file.
    WriteAccountIni(home_, marker);
    EXPECT_TRUE(FilesHolding(home_, kHash).empty());
    EXPECT_TRUE(FilesHolding(home_, kOtherHash).empty());
    // The value is safe as an INI value: no separators, comments or spaces.
    EXPECT_EQ(marker.find_first_of("=;#[] \t\r\n"), std::string::npos);
}

TEST_F(CredentialKeyFileTest, KeyFileIsPrivateAndNotBesideTheConfiguration)
{
    // The key is made by the first write, so a value must be protected before there is a file to
    // look at.
    ASSERT_FALSE(CredentialProtector::Protect("alice", kHash).empty());
    std::string key = CredentialProtector::KeyFilePath();
    EXPECT_EQ(key, DefaultKeyFile());
    ASSERT_TRUE(Exists(key));
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(home_ + "/.local/share/kiv"), 0700u);
    EXPECT_EQ(key.find(home_ + "/.kiv/"), std::string::npos);
    // Protect returns the marker and leaves storing it to its caller, so no configuration folder
    // may appear.
    EXPECT_FALSE(Exists(home_ + "/.kiv"));
    EXPECT_EQ(ReadWhole(key).size(), 32u);
}

TEST_F(CredentialKeyFileTest, DataFolderFollowsAbsoluteXdgDataHomeOnly)
{
    struct Case {
        const char* xdg;  // nullptr: unset; "@" stands for the temp home
        std::string expected;
    };
    // Unset, empty and relative values all fall back to the folder under the home; an absolute one
    // is used, with or without a slash at its end.
    const Case cases[] = {
        {nullptr, "/.local/share/kiv/credential.key"},
        {"", "/.local/share/kiv/credential.key"},
        {"relative/data", "/.local/share/kiv/credential.key"},
        {"@/xdg-data", "/xdg-data/kiv/credential.key"},
        {"@/xdg-data/", "/xdg-data/kiv/credential.key"},
    };
    for (const Case& c : cases) {
        std::string label = c.xdg ? c.xdg : "(unset)";
        if (c.xdg == nullptr) {
            unsetenv("XDG_DATA_HOME");
        } else {
            std::string value = c.xdg;
            // The home is only known at run time, so "@/xdg-data" becomes home_ followed by
            // "/xdg-data". The empty check comes first because the second case has no first
            // character to test.
            if (!value.empty() && value[0] == '@') value = home_ + value.substr(1);
            setenv("XDG_DATA_HOME", value.c_str(), 1);
        }
        EXPECT_EQ(CredentialProtector::KeyFilePath(), home_ + c.expected) << label;
        // Writing before looking for the file shows that Protect really uses the path KeyFilePath
        // reports.
        std::string marker = CredentialProtector::Protect("alice", kHash);
        EXPECT_TRUE(Exists(home_ + c.expected)) << label;
        EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash) << label;
    }
}

TEST_F(CredentialKeyFileTest, ValuesThatDoNotOpenGiveEmpty)
{
    std::string marker = CredentialProtector::Protect("alice", kHash);
    // Proves that the unchanged marker opens, so an empty result below comes from the change made
    // in that case.
    ASSERT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);

    // Swaps one character for another base64 letter, A for B and anything else for A. The text
    // always differs but keeps its length and alphabet, so the refusal must come from the content
    // and not from the spelling.
    auto flip = [&](size_t at) {
        std::string changed = marker;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        return changed;
    };
    struct Case {
        const char* what;
        std::string account;
        std::string stored;
    };
    // The cases cover the account binding, damage at several places, wrong lengths, wrong prefixes
    // and plain hashes that are nearly right. The run of asterisks keeps the marker's length, so
    // only its alphabet is wrong, and the binary case passes a length of 7 so that its zero byte
    // does not end the string.
    const Case cases[] = {
        {"other account", "bob", marker},
        {"account differs in case", "Alice", marker},
        {"nonce changed", "alice", flip(6)},
        {"ciphertext changed", "alice", flip(marker.size() / 2)},
        {"tag changed", "alice", flip(marker.size() - 2)},
        {"last character changed", "alice", flip(marker.size() - 1)},
        {"truncated by one", "alice", marker.substr(0, marker.size() - 1)},
        {"truncated to half", "alice", marker.substr(0, marker.size() / 2)},
        {"extended", "alice", marker + "AAAA"},
        {"bare prefix", "alice", "sb1:"},
        {"not base64", "alice", "sb1:" + std::string(marker.size() - 4, '*')},
        {"padded base64", "alice", marker + "=="},
        {"other prefix", "alice", "sb2:" + marker.substr(4)},
        {"upper-case prefix", "alice", "SB1:" + marker.substr(4)},
        {"empty", "alice", ""},
        {"garbage", "alice", "hello world"},
        {"hex of wrong length", "alice", kHash.substr(0, 39)},
        {"hex too long", "alice", kHash + "0"},
        {"hex with a non-digit", "alice", kHash.substr(0, 39) + "G"},
        {"service marker, service off", "alice", "ss1:"},
        {"service marker with a tail", "alice", "ss1:x"},
        {"binary", "alice", std::string("sb1:\0\x01\xff", 7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CredentialProtector::Unprotect(c.account, c.stored), "") << c.what;
}

TEST_F(CredentialKeyFileTest, LegacyPlainHashIsReadAsItIs)
{
    // Upper, lower and mixed case all count as a plain hash and come back in the same spelling.
    // The empty account works too, as a plain value is bound to no account.
    for (const std::string& plain : {kHash, Lower(kHash), std::string("0123456789abcdefABCDEF0123456789abcdefAB")}) {
        EXPECT_TRUE(CredentialProtector::IsLegacyPlain(plain)) << plain;
        EXPECT_EQ(CredentialProtector::Unprotect("alice", plain), plain);
        EXPECT_EQ(CredentialProtector::Unprotect("", plain), plain);
    }
    // Length alone must not decide: the prefixed value is 4 + 36 = 40 characters, and the run of g
    // and the text with a leading space are 40 as well. The others have 0, 39 and 41.
    for (const std::string& other : {std::string(), kHash.substr(1), kHash + "A", "sb1:" + kHash.substr(4),
                                     std::string(40, 'g'), " " + kHash.substr(1)})
        EXPECT_FALSE(CredentialProtector::IsLegacyPlain(other)) << other;
    // Reading a legacy value needs no key.
    EXPECT_FALSE(Exists(DefaultKeyFile()));
}

TEST_F(CredentialKeyFileTest, OnlyHashesAreProtected)
{
    for (const std::string& text : {std::string(), std::string("typed password"), kHash.substr(1), kHash + "0",
                                    std::string(40, 'z')})
        EXPECT_EQ(CredentialProtector::Protect("alice", text), "") << text;
    // Text that is not a hash is refused before any key is made.
    EXPECT_FALSE(Exists(DefaultKeyFile()));
    // Any account text binds, the empty one and non-UTF-8 included.
    for (const std::string& account : {std::string(), std::string("\xff\xfe"), std::string("张三@kiv")}) {
        std::string marker = CredentialProtector::Protect(account, kHash);
        EXPECT_EQ(CredentialProtector::Unprotect(account, marker), kHash);
        // One more character in the account name is enough to keep the value shut.
        EXPECT_EQ(CredentialProtector::Unprotect(account + "x", marker), "");
    }
}

TEST_F(CredentialKeyFileTest, LostOrBrokenKeyFailsOldValuesAndIsRemadeForNewOnes)
{
    std::string old = CredentialProtector::Protect("alice", kHash);
    std::string key = DefaultKeyFile();
    ASSERT_TRUE(Exists(key));
    // Kept to show later that the remade key is a new one and not the old one restored.
    std::string firstKey = ReadWhole(key);

    ASSERT_EQ(unlink(key.c_str()), 0);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", old), "");
    EXPECT_FALSE(Exists(key)) << "reading must not make a key";

    // Only a write makes the new key. The older marker stays shut from here on, although the path
    // is the same, because it was sealed under the lost key.
    std::string fresh = CredentialProtector::Protect("alice", kHash);
    ASSERT_TRUE(Exists(key));
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_NE(ReadWhole(key), firstKey);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", fresh), kHash);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", old), "");

    // A key file of the wrong size is not used, and is replaced on the next write.
    {
        // The inner scope closes the stream, so the five bytes are on disk before the next call
        // reads the file.
        std::ofstream out(key, std::ios::binary | std::ios::trunc);
        out << "short";
    }
    EXPECT_EQ(CredentialProtector::Unprotect("alice", fresh), "");
    std::string third = CredentialProtector::Protect("alice", kHash);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", third), kHash);
    EXPECT_EQ(ReadWhole(key).size(), 32u);
    EXPECT_EQ(ModeOf(key), 0600u);

    // No stray temporary files are left beside the key.
    std::error_code error;
    int entries = 0;
    // Counts everything in the folder, so the expected 1 is the key itself. A folder that cannot
    // be read would count 0 and fail as well.
    for (fs::directory_iterator it(home_ + "/.local/share/kiv", error), end; !error && it != end; it.increment(error))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(CredentialKeyFileTest, KeyFileThatIsALinkIsNotFollowed)
{
    std::string folder = home_ + "/.local/share/kiv";
    std::error_code error;
    ASSERT_TRUE(fs::create_directories(folder, error)) << error.message();
    // Set explicitly because the mode that create_directories leaves depends on the umask.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::string elsewhere = home_ + "/elsewhere.key";
    {
        std::ofstream out(elsewhere, std::ios::binary);
        // The target has the right size of 32 bytes, so it can only be turned down for being
        // reached through a link.
        out << std::string(32, 'k');
    }
    ASSERT_EQ(symlink(elsewhere.c_str(), DefaultKeyFile().c_str()), 0);
    std::string marker = CredentialProtector::Protect("alice", kHash);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);
    struct stat info;
    // lstat is needed here: stat would follow a link left in place and report the regular file
    // behind it.
    ASSERT_EQ(lstat(DefaultKeyFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced by a key file of our own";
    EXPECT_EQ(ReadWhole(elsewhere), std::string(32, 'k'));
    // An existing data folder open to others is closed.
    EXPECT_EQ(ModeOf(folder), 0700u);
}

// A FIFO in place of the key file never holds the client: opening the
// remembered credential at start and sealing one at a sign-in with
// "remember" each end within 5 s (in a child, killed if it does not); the
// first finds nothing to open, the second makes a key in the FIFO's place.
TEST_F(CredentialKeyFileTest, AFifoInPlaceOfTheKeyNeverHolds)
{
    // Sealed while the real key still exists, so the first case has a well-formed value to try
    // once the FIFO has taken the key's place.
    const std::string sealed = CredentialProtector::Protect("alice", kHash);
    ASSERT_FALSE(sealed.empty());
    ASSERT_EQ(unlink(DefaultKeyFile().c_str()), 0);
    // Opening a FIFO to read normally blocks until a writer comes, and none does here.
    ASSERT_EQ(mkfifo(DefaultKeyFile().c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::function<bool()> run;
    } cases[] = {
        {"the remembered credential at start", [&] { return CredentialProtector::Unprotect("alice", sealed).empty(); }},
        {"a credential sealed at a sign-in",
         [&] {
             const std::string fresh = CredentialProtector::Protect("alice", kHash);
             return !fresh.empty() && CredentialProtector::Unprotect("alice", fresh) == kHash;
         }},
    };
    // The order matters: the first case must leave the FIFO standing for the second, which then
    // puts a key in its place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit status, as its memory is not shared. _exit skips the
        // exit handlers and buffered output it inherited, which belong to the test process.
        if (child == 0) _exit(c.run() ? 0 : 1);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended. That
        // successful call also reaps it, so only a child that did not end is waited for again.
        const bool ended =
            EventuallyTrue([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(5));
        if (!ended) {
            // The blocking wait after the kill collects the child, so no zombie stays behind.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "held by the FIFO";
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    struct stat info;
    ASSERT_EQ(lstat(DefaultKeyFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the sign-in's key takes the FIFO's place";
}

// A key file and folder opened to others after the key was made are closed
// again by the next read and by the next write, and the key still serves.
TEST_F(CredentialKeyFileTest, LoosenedKeyAndFolderAreClosedAgain)
{
    const std::string folder = home_ + "/.local/share/kiv";
    struct Case {
        const char* name;
        mode_t keyMode;
        mode_t folderMode;
        bool write;  // Protect, else Unprotect
    } cases[] = {
        {"read, both loosened", 0644, 0755, false},
        {"write, both loosened", 0644, 0755, true},
        {"read, key only", 0640, 0700, false},
        {"write, folder only", 0600, 0711, true},
    };
    for (const Case& c : cases) {
        // Starts each case from a working key. The previous case has just checked that both modes
        // are closed, so only this case's chmod calls loosen them.
        std::string marker = CredentialProtector::Protect("alice", kHash);
        ASSERT_FALSE(marker.empty()) << c.name;
        const std::string keyBefore = ReadWhole(DefaultKeyFile());
        ASSERT_EQ(chmod(DefaultKeyFile().c_str(), c.keyMode), 0) << c.name;
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0) << c.name;
        std::string opened;
        // The write case seals the other hash, so the value opened at the end must come from this
        // marker and not from the one made above.
        if (c.write) marker = CredentialProtector::Protect("alice", kOtherHash);
        else opened = CredentialProtector::Unprotect("alice", marker);
        // The modes are checked before the write case opens its marker, since that read would
        // close them itself and hide a write that did not.
        EXPECT_EQ(ModeOf(DefaultKeyFile()), 0600u) << c.name;
        EXPECT_EQ(ModeOf(folder), 0700u) << c.name;
        if (c.write) opened = CredentialProtector::Unprotect("alice", marker);
        EXPECT_EQ(opened, c.write ? kOtherHash : kHash) << c.name;
        EXPECT_EQ(ReadWhole(DefaultKeyFile()), keyBefore) << c.name << ": the same key, not a new one";
    }
}

TEST_F(CredentialKeyFileTest, ConcurrentFirstWritesShareOneKey)
{
    const int kThreads = 8;
    // Sized before the threads start: each writes only its own element and nothing is reallocated
    // meanwhile.
    std::vector<std::string> markers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&markers, i] { markers[i] = CredentialProtector::Protect("alice", kHash); });
    for (std::thread& t : threads) t.join();
    // Opened only after all threads have joined. Had two of them sealed under different keys, one
    // file could not open all eight markers.
    for (const std::string& marker : markers) EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);
}

TEST_F(CredentialKeyFileTest, NoHomeMeansNothingIsKept)
{
    // Without a home there is no place for a key, so the path is empty and nothing is sealed.
    unsetenv("HOME");
    EXPECT_EQ(CredentialProtector::KeyFilePath(), "");
    EXPECT_EQ(CredentialProtector::Protect("alice", kHash), "");
    EXPECT_EQ(CredentialProtector::Unprotect("alice", "sb1:AAAA"), "");
    // A relative home is treated like a missing one; otherwise the key would land below whatever
    // the working directory is.
    setenv("HOME", "relative", 1);
    EXPECT_EQ(CredentialProtector::Protect("alice", kHash), "");
}

// ---- choosing the form when the secret service cannot be reached ----

class CredentialFallbackTest : public TempHome {};

TEST_F(CredentialFallbackTest, NoSessionBusUsesTheKeyFile)
{
    // GLib takes the bus address from this variable and otherwise looks for a bus socket in the
    // runtime folder, so both have to go.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    std::string marker = CredentialProtector::Protect("alice", kHash);
    ASSERT_EQ(marker.rfind("sb1:", 0), 0u);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);
    // The marker holds no secret itself, so without the service there is nothing to return.
    EXPECT_EQ(CredentialProtector::Unprotect("alice", "ss1:"), "");
    CredentialProtector::Forget("alice");
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash) << "Forget leaves the sealed form alone";
}

// A bus that accepts the connection and then never says a word: every call
// must still come back, on the key file.
TEST_F(CredentialFallbackTest, SilentBusDoesNotHang)
{
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address;
    // Clearing the whole structure leaves no stray bytes after the path, which matters because
    // bind is given the full size.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = home_ + "/bus";
    // Strictly less, so that the terminating zero copied by strcpy still fits.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog although accept is not called, so a client
    // connects and then waits for an answer that does not come.
    ASSERT_EQ(listen(listener, 16), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    // The three calls run on a thread of their own so that this one can put a limit on the wait.
    auto work = std::async(std::launch::async, [] {
        std::string marker = CredentialProtector::Protect("alice", kHash);
        std::string fromService = CredentialProtector::Unprotect("alice", "ss1:");
        CredentialProtector::Forget("alice");
        return std::make_pair(marker, fromService);
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "secret service probe hung";
    auto [marker, fromService] = work.get();
    EXPECT_EQ(marker.rfind("sb1:", 0), 0u);
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);
    EXPECT_EQ(fromService, "");
    // Closed only at the end: without the listener, connecting would fail at once and the silent
    // case would not be tested.
    close(listener);
}

// ---- the secret service started by tests/with-secret-service.sh ----

// The plain run skips these: they talk to a session's keyring, and only the
// private one that the script starts may be written to. Under the script a
// missing service is a failure.
class SecretServiceTest : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        const char* flag = std::getenv("KIV_TEST_SECRET_SERVICE");
        // A skip here leaves out the test body, but TearDown still runs, with bus_ still null.
        if (flag == nullptr || std::string(flag) != "1")
            GTEST_SKIP() << "needs the private secret service of tests/with-secret-service.sh";
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus_, nullptr) << (error ? error->message : "no session bus");
        // By default GLib ends the whole process when a shared bus connection closes, which would
        // take the other tests with it.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        // The service's secrets are not files in the temporary home, so what an earlier test left
        // for these accounts is removed first.
        CredentialProtector::Forget("alice");
        CredentialProtector::Forget("bob");
    }

    void TearDown() override
    {
        // Null when the test was skipped or no bus was found; then there is nothing to clean up.
        if (bus_ != nullptr) {
            CredentialProtector::Forget("alice");
            CredentialProtector::Forget("bob");
            g_object_unref(bus_);
        }
        TempHome::TearDown();
    }

    // Protect through the service, failing loudly when it fell back.
    std::string ProtectInService(const std::string& account, const std::string& hash)
    {
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // The marker is returned even when it is the sealed form.
        std::string marker = CredentialProtector::Protect(account, hash);
        EXPECT_EQ(marker, "ss1:") << "the secret service started by the script did not take the credential";
        return marker;
    }

    GVariant* Call(const char* interface, const char* method, GVariant* args, const char* replyType,
                   const char* object = "/org/freedesktop/secrets")
    {
        // The caller owns the reply and must unref it. Null means the call failed, which is
        // already recorded as a test failure. The argument variant arrives floating and is taken
        // over by the call, so callers do not free it.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object, interface, method,
                                                      args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                      10000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return reply;
    }

    std::string DefaultCollection()
    {
        GVariant* reply = Call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
        if (reply == nullptr) return std::string();
        const gchar* path = nullptr;
        // The & format borrows the string from the reply, so it is copied before the reply is
        // released.
        g_variant_get(reply, "(&o)", &path);
        std::string result = path;
        g_variant_unref(reply);
        return result;
    }

    bool SetLocked(const std::string& collection, bool locked)
    {
        if (locked) {
            GVariant* reply = Call("org.freedesktop.Secret.Service", "Lock",
                                   g_variant_new("(@ao)", g_variant_new_objv(Objects(collection), 1)), "(aoo)");
            if (reply != nullptr) g_variant_unref(reply);
            return reply != nullptr;
        }
        // Unlocking through the public interface needs a prompt; the daemon's
        // own interface takes the password of the throwaway keyring instead.
        const char* password = std::getenv("KIV_TEST_KEYRING_PASSWORD");
        if (password == nullptr) return false;
        // The secret passed below has to name an open session. The plain algorithm needs no key
        // exchange, hence the empty string as its input.
        GVariant* opened = Call("org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (opened == nullptr) return false;
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // The variant comes with a reference of its own, released below, while the session path is
        // borrowed from the reply. That reply must therefore live until the session has been
        // closed.
        g_variant_get(opened, "(v&o)", &output, &session);
        // Packs the session path, the parameters, the value and the content type in that order.
        // The parameters are zero bytes long, as the plain session has none, and the password goes
        // in by length, without its terminating zero.
        GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
                                         "text/plain");
        GVariant* reply = Call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                               "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret),
                               "()");
        if (reply != nullptr) g_variant_unref(reply);
        // Closed whether or not the unlock succeeded; the result below depends on the unlock
        // alone.
        GVariant* closed = Call("org.freedesktop.Secret.Session", "Close", nullptr, "()", session);
        if (closed != nullptr) g_variant_unref(closed);
        g_variant_unref(output);
        g_variant_unref(opened);
        return reply != nullptr;
    }

    const gchar** Objects(const std::string& one)
    {
        // Keeps a borrowed pointer, so the string must outlive the use of the array. The array is
        // a member so that it is still there after the return, and each call overwrites the last.
        objects_[0] = one.c_str();
        objects_[1] = nullptr;
        return objects_;
    }

    GDBusConnection* bus_ = nullptr;
    const gchar* objects_[2] = {nullptr, nullptr};
};

TEST_F(SecretServiceTest, RoundTripKeepsOnlyTheMarkerInFiles)
{
    std::string marker = ProtectInService("alice", kHash);
    // The helper only notes a fallback; this stops the test, since the checks below make sense
    // only for a secret the service holds.
    ASSERT_EQ(marker, "ss1:");
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash);
    EXPECT_FALSE(Exists(CredentialProtector::KeyFilePath())) << "the service holds it; no key file is needed";
    WriteAccountIni(home_, marker);
    EXPECT_TRUE(FilesHolding(home_, kHash).empty());

    // Each account has its own secret; a newer write replaces the older.
    EXPECT_EQ(CredentialProtector::Unprotect("bob", marker), "");
    ProtectInService("bob", kOtherHash);
    // Replaces alice's first secret after bob's was written. The marker text is the same for both
    // accounts, so only the account name chooses which secret comes back.
    ProtectInService("alice", Lower(kOtherHash));
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), Lower(kOtherHash));
    EXPECT_EQ(CredentialProtector::Unprotect("bob", marker), kOtherHash);
    // Legacy plain values and sealed ones are still read.
    EXPECT_EQ(CredentialProtector::Unprotect("alice", kHash), kHash);
}

TEST_F(SecretServiceTest, ForgetRemovesOnlyThatAccountsSecret)
{
    // Bob's secret stands by to show that removing alice's, even twice, leaves it alone.
    std::string marker = ProtectInService("alice", kHash);
    ProtectInService("bob", kOtherHash);
    CredentialProtector::Forget("alice");
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), "");
    EXPECT_EQ(CredentialProtector::Unprotect("bob", marker), kOtherHash);
    CredentialProtector::Forget("alice");  // nothing left to remove
    EXPECT_EQ(CredentialProtector::Unprotect("bob", marker), kOtherHash);
}

TEST_F(SecretServiceTest, LockedKeyringFallsBackWithoutPrompting)
{
    std::string marker = ProtectInService("alice", kHash);
    std::string collection = DefaultCollection();
    ASSERT_FALSE(collection.empty());
    // The secret service answers "/" when no collection has the alias, and then there would be
    // nothing to lock.
    ASSERT_NE(collection, "/");
    ASSERT_TRUE(SetLocked(collection, true));

    // Run apart from the test thread because a prompt with nobody to answer it would block. The
    // two calls may run in either order, as neither result depends on the other.
    auto work = std::async(std::launch::async, [] {
        return std::make_pair(CredentialProtector::Protect("alice", kOtherHash),
                              CredentialProtector::Unprotect("alice", "ss1:"));
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "a locked keyring hung";
    auto [sealed, fromService] = work.get();
    EXPECT_EQ(sealed.rfind("sb1:", 0), 0u) << "a locked keyring is not written to";
    // Opens while the keyring is still locked, so the value comes from the key file.
    EXPECT_EQ(CredentialProtector::Unprotect("alice", sealed), kOtherHash);
    EXPECT_EQ(fromService, "") << "a locked item is not read";

    // Later tests and the clean-up use the same keyring, so it is unlocked again here as well as
    // for the check below.
    ASSERT_TRUE(SetLocked(collection, false));
    // Getting the first hash and not the second also shows that the write during the lock did not
    // change the stored secret.
    EXPECT_EQ(CredentialProtector::Unprotect("alice", marker), kHash) << "unlocked again, the old secret is there";
}

}  // namespace
