#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pro/common/Utils.h"
#include "pro/common/algorithm/MD5.h"
#include "tests/common/TestData.h"

namespace {

std::string Pattern(size_t n)
{
    std::string m(n, '\0');
    for (size_t i = 0; i < n; ++i) m[i] = char((i * 31 + n) & 0xFF);
    return m;
}

TEST(Md5, Rfc1321Suite)
{
    struct Case {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utils::GetMD5(c.message), c.digest) << c.message;
    EXPECT_EQ(Utils::GetMD5(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

// Lengths 0 to 200 across both padding branches, folded into one value;
// each message is also fed in three pieces.
TEST(Md5, PaddingBoundariesAndPieces)
{
    std::string all;
    for (size_t n = 0; n <= 200; ++n) {
        std::string m = Pattern(n);
        std::string whole = MD5(m).toString();
        MD5 pieces;
        pieces.update(m.substr(0, n / 3));
        pieces.update(m.data() + n / 3, n / 2 - n / 3);
        pieces.update(m.substr(n / 2));
        EXPECT_EQ(pieces.toString(), whole) << n;
        all += whole;
    }
    EXPECT_EQ(MD5(all).toString(), "017262fd603aeab9748afba504af3c4d");
}

// A digest never ends the message: an update after it continues the same
// input, whatever is still buffered (including 56 to 63 bytes, where the
// padding spills into a second block).
TEST(Md5, DigestThenUpdateContinuesTheMessage)
{
    for (size_t n = 0; n <= 130; ++n) {
        std::string first = Pattern(n);
        std::string second = Pattern(n + 7);
        MD5 running(first);
        EXPECT_EQ(running.toString(), MD5(first).toString());
        EXPECT_EQ(running.toString(), MD5(first).toString());  // twice: same text
        running.update(second);
        EXPECT_EQ(running.toString(), MD5(first + second).toString()) << "first part " << n;
    }
    MD5 again("abc");
    again.toString();
    again.reset();
    EXPECT_EQ(again.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

class Md5Streams : public TempFolderTest {};

TEST_F(Md5Streams, ReadToTheEndOrFailure)
{
    std::string data = RandomData(5000, 3);
    WriteText(At("data"), data);

    std::ifstream stream(At("data"), std::ios::binary);
    MD5 fromStream(stream);
    EXPECT_EQ(fromStream.toString(), MD5(data).toString());
    EXPECT_FALSE(stream.is_open());

    // A stream that failed to open adds nothing.
    std::ifstream missing(At("missing"), std::ios::binary);
    MD5 none(missing);
    EXPECT_EQ(none.toString(), "d41d8cd98f00b204e9800998ecf8427e");

    // A stream whose reads fail (a folder) ends instead of looping for ever.
    std::ifstream folder(m_root, std::ios::binary);
    MD5 fromFolder(folder);
    EXPECT_EQ(fromFolder.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
