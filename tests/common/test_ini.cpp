#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <list>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/common/thread/Mutex.h"
#include "tests/common/FileFixture.h"

namespace {

// Records the sections it is told about; refuses the ones listed in m_refuse.
class SectionRecorder : public XPIniFileDelegate {
public:
    bool LoadSection(const std::string& section) override
    {
        m_calls.push_back(section);
        return m_refuse != section;
    }

    std::vector<std::string> m_calls;
    std::string m_refuse = "\x01none";
};

using IniTest = TempFolderTest;

TEST_F(IniTest, SavesSectionsInFirstOrderAndKeysSorted)
{
    XPIniFile ini;
    ini.Update("b", "k", "1");
    ini.Update("a", "z", "2");
    ini.Update("a", "y", "3");
    ini.Update("empty", "gone", "x");
    ini.RemoveKey("empty", "gone");  // the section stays, header alone
    ASSERT_TRUE(ini.Save(At("t.ini")));
    EXPECT_EQ("[b]\nk=1\n[a]\ny=3\nz=2\n[empty]\n", ReadText(At("t.ini")));
    EXPECT_EQ(0644, ModeOf(At("t.ini")));

    ini.SetFileMode(0600);
    ini.Update("b", "k", "changed=with=equals");
    ASSERT_TRUE(ini.Save());  // the stored path
    EXPECT_EQ("[b]\nk=changed=with=equals\n[a]\ny=3\nz=2\n[empty]\n", ReadText(At("t.ini")));
    EXPECT_EQ(0600, ModeOf(At("t.ini")));
    EXPECT_EQ(1, EntryCount(m_root));  // no temporary file left beside it
}

// Each case loads a text, then saves the store again: the saved bytes show
// the sections, their order and keys; the calls show what the delegate saw.
TEST_F(IniTest, LoadRules)
{
    struct Case {
        const char* what;
        std::string text;
        std::string saved;
        std::vector<std::string> calls;
    } cases[] = {
        {"blanks round = are kept, keys before a header stay before it", "x=1\n[s]\na = b\n",
         "x=1\n[s]\na = b\n", {"s"}},
        {"CRLF line ends", "[s]\r\nk=v\r\n", "[s]\nk=v\n", {"s"}},
        {"a last line without LF is not read", "[s]\nk=v", "[s]\n", {"s"}},
        {"a repeated header adds to its section, listed and reported once", "[s]\nk=1\n[t]\n[s]\nj=2\nk=3\n",
         "[s]\nj=2\nk=3\n[t]\n", {"s", "t"}},
        {"empty key, line without =", "[a]\n=5\nnoequals\n", "[a]\n=5\n", {"a"}},
        {"[] is the section of the keys before any header, never reported", "x=0\n[b]\nj=1\n[]\nk=v\n",
         "k=v\nx=0\n[b]\nj=1\n", {"b"}},
        {"header untrimmed inside, lines trimmed, blank lines skipped", "[ a ]\n\t k=v=w  \n\n \t\n",
         "[ a ]\nk=v=w\n", {" a "}},
        {"later line for a key replaces the earlier", "[s]\nk=1\nk=2\n", "[s]\nk=2\n", {"s"}},
    };
    for (const Case& c : cases) {
        WriteText(At("in.ini"), c.text);
        XPIniFile ini;
        SectionRecorder recorder;
        ini.SetDelegate(&recorder);
        ini.Update("stale", "k", "v");  // a load replaces what the store held
        EXPECT_TRUE(ini.Load(At("in.ini"))) << c.what;
        EXPECT_EQ(c.calls, recorder.m_calls) << c.what;
        ASSERT_TRUE(ini.Save(At("out.ini"))) << c.what;
        EXPECT_EQ(c.saved, ReadText(At("out.ini"))) << c.what;
    }

    // The keys read before the first header are kept in memory.
    WriteText(At("in.ini"), "x=1\n[s]\na = b\n");
    XPIniFile ini;
    ASSERT_TRUE(ini.Load(At("in.ini")));
    std::string value;
    EXPECT_TRUE(ini.GetValue("", "x", value));
    EXPECT_EQ("1", value);
    EXPECT_TRUE(ini.GetValue("s", "a ", value));
    EXPECT_EQ(" b", value);
}

TEST_F(IniTest, EmptyOrMissingFileKeepsTheStore)
{
    XPIniFile ini;
    ini.Update("s", "k", "v");
    WriteText(At("empty.ini"), "");
    EXPECT_TRUE(ini.Load(At("empty.ini")));
    EXPECT_FALSE(ini.Load(At("missing.ini")));
    std::string value;
    EXPECT_TRUE(ini.GetValue("s", "k", value));
    EXPECT_EQ("v", value);
}

// A delegate that refuses a section stops the reports; the sections it was
// not told about stay in the store, so the next save keeps them.
TEST_F(IniTest, RefusingDelegateStopsTheReportsButKeepsTheFile)
{
    WriteText(At("in.ini"), "[a]\nk=1\n[b]\nj=2\n");
    XPIniFile ini;
    SectionRecorder recorder;
    recorder.m_refuse = "a";
    ini.SetDelegate(&recorder);
    EXPECT_FALSE(ini.Load(At("in.ini")));
    EXPECT_EQ(std::vector<std::string>{"a"}, recorder.m_calls);
    std::list<std::string> sections;
    ini.GetSections(sections);
    EXPECT_EQ((std::list<std::string>{"a", "b"}), sections);
    std::string value;
    EXPECT_TRUE(ini.GetValue("b", "j", value));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ("[a]\nk=1\n[b]\nj=2\n", ReadText(At("in.ini")));
}

// The record store removes the section it is told about from inside the
// callback; the load must carry on.
class RemovingDelegate : public XPIniFileDelegate {
public:
    explicit RemovingDelegate(XPIniFile& ini) : m_ini(ini) {}
    bool LoadSection(const std::string& section) override
    {
        if (section == "drop") m_ini.RemoveSection(section);
        return true;
    }
    XPIniFile& m_ini;
};

TEST_F(IniTest, DelegateMayChangeTheStoreWhileLoading)
{
    WriteText(At("in.ini"), "[keep]\nk=1\n[drop]\nj=2\n[last]\nl=3\n");
    XPIniFile ini;
    RemovingDelegate remover(ini);
    ini.SetDelegate(&remover);
    ASSERT_TRUE(ini.Load(At("in.ini")));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ("[keep]\nk=1\n[last]\nl=3\n", ReadText(At("in.ini")));
}

TEST_F(IniTest, FailedSaveKeepsTheOldFile)
{
    XPIniFile noPath;
    noPath.Update("s", "k", "v");
    EXPECT_FALSE(noPath.Save());
    EXPECT_EQ(0, EntryCount(m_root));

    // A folder at the target, and a parent that is a regular file.
    ASSERT_TRUE(Utils::CreateDir(At("folder/inside")));
    EXPECT_FALSE(noPath.Save(At("folder")));
    EXPECT_TRUE(Utils::IsDir(At("folder/inside")));
    WriteText(At("plain"), "p");
    EXPECT_FALSE(noPath.Save(At("plain/t.ini")));

    // An existing file whose temporary neighbour cannot be made.
    std::string longName = At(std::string(250, 'n'));
    WriteText(longName, "[old]\nk=1\n");
    EXPECT_FALSE(noPath.Save(longName));
    EXPECT_EQ("[old]\nk=1\n", ReadText(longName));
}

// Only a regular file of a bounded size is read, never through a link and
// never waiting for a writer: anything else in the file's place reads as
// unreadable, with its reason, and the store keeps what it holds.
TEST_F(IniTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    const std::string good = "[s]\nk=from-file\n";
    WriteText(At("good.ini"), good);
    ASSERT_EQ(0, mkfifo(At("fifo.ini").c_str(), 0600));
    ASSERT_EQ(0, symlink(At("good.ini").c_str(), At("link.ini").c_str()));
    ASSERT_EQ(0, mkdir(At("folder.ini").c_str(), 0700));
    const int big = open(At("big.ini").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(0, ftruncate(big, XPIniFile::kMaxFileSize + 1));
    close(big);
    WriteText(At("bound.ini"), std::string(XPIniFile::kMaxFileSize - good.size(), '\n') + good);

    struct Case {
        const char* name;
        int error;
    } cases[] = {
        {"fifo.ini", ErrorCode::kNotRegularFile},
        {"link.ini", ErrorCode::kNotRegularFile},
        {"folder.ini", ErrorCode::kNotRegularFile},
        {"big.ini", EFBIG},
        {"missing.ini", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded on a thread of its own: a read that waits for a FIFO's
        // writer fails the test instead of hanging it (the store is then
        // left to the waiting thread).
        XPIniFile* ini = new XPIniFile;
        ini->Update("s", "k", "kept");
        std::promise<bool> loaded;
        std::future<bool> load = loaded.get_future();
        const std::string path = At(c.name);
        std::thread([ini, path, done = std::move(loaded)]() mutable { done.set_value(ini->Load(path)); }).detach();
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits";
            continue;
        }
        EXPECT_FALSE(load.get());
        EXPECT_EQ(c.error, ini->GetLastError());
        std::string value;
        EXPECT_TRUE(ini->GetValue("s", "k", value));
        EXPECT_EQ("kept", value);
        delete ini;
    }

    // A file exactly at the bound is read; a good one clears the error.
    XPIniFile ini;
    EXPECT_FALSE(ini.Load(At("fifo.ini")));
    EXPECT_TRUE(ini.Load(At("bound.ini")));
    EXPECT_EQ(0, ini.GetLastError());
    std::string value;
    EXPECT_TRUE(ini.GetValue("s", "k", value));
    EXPECT_EQ("from-file", value);
}

// A save replaces what is not a file of the store's (a FIFO, a link: the
// link itself, never its target), but never a regular file that could not
// be read: it may hold what the store does not. Each failure says why.
TEST_F(IniTest, ASaveNeverReplacesAFileItCouldNotRead)
{
    const std::string outside = "[other]\nx=1\n";
    WriteText(At("outside.ini"), outside);
    ASSERT_EQ(0, mkfifo(At("fifo.ini").c_str(), 0600));
    ASSERT_EQ(0, symlink(At("outside.ini").c_str(), At("link.ini").c_str()));
    for (const char* name : {"fifo.ini", "link.ini"}) {
        SCOPED_TRACE(name);
        XPIniFile ini;
        EXPECT_FALSE(ini.Load(At(name)));
        ini.Update("s", "k", "v");
        ASSERT_TRUE(ini.Save());
        EXPECT_EQ(0, ini.GetLastError());
        EXPECT_EQ("[s]\nk=v\n", ReadText(At(name)));
        EXPECT_EQ(outside, ReadText(At("outside.ini")));
    }

    // A file over the bound: kept as it is, save after save.
    const int big = open(At("big.ini").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(0, ftruncate(big, XPIniFile::kMaxFileSize + 1));
    close(big);
    XPIniFile ini;
    EXPECT_FALSE(ini.Load(At("big.ini")));
    ini.Update("s", "k", "v");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(ini.Save());
        EXPECT_EQ(EFBIG, ini.GetLastError());
    }
    struct stat info;
    ASSERT_EQ(0, stat(At("big.ini").c_str(), &info));
    EXPECT_EQ(XPIniFile::kMaxFileSize + 1, info.st_size);
    // Another file is written as usual.
    ASSERT_TRUE(ini.Save(At("other.ini")));
    EXPECT_EQ("[s]\nk=v\n", ReadText(At("other.ini")));

    // A write that fails says why; the old file stays.
    ASSERT_TRUE(Utils::CreateDir(At("folder/inside")));
    EXPECT_FALSE(ini.Save(At("folder")));
    EXPECT_EQ(EISDIR, ini.GetLastError());
}

// A store reads only the user's own file with one name: a file that also
// has another name, or that another user owns (and may rewrite at will),
// is not read; the next save replaces it by rename, and what the other
// name (or the other user) holds stays as it was.
TEST_F(IniTest, OnlyTheUsersOwnFileWithOneNameIsRead)
{
    const std::string theirs = "[planted]\nk=theirs\n";
    struct Case {
        const char* name;
        bool needsRoot;  // another user's file: only root can make one
    } cases[] = {{"linked.ini", false}, {"foreign.ini", true}, {"foreign-closed.ini", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        const std::string path = At(c.name);
        WriteText(path, theirs);
        const std::string other = path + ".other";
        if (!c.needsRoot) {
            ASSERT_EQ(0, link(path.c_str(), other.c_str()));
        }
        if (c.needsRoot) {
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
            // One the user could not even open is not the user's to keep.
            if (std::string(c.name) == "foreign-closed.ini") {
                ASSERT_EQ(0, chmod(path.c_str(), 0600));
            }
        }
        struct stat before;
        ASSERT_EQ(0, stat(path.c_str(), &before));
        XPIniFile ini;
        ini.Update("s", "k", "mine");
        EXPECT_FALSE(ini.Load(path));
        EXPECT_EQ(ErrorCode::kNotOwnFile, ini.GetLastError());
        std::string value;
        EXPECT_FALSE(ini.GetValue("planted", "k", value)) << "read";
        ASSERT_TRUE(ini.Save());
        struct stat after;
        ASSERT_EQ(0, stat(path.c_str(), &after));
        EXPECT_NE(before.st_ino, after.st_ino) << "written through";
        EXPECT_EQ(geteuid(), after.st_uid);
        EXPECT_EQ(1u, after.st_nlink);
        EXPECT_EQ("[s]\nk=mine\n", ReadText(path));
        if (!c.needsRoot) {
            EXPECT_EQ(theirs, ReadText(other));
        }
        // Now the user's own: read.
        XPIniFile again;
        EXPECT_TRUE(again.Load(path));
        EXPECT_TRUE(again.GetValue("s", "k", value));
    }
}

// What a save that never ended left beside the file (its temporary files:
// the name, ".tmp.", six letters or digits) goes; every other neighbour, a
// folder of that form, what a link of that form points at, and the
// temporary file of a save still under way (locked) stay.
TEST_F(IniTest, LeftoverTemporariesOfASaveAreRemoved)
{
    const std::string path = At("1_0_upload.ini");
    WriteText(path, "[a]\nk=v\n");
    WriteText(At("outside.txt"), "kept");
    const std::vector<std::string> leftovers = {"1_0_upload.ini.tmp.Ab12Cd", "1_0_upload.ini.tmp.zzzzzz",
                                                "1_0_upload.ini.tmp.LNK000"};
    const std::vector<std::string> kept = {"1_0_upload.ini.tmp.ab",    "1_0_upload.ini.tmp.Ab12Cd7",
                                           "1_0_upload.ini.tmp.Ab-2Cd", "1_0_upload.ini.tmpAb12Cd",
                                           "2_0_upload.ini.tmp.Ab12Cd", "1_0_upload.ini.bak",
                                           "outside.txt"};
    for (const std::string& name : leftovers)
        if (name.find("LNK") == std::string::npos) WriteText(At(name), "");
    ASSERT_EQ(0, symlink(At("outside.txt").c_str(), At("1_0_upload.ini.tmp.LNK000").c_str()));
    ASSERT_EQ(0, mkfifo(At("1_0_upload.ini.tmp.FIFO00").c_str(), 0600));
    ASSERT_EQ(0, mkdir(At("1_0_upload.ini.tmp.DIR000").c_str(), 0700));
    for (const std::string& name : kept)
        if (name != "outside.txt") WriteText(At(name), "x");
    // A save under way in another process: its temporary file is locked.
    const std::string writing = At("1_0_upload.ini.tmp.Wr1t3s");
    WriteText(writing, "[a]\n");
    const int held = open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));

    XPIniFile ini;
    ini.SetIniPath(path);
    ini.RemoveLeftoverTemporaries();
    struct stat info;
    for (const std::string& name : leftovers) EXPECT_NE(0, lstat(At(name).c_str(), &info)) << name;
    EXPECT_NE(0, lstat(At("1_0_upload.ini.tmp.FIFO00").c_str(), &info));
    EXPECT_EQ(0, lstat(At("1_0_upload.ini.tmp.DIR000").c_str(), &info));
    for (const std::string& name : kept) EXPECT_EQ(0, lstat(At(name).c_str(), &info)) << name;
    EXPECT_EQ(0, lstat(writing.c_str(), &info)) << "a save still writes it";
    close(held);
    EXPECT_EQ("kept", ReadText(At("outside.txt")));
    ASSERT_TRUE(ini.Load());
    std::string value;
    EXPECT_TRUE(ini.GetValue("a", "k", value));
}

TEST_F(IniTest, WhatCannotReadBackIsRefused)
{
    XPIniFile ini;
    // A path holding a line feed would otherwise become a second section.
    EXPECT_FALSE(ini.Update("/home/u/evil\n[/home/u/secret", "path", "x"));
    EXPECT_FALSE(ini.Update("s", "k\n", "v"));
    EXPECT_FALSE(ini.Update("s", "k", "a\nb"));
    EXPECT_FALSE(ini.Update("s", "k", "a\rb"));
    EXPECT_FALSE(ini.Update("s\r", "k", "v"));
    std::list<std::string> sections;
    ini.GetSections(sections);
    EXPECT_TRUE(sections.empty());

    EXPECT_TRUE(ini.Update("s", "k", "v"));
    EXPECT_FALSE(ini.Update("s", "k", "new\nvalue"));
    std::string value;
    EXPECT_TRUE(ini.GetValue("s", "k", value));
    EXPECT_EQ("v", value);

    // Lines are trimmed and split at their first "=": a trailing blank, a
    // leading blank of a key, an "=" in a key, or a key that makes the line
    // look like a header would come back as something else (or change
    // another key).
    struct Refused {
        const char* what;
        std::string key;
        std::string value;
    };
    const Refused refused[] = {
        {"value with a trailing blank", "account", "bob "},
        {"value with a trailing tab", "path", "/a/b\t"},
        {"value of blanks only", "k", "   "},
        {"key with a leading blank", " k", "v"},
        {"key with a leading tab", "\tk", "v"},
        {"key holding =", "a=b", "v"},
        {"key that makes a header", "[x", "y]"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(XPIniFile::CanStore("s", r.key, r.value)) << r.what;
        EXPECT_FALSE(ini.Update("s", r.key, r.value)) << r.what;
    }
    ini.GetSections(sections);
    EXPECT_EQ(std::list<std::string>{"s"}, sections);
}

// Every update the store takes reads back exactly after a save and a load,
// and changes no other key. Rows include what fuzzing once broke.
TEST_F(IniTest, AcceptedUpdatesReadBackExactly)
{
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    const std::vector<Entry> entries = {
        {"s", "plain", "v"},
        {"s", "leading", "  bob"},
        {"s", "inner", "a  b\tc"},
        {"s", "equals", "x=y=z"},
        {"s", "", "empty key"},
        {"s", "emptyvalue", ""},
        {"s", "bracket]", "[v]"},
        {"s", "a", "y]"},
        {"s", "nul", std::string("a\0b", 3)},
        {"s", "utf8", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"", "before", "the first header"},
        {"", "other", "also before"},
        {" spaced ", "k", "v"},
        {"/home/u/a b/c.txt", "path", "/home/u/a b/c.txt"},
        {"[x]", "k", "v"},
        {"s]x", "k", "v"},
        {"t", "a", "1"},
    };
    XPIniFile ini;
    for (const Entry& e : entries) ASSERT_TRUE(ini.Update(e.section, e.key, e.value)) << e.section << "/" << e.key;
    ASSERT_TRUE(ini.Save(At("round.ini")));
    XPIniFile back;
    ASSERT_TRUE(back.Load(At("round.ini")));
    for (const Entry& e : entries) {
        std::string value;
        EXPECT_TRUE(back.GetValue(e.section, e.key, value)) << e.section << "/" << e.key;
        EXPECT_EQ(e.value, value) << e.section << "/" << e.key;
    }
    // Nothing more than what was written, section by section.
    ASSERT_TRUE(back.Save(At("again.ini")));
    EXPECT_EQ(ReadText(At("round.ini")), ReadText(At("again.ini")));
}

TEST_F(IniTest, SectionListOperations)
{
    WriteText(At("in.ini"), "[s]\nk=1\n[t]\n[s]\nj=2\n");
    XPIniFile ini(At("in.ini"));
    ASSERT_TRUE(ini.Load());
    std::list<std::string> sections;
    ini.GetSections(sections);
    EXPECT_EQ((std::list<std::string>{"s", "t"}), sections);  // a repeated header is one section
    ini.RemoveSection("s");
    ini.GetSections(sections);
    EXPECT_EQ((std::list<std::string>{"t"}), sections);
    ini.Update("s", "n", "1");  // appended again, at the end
    ini.GetSections(sections);
    EXPECT_EQ((std::list<std::string>{"t", "s"}), sections);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ("[t]\n[s]\nn=1\n", ReadText(At("in.ini")));

    std::string value = "untouched";
    EXPECT_FALSE(ini.GetValue("s", "missing", value));
    EXPECT_FALSE(ini.GetValue("nope", "n", value));
    EXPECT_EQ("untouched", value);

    ini.Clear();  // the path stays
    ini.GetSections(sections);
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(At("in.ini"), ini.GetIniPath());
    ini.Update("x", "k", "v");
    ini.SetIniPath(At("other.ini"));  // a new path empties the store
    ini.GetSections(sections);
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(At("other.ini"), ini.GetIniPath());
}

struct SaverArgs {
    XPIniFile* ini;
    std::string path;
    int failures = 0;
    bool done = false;
    Mutex mutex;
};

unsigned long SaveRepeatedly(void* raw)
{
    auto* args = static_cast<SaverArgs*>(raw);
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        if (!args->ini->Save(args->path)) ++failures;
    }
    MutexLocker lock(args->mutex);
    args->failures = failures;
    args->done = true;
    return 0;
}

// Writers and a saving thread at once: every save is a whole, parsable file.
TEST_F(IniTest, SavesWhileOthersUpdate)
{
    XPIniFile ini;
    SaverArgs args;
    args.ini = &ini;
    args.path = At("busy.ini");
    ASSERT_EQ(0, Utils::CreateThreadEx(SaveRepeatedly, &args));
    for (int i = 0; i < 2000; ++i) ini.Update("s" + Utils::StringI2S(i % 50), "k", Utils::StringI2S(i));
    ASSERT_TRUE(EventuallyTrue([&] {
        MutexLocker lock(args.mutex);
        return args.done;
    }));
    EXPECT_EQ(0, args.failures);
    ASSERT_TRUE(ini.Save());
    XPIniFile back;
    ASSERT_TRUE(back.Load(At("busy.ini")));
    std::list<std::string> sections;
    back.GetSections(sections);
    EXPECT_EQ(50u, sections.size());
    std::string value;
    EXPECT_TRUE(back.GetValue("s49", "k", value));
    EXPECT_EQ("1999", value);
}

}  // namespace
