// Names of downloads: which names from a reply can stand as a file name,
// and how a name is fitted to a folder's limit.
#include <gtest/gtest.h>

#include <string>

#include "pro/transfer/download/DownloadHandler.h"

namespace {

using transfer::DownloadHandler;

TEST(DownloadNames, NamesStartingWithADotAreNotUsable)
{
    struct Row {
        const char* name;
        bool usable;
    };
    // Dots matter at the start and not at the end, so "a." passes while "..." is refused. An empty
    // name, a slash and a line break are refused as well.
    const Row rows[] = {
        {"report.bin", true},  {"a", true},          {"报告.txt", true}, {".bash_login", false},
        {".hidden.txt", false}, {".", false},        {"..", false},      {"...", false},
        {"", false},           {"a/b", false},       {"a\nb", false},    {"a.", true},
    };
    for (const Row& row : rows) EXPECT_EQ(DownloadHandler::IsUsableFileName(row.name), row.usable) << row.name;
    // The pick code stands in for a hidden name.
    EXPECT_EQ(DownloadHandler::NameFromReply("/d/pk1", "pk1", ".profile"), "/d/pk1");
}

TEST(DownloadNames, LongNamesAreCutAtACharacterKeepingTheirExtension)
{
    std::string chinese;
    for (int i = 0; i < 10; ++i) chinese += "报";  // 30 bytes
    struct Row {
        const char* what;
        std::string name;
        long long number;
        size_t limit;
        std::string fitted;
    };
    // Limits count bytes, and a number of 0 adds nothing. For reporting.bin at 10, .bin takes 4
    // bytes and leaves 6 for "report"; with (12) taking 4 more, 2 are left for "re". One 报 is 3
    // bytes, so the 8 or 7 bytes beside .txt both hold two of them, and a limit of 2 holds none,
    // which gives an empty name.
    const Row rows[] = {
        {"fits", "report.bin", 0, 10, "report.bin"},
        {"fits numbered", "report.bin", 3, 13, "report(3).bin"},
        {"cut before the extension", "reporting.bin", 0, 10, "report.bin"},
        {"cut, then numbered", "reporting.bin", 12, 10, "re(12).bin"},
        {"cut at a character", chinese + ".txt", 0, 12, "报报.txt"},
        {"cut at a character, one byte short", chinese + ".txt", 0, 11, "报报.txt"},
        {"no extension", "abcdefghij", 0, 4, "abcd"},
        {"a leading dot is no extension", ".abcdefgh", 0, 4, ".abc"},
        {"an extension longer than half the room is cut too", "a.verylongextension", 0, 8, "a.verylo"},
        {"nothing fits", chinese, 0, 2, ""},
        {"the number alone does not fit", "abc.d", 123, 6, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string fitted = DownloadHandler::FitName(row.name, row.number, row.limit);
        EXPECT_EQ(fitted, row.fitted);
        // size() counts bytes, not characters, the same unit as the limit, so a row whose expected
        // name were too long would fail here.
        EXPECT_LE(fitted.size(), row.limit);
    }
}

}  // namespace
