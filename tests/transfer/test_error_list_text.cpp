// The "errorlist" text of a folder's record: paths joined by "|", names that
// hold "|" themselves, and what a hand-made or older record may hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

std::set<std::string> Keys(const std::map<std::string, std::string>& entries)
{
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e.first);
    return out;
}

// The failed files of one run, written and read by a later run: each reads
// back as the same path, also names with "|", "||", a leading or trailing
// "|"; one whose "|" would read as a separator stands as the nearest folder
// above it that reads back. The text a later run writes is the same.
TEST(FolderErrorList, EveryFailedPathReadsBackAsWritten)
{
    struct Case {
        std::string root;
        std::string name;     // below root
        std::string readsAs;  // below root; empty: as name
    } cases[] = {
        {"/u/F", "a|b", ""},
        {"/u/F", "a||b", ""},
        {"/u/F", "c|", ""},
        {"/u/F", "|d", ""},
        {"/u/F", "||", ""},
        {"/u/F", "sub|/e|", ""},
        {"/u/F", "x|/u/G/y", ""},
        {"/u/F", "x|/u/F", ""},
        {"/u/F", "plain", ""},
        // Names that spell the folder's own path after a "|".
        {"/u/F", "d|/u/F/y", "d|/u/F"},
        {"/u/F", "d|/u/F/y|/u/F/z", "d|/u/F"},
        // The folder's own name holds "|".
        {"/u/F|G", "a", ""},
        {"/u/F|G", "b|c", ""},
        {"/u/F|G", "G/h", ""},
        {"/x|", "d|/y", ""},
        {"/x|", "d|/x", "d|"},
        {"/x|", "d||", ""},
    };
    std::map<std::string, std::map<std::string, std::string>> byRoot;  // root -> path -> reads as
    for (const Case& c : cases)
        byRoot[c.root][c.root + "/" + c.name] = c.root + "/" + (c.readsAs.empty() ? c.name : c.readsAs);
    for (const auto& folderCases : byRoot) {
        const std::string& root = folderCases.first;
        SCOPED_TRACE(root);
        TaskPtr<FolderTaskObj> first = NewFolder(root);
        std::set<std::string> expected;
        for (const auto& c : folderCases.second) {
            first->AddErrorList(c.first, "failed");
            expected.insert(c.second);
        }
        const std::string text = first->GetRecordErrorList();

        TaskPtr<FolderTaskObj> later = NewFolder(root);
        later->SetErrorListFromString(text);
        EXPECT_EQ(expected, Keys(later->GetErrorList())) << text;
        // Queued again and failed again: the record stays the same text.
        later->LoadErrorList();
        EXPECT_EQ(text, later->GetRecordErrorList());
        for (const std::string& path : expected) later->AddErrorList(path, "failed");
        EXPECT_EQ(text, later->GetRecordErrorList());
    }
}

// Texts written by hand or by an older version: every entry read is a path
// below the folder; a piece that does not start with the folder's path and
// "/" belongs to the entry before it; what is left names nothing below the
// folder and is dropped.
TEST(FolderErrorList, EveryEntryReadIsAPathBelowTheFolder)
{
    struct Case {
        std::string text;
        std::set<std::string> entries;
    } cases[] = {
        {"/u/F/a|b|/u/F/c", {"/u/F/a|b", "/u/F/c"}},
        {"/u/F/a|b|b", {"/u/F/a|b|b"}},
        {"/u/F/a||/u/F/b|", {"/u/F/a|", "/u/F/b|"}},
        {"b|/u/F/a", {"/u/F/a"}},
        {"/etc/passwd", {}},
        {"/etc/passwd|/u/F/a", {"/u/F/a"}},
        {"/u/F/a|/etc/passwd", {"/u/F/a|/etc/passwd"}},
        {"/u/F/../G/x|/u/F/./a|/u/F//b|/u/F/c/|/u/F/d/..|/u/F/e", {"/u/F/e"}},
        {"/u/F|/u/F/", {}},
        {"/u/FG/a|/u/F", {}},
        {"|||", {}},
    };
    for (const Case& c : cases) {
        TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
        folder->SetErrorListFromString(c.text);
        EXPECT_EQ(c.entries, Keys(folder->GetErrorList())) << c.text;
    }
}

// Restored from the task file, a folder reads its entries as paths below it.
TEST(FolderErrorList, AFolderRestoredFromItsRecordReadsItsEntries)
{
    UploadResumeObj record;
    record.m_bIsFolder = true;
    record.m_strSection = "/u/F";
    record.m_strErrorList = "/u/F/a|b|/u/F/c";
    TaskPtr<UploadTaskObj> task = TaskFromRecord(record);
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(task);
    ASSERT_TRUE(folder);
    EXPECT_EQ((std::set<std::string>{"/u/F/a|b", "/u/F/c"}), Keys(folder->GetErrorList()));
}

}  // namespace
