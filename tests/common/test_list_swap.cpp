// A folder swapped for a link while it is being listed: the listing goes on
// in the folder it opened, and nothing outside the picked folder is named,
// sized or opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "tests/common/FileFixture.h"
#include "tests/common/OpenWatch.h"

namespace {

// Swaps `folder` for a link to `outside` when it hears of the first file,
// and keeps what the listing said.
class SwappingLister : public IListDirProgressDelegate {
public:
    int ListDirProgressCallback(const std::wstring& path, const FileIdentity& found, void*) override
    {
        if (!m_swapped) {
            m_swapped = true;
            EXPECT_EQ(0, rename(m_folder.c_str(), m_movedTo.c_str()));
            EXPECT_EQ(0, symlink(m_outside.c_str(), m_folder.c_str()));
        }
        m_sizes[Utils::StringW2S(path)] = found.size;
        return 0;
    }
    void ListDirSkipCallback(const std::string& path, ListDirSkip, int, void*) override { m_left.push_back(path); }

    std::string m_folder, m_movedTo, m_outside;
    bool m_swapped = false;
    std::map<std::string, long long> m_sizes;
    std::vector<std::string> m_left;
};

class ListSwapTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(At("F/sub/deeper"));
        std::filesystem::create_directories(At("outside/deeper/more"));
        // Inside and outside hold the same names, with other sizes, and
        // outside more of them.
        WriteText(At("F/sub/x.txt"), std::string(10, 'x'));
        WriteText(At("F/sub/deeper/y.txt"), std::string(20, 'y'));
        WriteText(At("outside/x.txt"), std::string(7001, 'o'));
        WriteText(At("outside/deeper/y.txt"), std::string(7002, 'o'));
        WriteText(At("outside/deeper/z.txt"), std::string(7003, 'o'));
        WriteText(At("outside/deeper/more/w.txt"), std::string(7004, 'o'));
        watch.Watch({At("outside"), At("outside/deeper"), At("outside/deeper/more")});
    }
    bool OutsideTouched() { return watch.Touched(); }
    kivtest::OpenWatch watch;
};

// Whichever of its entries the subfolder gives first, the swap comes while
// it is listed: a file after it is sized, or the folder below it listed,
// from the folder that was opened, not through the link.
TEST_F(ListSwapTest, ASubfolderSwappedForALinkWhileListedLeadsNowhereOutside)
{
    SwappingLister lister;
    lister.m_folder = At("F/sub");
    lister.m_movedTo = At("moved");
    lister.m_outside = At("outside");
    std::vector<std::string> files;
    ASSERT_TRUE(Utils::ListDir(At("F"), files, &lister, nullptr));
    ASSERT_TRUE(lister.m_swapped);

    const std::map<std::string, long long> real = {{At("F/sub/x.txt"), 10}, {At("F/sub/deeper/y.txt"), 20}};
    EXPECT_EQ(real, lister.m_sizes);
    EXPECT_EQ(real.size(), files.size());
    for (const std::string& path : files) EXPECT_EQ(1u, real.count(path)) << path;
    EXPECT_TRUE(lister.m_left.empty());
    EXPECT_FALSE(OutsideTouched());
}

}  // namespace
