#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pro/common/Utils.h"

namespace {

// Numbers that feed keys and names: not the C generator's sequence, which a
// seed (or no seed at all) repeats run after run.
TEST(RandomNumbers, DoNotFollowTheCGenerator)
{
    auto draw = [] {
        std::vector<int> out;
        for (int i = 0; i < 16; ++i) out.push_back(Utils::GetRandomNum(0, 1 << 30));
        return out;
    };
    srand(7);
    std::vector<int> first = draw();
    srand(7);
    std::vector<int> second = draw();
    EXPECT_NE(first, second);
    // Every value of a small range comes, and only those.
    std::vector<int> seen(3, 0);
    for (int i = 0; i < 300; ++i) {
        int r = Utils::GetRandomNum(7, 4);
        ASSERT_GE(r, 4);
        ASSERT_LE(r, 6);
        ++seen[r - 4];
    }
    for (int n : seen) EXPECT_GT(n, 0);
}

}  // namespace
