#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"

namespace {

std::string Hex(const SHA1Context& context)
{
    char text[41];
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08X", context.Message_Digest[i]);
    return std::string(text, 40);
}

// SHA-1 text through the core functions, with the input cut at the given
// points into several SHA1Input calls.
std::string Digest(const std::string& data, const std::vector<size_t>& cuts = {})
{
    SHA1Context context;
    SHA1Reset(&context);
    size_t from = 0;
    for (size_t cut : cuts) {
        SHA1Input(&context, reinterpret_cast<const unsigned char*>(data.data()) + from,
                  static_cast<unsigned int>(cut - from));
        from = cut;
    }
    SHA1Input(&context, reinterpret_cast<const unsigned char*>(data.data()) + from,
              static_cast<unsigned int>(data.size() - from));
    if (!SHA1Result(&context)) return "corrupted";
    return Hex(context);
}

std::string Pattern(size_t n)
{
    std::string m(n, '\0');
    for (size_t i = 0; i < n; ++i) m[i] = char((i * 31 + n) & 0xFF);
    return m;
}

std::string RandomBytes(std::mt19937& rng, size_t n)
{
    std::string m(n, '\0');
    for (auto& c : m) c = char(rng() & 0xFF);
    return m;
}

// Every digest test runs on the portable engine and, when the CPU has them,
// on the SHA instructions.
class Sha1Engines : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!GetParam() && !SHA1HardwareAvailable()) GTEST_SKIP() << "CPU has no SHA instructions";
        SHA1ForcePortable(GetParam());
    }
    void TearDown() override { SHA1ForcePortable(false); }
};

TEST_P(Sha1Engines, KnownAnswers)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {std::string(1, '\0'), "5BA93C9DB0CFF93F52B521D7420E43F6EDA2784F"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(Utils::GetHash(c.message, out));
        EXPECT_EQ(out, c.digest);
        std::string copy = c.message;
        std::string out2;
        ASSERT_TRUE(Utils::GetHash(reinterpret_cast<unsigned char*>(&copy[0]),
                                   static_cast<unsigned int>(copy.size()), out2));
        EXPECT_EQ(out2, c.digest);
    }
    EXPECT_EQ(Digest(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// Lengths 0 to 200 cover both padding branches (55/56, 63/64, 119/120); the
// digests of all of them are folded into one known value.
TEST_P(Sha1Engines, PaddingBoundaries)
{
    std::string all;
    for (size_t n = 0; n <= 200; ++n) all += Digest(Pattern(n));
    EXPECT_EQ(Digest(all), "E88E9FDF8E2A331DAB15A795288774597580DA48");
}

TEST_P(Sha1Engines, SplitInputMatchesWhole)
{
    std::mt19937 rng(7);
    for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 8192u, 100000u}) {
        std::string data = RandomBytes(rng, n);
        std::string whole = Digest(data);
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> cuts;
            for (int k = 0; k < 4; ++k) cuts.push_back(rng() % (n + 1));
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(Digest(data, cuts), whole) << "length " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1Engines, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Portable" : "Hardware";
                         });

TEST(Sha1, EnginesAgreeOnRandomData)
{
    if (!SHA1HardwareAvailable()) GTEST_SKIP() << "CPU has no SHA instructions";
    std::mt19937 rng(11);
    for (size_t blocks : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        std::string data = RandomBytes(rng, blocks * 64);
        uint32_t a[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        uint32_t b[5];
        std::memcpy(b, a, sizeof a);
        SHA1CompressPortable(a, reinterpret_cast<const unsigned char*>(data.data()), blocks);
        SHA1CompressHardware(b, reinterpret_cast<const unsigned char*>(data.data()), blocks);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << blocks << " blocks";
    }
    for (int round = 0; round < 300; ++round) {
        size_t n = rng() % 5000;
        std::string data = RandomBytes(rng, n);
        SHA1ForcePortable(true);
        std::string portable = Digest(data);
        SHA1ForcePortable(false);
        EXPECT_EQ(Digest(data), portable) << "length " << n;
    }
}

TEST(Sha1, FailuresLeaveOutputAlone)
{
    std::string out = "old";
    EXPECT_FALSE(Utils::GetHash(std::string(), out));
    unsigned char byte = 'x';
    EXPECT_FALSE(Utils::GetHash(&byte, 0, out));
    EXPECT_FALSE(Utils::GetHash(nullptr, 5, out));
    EXPECT_EQ(out, "old");
}

TEST(Sha1, CorruptedContexts)
{
    const unsigned char bytes[] = "abcdef";

    // Input after the digest was computed.
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes, 3);
    ASSERT_EQ(SHA1Result(&context), 1);
    EXPECT_EQ(SHA1Result(&context), 1);  // no second padding
    EXPECT_EQ(Hex(context), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    SHA1Input(&context, bytes, 1);
    EXPECT_EQ(context.Corrupted, 1);
    EXPECT_EQ(SHA1Result(&context), 0);

    // A message that reaches 2^64 bits: the bytes up to the wrap are taken,
    // the one that wraps the count included, then nothing more.
    SHA1Reset(&context);
    context.Length_High = 0xFFFFFFFFu;
    context.Length_Low = 0xFFFFFFF0u;
    SHA1Input(&context, bytes, 5);
    EXPECT_EQ(context.Corrupted, 1);
    EXPECT_EQ(context.Message_Block_Index, 2);
    EXPECT_EQ(context.Length_High, 0u);
    EXPECT_EQ(context.Length_Low, 0u);
    EXPECT_EQ(SHA1Result(&context), 0);

    // Zero bytes change nothing, even on a computed context.
    SHA1Reset(&context);
    SHA1Result(&context);
    SHA1Input(&context, bytes, 0);
    EXPECT_EQ(context.Corrupted, 0);
}

}  // namespace
