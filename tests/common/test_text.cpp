/*
 * Pins the exact results of the text helpers in Utils with fixed inputs: number parsing, case and
 * trimming, UTF-8 conversion, hex and base conversion, display formats, URL and form encoding,
 * random and rounding, and JSON reading. The tests share no fixture and build their own inputs,
 * many as small tables whose failure message prints the offending input. The JSON reader tests get
 * their values through one parsing helper, so a reader failure is told apart from a parse failure.
 * Many expectations fix edge behaviour that callers could come to rely on, such as what malformed
 * or empty input returns.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <clocale>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"

namespace {

TEST(TextNumbers, ParseAndFormat)
{
    EXPECT_EQ("-42", Utils::StringI2S(-42));
    EXPECT_EQ("9223372036854775807", Utils::StringI2S(9223372036854775807LL));
    // Leading blanks are skipped and reading stops at the first character that is no digit; with
    // no digits at all the result is 0.
    EXPECT_EQ(-42, Utils::StringS2I("  -42abc"));
    EXPECT_EQ(0, Utils::StringS2I("abc"));
    EXPECT_EQ(37, Utils::StringS2I("37.5"));
    EXPECT_EQ(26, Utils::StringHex2Dec("1a\r\n"));
    EXPECT_EQ(255, Utils::StringHex2Dec("0xFF"));
    EXPECT_EQ(0, Utils::StringHex2Dec("zz"));

    struct Range {
        const char* text;
        bool ok;
        long long first, second;
    } ranges[] = {{"100-199", true, 100, 199}, {"-5", true, 0, 5}, {"5-", true, 5, 0},
                  {"0-1048576", true, 0, 1048576}, {"abc", false, 7, 8}, {"12", false, 7, 8}};
    for (const Range& r : ranges) {
        // The outputs start at 7 and 8 so that a refused text shows it left both alone; an
        // accepted text with one side absent sets that side to 0, as "-5" gives 0 and 5.
        long long a = 7, b = 8;
        EXPECT_EQ(r.ok, Utils::GetNumFromRange(r.text, a, b)) << r.text;
        EXPECT_EQ(r.first, a) << r.text;
        EXPECT_EQ(r.second, b) << r.text;
    }
}

TEST(TextCase, CaseAndTrim)
{
    // The bytes C3 89 are a capital E with acute in UTF-8: case changes touch ASCII letters and
    // leave multi-byte characters as they are.
    EXPECT_EQ("abc\xC3\x89z", Utils::StringToLowerCase("ABC\xC3\x89Z"));
    EXPECT_EQ("ABC\xC3\xA9Z", Utils::StringToUpperCase("abc\xC3\xA9z"));
    EXPECT_EQ("x y", Utils::StringLRTrim("  x y \r\n"));
    // A string of nothing but blanks comes back unchanged, not emptied.
    EXPECT_EQ(" \t ", Utils::StringLRTrim(" \t "));
    EXPECT_EQ("", Utils::StringLRTrim(""));
    // Unlike StringLRTrim, this one also removes the blank in the middle.
    EXPECT_EQ("xy", Utils::StringTrim(" x y "));
}

TEST(TextUtf8, IsUtf8Table)
{
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {{"abc", false},
                 {"", false},
                 {"\xC3\xA9", true},
                 {"\xE4\xB8\xAD", true},
                 {"a\xE4\xB8\xAD", true},
                 {"\x80", false},
                 {"\xE4\xB8", false},
                 {"\xC3\x41", false}};
    // Plain ASCII and empty text answer false: true takes at least one well-formed multi-byte
    // sequence. The last three rows are a lone continuation byte, a sequence cut short and a lead
    // byte followed by a non-continuation byte.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Utils::StringIsUTF8(c.text)) << c.text;
}

TEST(TextUtf8, WideRoundTripAndInvalidInput)
{
    const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80.txt";  // 中文/😀.txt
    std::wstring wide = Utils::StringS2W(zh);
    // Two Chinese characters, the slash, the emoji and ".txt" make 2 + 1 + 1 + 4 = 8, which holds
    // where wchar_t is wide enough to keep the emoji in one unit.
    ASSERT_EQ(8u, wide.size());
    EXPECT_EQ(static_cast<wchar_t>(0x4E2D), wide[0]);
    EXPECT_EQ(static_cast<wchar_t>(0x1F600), wide[3]);
    EXPECT_EQ(zh, Utils::StringW2S(wide));
    // Invalid input converts to nothing, as a failed conversion does.
    for (const char* bad : {"\x80", "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80"}) {
        // In order: a lone continuation byte, a truncated sequence, an overlong slash, an encoded
        // surrogate and a code point above U+10FFFF.
        EXPECT_TRUE(Utils::StringS2W(bad).empty()) << bad;
    }
    EXPECT_TRUE(Utils::StringW2S(std::wstring(1, static_cast<wchar_t>(0xD800))).empty());
    // Code points are padded to four hex digits, but a larger one prints all of its digits, five
    // here.
    EXPECT_EQ("\\u4E2D\\u0041\\u1F600", Utils::UnicodeEncode(L"\u4E2DA\U0001F600"));
}

// The conversion must not depend on the process locale: under "C" (the
// only locale besides C.UTF-8 here), from many threads at once.
TEST(TextUtf8, ChineseRoundTripsFromThreadsUnderCLocale)
{
    // This sets the locale for the whole process and is not undone, so tests that run later in the
    // same process see "C" too. It must come before the threads start, as setlocale is not meant
    // to race with them.
    setlocale(LC_ALL, "C");
    const std::string path = "/home/\xE7\x94\xA8\xE6\x88\xB7/\xE5\xA4\x87\xE4\xBB\xBD.doc";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::wstring w = Utils::StringS2W(path);
                // 15 is 6 for "/home/", 2 + 1 + 2 for the two names and the slash between them,
                // and 4 for ".doc". Failures are counted in an atomic and checked once after the
                // joins.
                if (w.size() != 15 || Utils::StringW2S(w) != path) failures++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
}

TEST(TextHex, HexReverseSplitReplace)
{
    // The length is given because the literal holds a NUL, which would otherwise end the string
    // early.
    EXPECT_EQ("41FF00", Utils::StringS2Hex(std::string("A\xFF\0", 3)));
    EXPECT_EQ("AB", Utils::StringHex2S("4142"));
    // An odd number of digits yields nothing, while a bad digit inside a pair does not stop the
    // conversion: "4g" gives 4 and "zz" gives a zero byte.
    EXPECT_EQ("", Utils::StringHex2S("414"));
    EXPECT_EQ("\x04", Utils::StringHex2S("4g"));
    EXPECT_EQ(std::string("AA\0", 3), Utils::StringHex2S("41zz00"));
    EXPECT_EQ("", Utils::StringW2Hex(L"x"));
    EXPECT_EQ("cba", Utils::StringReverse("abc"));

    std::vector<std::string> narrow = Utils::StringSplit(std::string("a,,b,"), std::string(","));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), narrow);
    EXPECT_TRUE(Utils::StringSplit(std::string(), std::string(",")).empty());
    EXPECT_EQ((std::vector<std::string>{"a::b"}), Utils::StringSplit(std::string("a::b"), std::string()));
    // The wide overload differs from the narrow one: it keeps the empty piece after a trailing
    // separator, and empty text gives one empty piece instead of none.
    std::vector<std::wstring> wide = Utils::StringSplit(std::wstring(L"a,,b,"), std::wstring(L","));
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"", L"b", L""}), wide);
    EXPECT_EQ((std::vector<std::wstring>{L""}), Utils::StringSplit(std::wstring(), std::wstring(L",")));

    std::string text = "aaa";
    // The replacement contains the search text, so the scan has to go on behind what it inserted;
    // each of the three letters doubles once.
    Utils::StringReplace(text, "a", "aa");
    EXPECT_EQ("aaaaaa", text);
    text = "a b  c";
    Utils::StringReplace(text, " ", "");
    EXPECT_EQ("abc", text);
    Utils::StringReplace(text, "", "x");  // must return, not loop
    EXPECT_EQ("abc", text);
}

TEST(TextBase, ChangeHex)
{
    struct Case {
        const char* number;
        const char* expected;
    } cases[] = {{"0", "0"}, {"", "0"}, {"35", "z"}, {"36", "10"}, {"12345", "9ix"}, {"123456", "2n9c"}};
    // Digits above 9 are lower-case letters: 12345 is 9*1296 + 18*36 + 33, which reads 9, i, x.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Utils::ChangeHex(c.number, 10, 36)) << c.number;
    EXPECT_EQ("11111111", Utils::ChangeHex("255", 10, 2));
    EXPECT_EQ("255", Utils::ChangeHex("FF", 16, 10));
    // Bytes outside the alphabet and absurd bases must not read past it.
    EXPECT_FALSE(Utils::ChangeHex("\xFF\xFF", 62, 2).empty());
    EXPECT_EQ("", Utils::ChangeHex("12", 10, 1));
    EXPECT_EQ("0", Utils::ChangeHex(std::string(40, '-'), 10, 36));
}

TEST(TextDisplay, ShowSizeAndHours)
{
    struct Size {
        long long bytes;
        const char* text;
    } sizes[] = {{-5, "-5B"},
                 {512, "512B"},
                 {1023, "1023B"},
                 {1024, "1.00KB"},
                 {1536, "1.50KB"},
                 {1048575, "1024.00KB"},
                 {1048576, "1.00MB"},
                 {1073741824LL, "1.00GB"},
                 {1099511627776LL, "1.00TB"}};
    // The unit is chosen before rounding: 1048575 is still below 1 MB, so it shows as 1024.00KB.
    for (const Size& s : sizes) EXPECT_EQ(s.text, Utils::GetShowSize(s.bytes)) << s.bytes;
    EXPECT_EQ("00:00:00", Utils::SecondToHour(0));
    EXPECT_EQ("00:00:59", Utils::SecondToHour(59));
    EXPECT_EQ("01:02:05", Utils::SecondToHour(3725));
    // Hours do not wrap into days and may grow past two digits.
    EXPECT_EQ("100:00:00", Utils::SecondToHour(360000));
}

TEST(TextUrl, EncodeDecode)
{
    EXPECT_EQ("a%20b%2D1", Utils::UrlEncode("a b-1"));
    EXPECT_EQ("%E4%B8%AD", Utils::UrlEncode("\xE4\xB8\xAD"));
    // UrlEncode escapes even the marks that URLs allow bare, whereas FormEncode below keeps * - .
    // _ and turns a blank into a plus.
    EXPECT_EQ("%2D%2E%5F%7E", Utils::UrlEncode("-._~"));
    // A plus stays a plus here, so this does not undo FormEncode for blanks. Incomplete or non-hex
    // escapes are passed through as they stand.
    EXPECT_EQ("AJ+", Utils::UrlDecode("%41%4a+"));
    EXPECT_EQ("%4", Utils::UrlDecode("%4"));
    EXPECT_EQ("%zz", Utils::UrlDecode("%zz"));
    EXPECT_EQ("\xE4\xB8\xAD", Utils::UrlDecode("%E4%B8%AD"));
    EXPECT_EQ(L"%E4%B8%AD", Utils::UrlEncode(std::wstring(L"\u4E2D")));
    EXPECT_EQ(L"\u4E2D", Utils::UrlDecode(std::wstring(L"%E4%B8%AD")));
    // Form encoding of parameter values.
    EXPECT_EQ("a+b%26c%3Dd*-._%7E%E4%B8%AD", Utils::FormEncode("a b&c=d*-._~\xE4\xB8\xAD"));
}

TEST(TextRandom, RandomAndRounding)
{
    EXPECT_EQ(5, Utils::GetRandomNum(5, 5));
    for (int i = 0; i < 200; ++i) {
        // The bounds may come in either order; the lower one is included and the upper one is not,
        // hence 3 to 8.
        int r = Utils::GetRandomNum(9, 3);
        EXPECT_GE(r, 3);
        EXPECT_LE(r, 8);
    }
    EXPECT_EQ(2, Utils::Floor(2.7));
    EXPECT_EQ(-1, Utils::Floor(-1.5));
    EXPECT_EQ(2, Utils::Ceil(1.2));
    EXPECT_EQ(-1, Utils::Ceil(-1.5));
    EXPECT_EQ(3, Utils::Ceil(3.0));
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    // A failed parse is recorded without ending the test, and the caller still gets a value back.
    EXPECT_TRUE(Utils::ParseJson(text, v)) << text;
    return v;
}

// Every kind of node, including those on which the JSON library's own
// conversions throw, reads without an exception.
TEST(TextJson, TolerantReaders)
{
    struct Case {
        const char* json;
        long long asInt;
        const char* asText;
        bool asBool;
    } cases[] = {
        {"3000000000", 3000000000LL, "3000000000", true},
        {"18446744073709551615", 9223372036854775807LL, "18446744073709551615", true},
        {"-9000000000", -9000000000LL, "-9000000000", true},
        {"1e12", 1000000000000LL, "1000000000000", true},
        {"1e300", 9223372036854775807LL, "9223372036854775807", true},
        {"2.9", 2, "2", true},
        {"-1.9", -1, "-1", true},
        {"7", 7, "7", true},
        {"0", 0, "0", false},
        {"\"12x\"", 12, "12x", true},
        {"\"0\"", 0, "0", true},
        {"\"\"", 0, "", false},
        {"true", 1, "true", true},
        {"false", 0, "false", false},
        {"null", 0, "", false},
        {"[1,2]", 0, "", true},
        {"[]", 0, "", false},
        {"{\"a\":1}", 0, "", true},
        {"{}", 0, "", false},
    };
    for (const Case& c : cases) {
        Json::Value v = Parse(c.json);
        // Numbers beyond the range clamp to the largest long long, fractions are cut toward zero,
        // and strings are read up to the first non-digit. As a bool, a string or container is true
        // when it is not empty, so even the string "0" is true.
        EXPECT_EQ(c.asInt, Utils::GetIntFromJsonValue(v)) << c.json;
        EXPECT_EQ(c.asText, Utils::GetStringFromJsonValue(v)) << c.json;
        EXPECT_EQ(c.asBool, Utils::GetBoolFromJsonValue(v)) << c.json;
    }
}

TEST(TextJson, MemberAndElementAccessNeverThrow)
{
    Json::Value obj = Parse("{\"space\":{\"size\":5},\"list\":[1,\"x\"],\"s\":\"t\"}");
    EXPECT_EQ(5, Utils::GetIntFromJsonValue(Utils::GetJsonMember(Utils::GetJsonMember(obj, "space"), "size")));
    EXPECT_TRUE(Utils::GetJsonMember(obj, "missing").isNull());
    // Asking a string or an array for a member gives null, so lookups can be chained without
    // checking each level.
    EXPECT_TRUE(Utils::GetJsonMember(Utils::GetJsonMember(obj, "s"), "k").isNull());
    EXPECT_TRUE(Utils::GetJsonMember(Utils::GetJsonMember(obj, "list"), "k").isNull());
    const Json::Value& list = Utils::GetJsonMember(obj, "list");
    EXPECT_EQ(2u, Utils::GetJsonArraySize(list));
    EXPECT_EQ("x", Utils::GetStringFromJsonValue(Utils::GetJsonElement(list, 1)));
    EXPECT_TRUE(Utils::GetJsonElement(list, 2).isNull());
    EXPECT_TRUE(Utils::GetJsonElement(obj, 0).isNull());
    // An object has no array size, although it holds three members.
    EXPECT_EQ(0u, Utils::GetJsonArraySize(obj));
}

TEST(TextJson, ParseRejectsBadBodiesWithoutThrowing)
{
    Json::Value v;
    EXPECT_FALSE(Utils::ParseJson("", v));
    EXPECT_FALSE(Utils::ParseJson("<html>200 OK</html>", v));
    // Extreme nesting must come back as a plain false, not as an exception or an exhausted stack.
    EXPECT_FALSE(Utils::ParseJson(std::string(100000, '['), v));
    EXPECT_TRUE(Utils::ParseJson("// note\n{\"state\":true}", v));
    EXPECT_TRUE(v.isObject());
}

TEST(TextJson, StyledTextFromMap)
{
    EXPECT_EQ("null\n", Utils::GetJsonStringFromMap({}));
    // Keys come out sorted whatever the order given, Chinese text stays raw UTF-8, and the quote
    // and line break are escaped.
    EXPECT_EQ("{\n   \"a\" : \"1\",\n   \"b\" : \"\xE4\xB8\xAD\\\"\\n\"\n}\n",
              Utils::GetJsonStringFromMap({{"b", "\xE4\xB8\xAD\"\n"}, {"a", "1"}}));
}

}  // namespace
