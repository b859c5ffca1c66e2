// A folder's failed files as its journal holds them, names that hold "|"
// themselves, and what the "errorlist" text of a hand-made or older record
// may hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "pro/transfer/upload/FolderJournal.h"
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

// The failed files of one run, written to the folder's journal and read by
// a later run: each reads back as the same path, also names with "|",
// "||", a leading or trailing "|", or that spell the folder's own path.
TEST(FolderErrorList, EveryFailedPathReadsBackAsWritten)
{
    const std::map<std::string, std::vector<std::string>> cases = {
        {"/u/F", {"a|b", "a||b", "c|", "|d", "||", "sub|/e|", "x|/u/G/y", "x|/u/F", "plain", "d|/u/F/y",
                  "d|/u/F/y|/u/F/z", "p%7C", "sp ace ", "t\tab", "l\nf\r"}},
        {"/u/F|G", {"a", "b|c", "G/h"}},
        {"/x|", {"d|/y", "d|/x", "d||"}},
    };
    for (const auto& folderCases : cases) {
        const std::string& root = folderCases.first;
        SCOPED_TRACE(root);
        TaskPtr<FolderTaskObj> first = NewFolder(root);
        std::set<std::string> expected;
        for (const std::string& name : folderCases.second) {
            first->AddErrorList(root + "/" + name, "failed");
            expected.insert(root + "/" + name);
        }
        const std::string text = FolderJournal::Header(root) + FolderJournal::Lines(first->TakeRecordChanges());
        FolderJournal::Contents back;
        ASSERT_TRUE(FolderJournal::Parse(text, root, back));
        EXPECT_EQ(expected, back.failed) << text;

        TaskPtr<FolderTaskObj> later = NewFolder(root);
        FolderResume::State record;
        record.failed = back.failed;
        later->RestoreRecord(record);
        EXPECT_EQ(expected, Keys(later->GetErrorList()));
        // Queued again and failed again: nothing new to write.
        later->LoadErrorList();
        for (const std::string& path : expected) later->AddErrorList(path, "failed");
        EXPECT_TRUE(later->TakeRecordChanges().empty());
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
        folder->RestoreRecord(kivtest::ErrorListRecord(c.text, "/u/F"));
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
