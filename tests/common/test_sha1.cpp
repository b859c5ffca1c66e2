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

const SHA1Engine kEngines[] = {SHA1Engine::Portable, SHA1Engine::Ssse3, SHA1Engine::Avx2, SHA1Engine::Hardware};

void Compress(SHA1Engine engine, uint32_t state[5], const std::string& blocks)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blocks.data());
    const size_t count = blocks.size() / 64;
    switch (engine) {
    case SHA1Engine::Portable:
        SHA1CompressPortable(state, bytes, count);
        break;
    case SHA1Engine::Ssse3:
        SHA1CompressSsse3(state, bytes, count);
        break;
    case SHA1Engine::Avx2:
        SHA1CompressAvx2(state, bytes, count);
        break;
    case SHA1Engine::Hardware:
        SHA1CompressHardware(state, bytes, count);
        break;
    }
}

std::string PortableDigest(const std::string& data)
{
    const SHA1Engine was = SHA1CurrentEngine();
    SHA1ForceEngine(SHA1Engine::Portable);
    std::string digest = Digest(data);
    SHA1ForceEngine(was);
    return digest;
}

// Every digest test runs on each engine the CPU has; the others skip.
class Sha1Engines : public ::testing::TestWithParam<SHA1Engine> {
protected:
    void SetUp() override
    {
        if (!SHA1EngineAvailable(GetParam()))
            GTEST_SKIP() << "CPU has no " << SHA1EngineName(GetParam()) << " instructions";
        ASSERT_TRUE(SHA1ForceEngine(GetParam()));
    }
    void TearDown() override { SHA1UseFastestEngine(); }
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

// Around every block boundary up to 40 blocks (odd and even numbers of
// whole blocks, as an engine that takes blocks in pairs sees them), the
// digest agrees with the portable engine's.
TEST_P(Sha1Engines, EveryBlockBoundaryMatchesPortable)
{
    std::mt19937 rng(5);
    const std::string data = RandomBytes(rng, 41 * 64);
    for (size_t blocks = 0; blocks <= 40; ++blocks)
        for (size_t n : {blocks * 64, blocks * 64 + 1, blocks * 64 + 55, blocks * 64 + 56, blocks * 64 + 63}) {
            const std::string message = data.substr(0, n);
            EXPECT_EQ(Digest(message), PortableDigest(message)) << "length " << n;
        }
}

// A message of several blocks cut once at every byte, and in three at
// every pair of places a few bytes apart, digests as the whole.
TEST_P(Sha1Engines, SplitAtEveryByteMatchesWhole)
{
    std::mt19937 rng(3);
    const std::string data = RandomBytes(rng, 7 * 64 + 13);
    const std::string whole = PortableDigest(data);
    ASSERT_EQ(Digest(data), whole);
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        EXPECT_EQ(Digest(data, {cut}), whole) << "cut at " << cut;
        for (size_t gap : {1u, 63u, 64u, 65u, 130u})
            if (cut + gap <= data.size()) {
                EXPECT_EQ(Digest(data, {cut, cut + gap}), whole) << cut << "+" << gap;
            }
    }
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

// The block function itself against the portable one, from the standard
// start and from random states, on random blocks in every count up to 70
// and a few large ones; then whole digests of random lengths.
TEST_P(Sha1Engines, AgreesWithPortableOnRandomData)
{
    std::mt19937 rng(11);
    std::vector<size_t> counts;
    for (size_t n = 1; n <= 70; ++n) counts.push_back(n);
    for (size_t n : {255u, 256u, 1000u, 1001u}) counts.push_back(n);
    for (size_t blocks : counts) {
        const std::string data = RandomBytes(rng, blocks * 64);
        for (int start = 0; start < 2; ++start) {
            uint32_t a[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
            if (start == 1)
                for (uint32_t& word : a) word = uint32_t(rng());
            uint32_t b[5];
            std::memcpy(b, a, sizeof a);
            Compress(SHA1Engine::Portable, a, data);
            Compress(GetParam(), b, data);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << blocks << " blocks";
        }
    }
    for (int round = 0; round < 300; ++round) {
        const std::string data = RandomBytes(rng, rng() % 5000);
        EXPECT_EQ(Digest(data), PortableDigest(data)) << "length " << data.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1Engines, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<SHA1Engine>& info) {
                             return std::string(SHA1EngineName(info.param));
                         });

// Digests use the fastest engine the CPU has unless one is forced; forcing
// one it lacks changes nothing.
TEST(Sha1, DefaultIsTheFastestEngineTheCpuHas)
{
    const SHA1Engine fastest = SHA1FastestEngine();
    EXPECT_EQ(SHA1CurrentEngine(), fastest);
    EXPECT_TRUE(SHA1EngineAvailable(fastest));
    // Later in this list is faster: none that the CPU has comes after the
    // fastest, and the fastest without SHA instructions is the last
    // vector one it has.
    bool past = false;
    for (SHA1Engine engine : kEngines) {
        if (past) {
            EXPECT_FALSE(SHA1EngineAvailable(engine)) << SHA1EngineName(engine);
        }
        past = past || engine == fastest;
    }
    const SHA1Engine vector = SHA1FastestVectorEngine();
    EXPECT_NE(vector, SHA1Engine::Hardware);
    EXPECT_TRUE(SHA1EngineAvailable(vector));
    if (vector != SHA1Engine::Avx2) {
        EXPECT_FALSE(SHA1EngineAvailable(SHA1Engine::Avx2));
    }
    for (SHA1Engine engine : kEngines) {
        if (SHA1EngineAvailable(engine)) continue;
        EXPECT_FALSE(SHA1ForceEngine(engine)) << SHA1EngineName(engine);
        EXPECT_EQ(SHA1CurrentEngine(), fastest);
    }
    ASSERT_TRUE(SHA1ForceEngine(SHA1Engine::Portable));
    EXPECT_EQ(SHA1CurrentEngine(), SHA1Engine::Portable);
    SHA1UseFastestEngine();
    EXPECT_EQ(SHA1CurrentEngine(), fastest);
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
