/*
 * Checks AES and Base64 against published vectors, then at the edges: odd lengths, short and long
 * keys, cut ciphertext, malformed text and use from several threads. The AES tests work on two
 * levels, the aes_ functions on single blocks with a context and the Utils wrappers on whole
 * strings. FromHex and Bytes turn the written vectors into input for both.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/common/algorithm/AES.h"
#include "pro/common/algorithm/Base64.h"
#include "tests/common/TestData.h"

namespace {

std::string FromHex(const std::string& hex)
{
    std::string out;
    // Two digits make one byte, so "69" gives 0x69. The bound i + 1 leaves out an odd last digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The pointer is valid only while the string lives. A temporary argument such as FromHex(c.key)
// lasts to the end of the full expression, which covers the call but not a stored pointer.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Aes, Fips197AppendixC)
{
    struct Case {
        int bits;
        const char* key;
        const char* cipher;
    } cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const std::string plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        aes_context context;
        ASSERT_EQ(aes_set_key(&context, Bytes(FromHex(c.key)), c.bits), 0);
        // The number of rounds follows from the key size: 128 / 32 + 6 = 10, then 12 for 192 bits
        // and 14 for 256.
        EXPECT_EQ(context.nr, c.bits / 32 + 6);
        unsigned char out[16];
        aes_encrypt(&context, Bytes(plain), out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), FromHex(c.cipher)) << c.bits;
        unsigned char back[16];
        aes_decrypt(&context, out, back);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16), plain) << c.bits;
    }
    aes_context context;
    // 100 bits is not an AES key size, so the set-up must refuse it with 1.
    EXPECT_EQ(aes_set_key(&context, Bytes(plain), 100), 1);
}

// ECB with zero padding: the result is the input rounded up to whole
// blocks, at any length (well past 5,120 bytes too).
TEST(Aes, WrappersAtOddLengths)
{
    const std::string key = "0123456789abcdef";
    // Empty input gives empty output: no block of padding is added.
    EXPECT_EQ(Utils::EncryptAES("", key), "");
    EXPECT_EQ(Utils::DecryptAES("", key), "");
    for (size_t n : {1u, 15u, 16u, 17u, 31u, 5120u, 5121u, 10000u}) {
        std::string plain = RandomData(n, unsigned(n));
        std::string cipher = Utils::EncryptAES(plain, key);
        // Rounds up to whole blocks: 17 gives 32 / 16 * 16 = 32, while 16 gives 31 / 16 * 16 = 16.
        size_t rounded = (n + 15) / 16 * 16;
        ASSERT_EQ(cipher.size(), rounded) << n;
        std::string back = Utils::DecryptAES(cipher, key);
        // The padding is not removed on decryption: a text of 17 bytes comes back with 15 zeros
        // after it.
        EXPECT_EQ(back, plain + std::string(rounded - n, '\0')) << n;
    }

    // The 17th byte goes into a block of its own, zero-filled.
    std::string plain = RandomData(17, 1);
    std::string cipher = Utils::EncryptAES(plain, key);
    // ECB encrypts each block independently, so each part of the ciphertext can be compared with
    // its own block encrypted alone.
    EXPECT_EQ(cipher.substr(16), Utils::EncryptAES(plain.substr(16) + std::string(15, '\0'), key));
    EXPECT_EQ(cipher.substr(0, 16), Utils::EncryptAES(plain.substr(0, 16), key));

    // A ciphertext cut short of a block is zero-filled, never over-read.
    std::string cut = cipher.substr(0, 20);
    // 20 bytes are one whole block and 4 bytes of the next, so 12 zeros complete it and 32 bytes
    // come out. Only the first block still matches the plaintext.
    std::string decrypted = Utils::DecryptAES(cut, key);
    ASSERT_EQ(decrypted.size(), 32u);
    EXPECT_EQ(decrypted.substr(0, 16), plain.substr(0, 16));
    EXPECT_EQ(decrypted.substr(16), Utils::DecryptAES(cut.substr(16) + std::string(12, '\0'), key));
}

TEST(Aes, KeyTexts)
{
    const std::string plain = "pick code payload";
    // Only the first 16 bytes of the key text count.
    EXPECT_EQ(Utils::EncryptAES(plain, "0123456789abcdefXYZ"), Utils::EncryptAES(plain, "0123456789abcdef"));
    // These keys differ only in their 16th character, which shows that the last byte counts.
    EXPECT_NE(Utils::EncryptAES(plain, "0123456789abcdeg"), Utils::EncryptAES(plain, "0123456789abcdef"));
    // A shorter key text is zero-filled to 16 bytes.
    EXPECT_EQ(Utils::EncryptAES(plain, "abc"), Utils::EncryptAES(plain, std::string("abc") + std::string(13, '\0')));
    EXPECT_EQ(Utils::EncryptAES(plain, ""), Utils::EncryptAES(plain, std::string(16, '\0')));
    // The payload has 17 bytes and decrypts to 32, so the zeros are cut off before comparing.
    EXPECT_EQ(Utils::DecryptAES(Utils::EncryptAES(plain, "k"), "k").substr(0, plain.size()), plain);
}

// The tables are built by the first key set-up; threads racing to it all
// get the right answer (and the thread sanitizer sees no race).
TEST(Aes, ConcurrentFirstUse)
{
    const std::string plain = FromHex("00112233445566778899aabbccddeeff");
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string expected = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing is reallocated.
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Utils::EncryptAES(plain, key); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Base64, Rfc4648Vectors)
{
    const char* pairs[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& p : pairs) {
        EXPECT_EQ(Utils::Base64Encode(p[0]), p[1]);
        EXPECT_EQ(Utils::Base64Decode(p[1]), p[0]);
    }
}

TEST(Base64, RoundTripsAndTolerantDecoding)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    for (size_t n : {1u, 2u, 3u, 255u, 256u, 6000u}) {
        // Up to 256 bytes the data is a run of byte values from 0, so n = 256 covers every value;
        // 6000 uses random bytes.
        std::string data = n <= 256 ? all.substr(0, n) : RandomData(n, 2);
        std::string text = Utils::Base64Encode(data);
        // Each started group of 3 bytes takes 4 characters: 255 bytes give 340 and 256 give 344.
        // An encoder that added line breaks would fail here.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(Utils::Base64Decode(text), data) << n;
    }
    EXPECT_EQ(base64_encode(Bytes(all), 0), "");
    // Padding may be missing. Two characters carry 12 bits, enough for one byte; a single one
    // carries 6 and yields nothing.
    EXPECT_EQ(Utils::Base64Decode("QQ"), "A");
    EXPECT_EQ(Utils::Base64Decode("Q"), "");
    // Decoding ends at the first character outside the alphabet and keeps what came before it, so
    // "bar" is lost here.
    EXPECT_EQ(Utils::Base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Utils::Base64Decode("Zm9v YmFy"), "foo");
    EXPECT_EQ(Utils::Base64Decode("Zg==Zm9v"), "f");
    // The first four characters give "foo"; the lone Y left over is dropped.
    EXPECT_EQ(Utils::Base64Decode("Zm9vY"), "foo");
    EXPECT_EQ(Utils::Base64Decode("*"), "");
}

}  // namespace
