// The catalogue's shared support: endpoints, the parameter writer, the safe
// reads of reply data and the field tables.

#include <gtest/gtest.h>
#include <json/json.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "WebApiHarness.h"
#include "pro/WebApiSupport.h"
#include "pro/common/Settings.h"
#include "support/TestUtil.h"

namespace {

using namespace pro::webapi;

// Calls the shared helpers directly, without sending a request: endpoint addresses, ParamWriter,
// reads of single JSON values, field tables and lists. Parsed turns JSON text into the value these
// tests read, and a text that fails to parse is reported without stopping the test. Record and
// kRecordFields are the sample type and table for ReadFields, which ReadList then applies to each
// item of an array. Endpoint overrides outlast the call that sets them, so the endpoint tests
// clear them again with an empty address.
Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

TEST(WebApiEndpoints, AppBaseFollowsTheApiHostUntilSet)
{
    // With no override in place the host comes from this setting, so it is pinned to a known value
    // for the length of the test.
    kivtest::ScopedSetting host(Settings::Key::ApiHostUrl, "http://configured.test");
    // Both overrides are cleared first, so that one left by an earlier test cannot decide the
    // result.
    SetEndpointUrl(Endpoint::ApiHost, "");
    SetEndpointUrl(Endpoint::AppApiBase, "");
    EXPECT_EQ(ApiHostUrl(), "http://configured.test");
    EXPECT_EQ(AppApiBaseUrl(), "http://configured.test/app");

    SetEndpointUrl(Endpoint::ApiHost, "http://127.0.0.1:5");
    // Only the host was changed, yet the base moves with it: it is worked out from the current
    // host plus "/app" when it is read.
    EXPECT_EQ(AppApiBaseUrl(), "http://127.0.0.1:5/app");
    // An explicit base is taken whole, with no second "/app" added, and it leaves the host alone.
    SetEndpointUrl(Endpoint::AppApiBase, "http://127.0.0.1:6/app");
    EXPECT_EQ(AppApiBaseUrl(), "http://127.0.0.1:6/app");
    EXPECT_EQ(ApiHostUrl(), "http://127.0.0.1:5");

    // Clearing both brings back the address derived from the setting and leaves no override behind
    // for later tests.
    SetEndpointUrl(Endpoint::ApiHost, "");
    SetEndpointUrl(Endpoint::AppApiBase, "");
    EXPECT_EQ(AppApiBaseUrl(), "http://configured.test/app");
}

TEST(WebApiEndpoints, EveryEndpointHasADefaultAndCanBePointedElsewhere)
{
    // The host and the app base are covered by the test above. A new endpoint has to be added here
    // by hand.
    const Endpoint all[] = {Endpoint::NotesApi, Endpoint::CirclesApiBase, Endpoint::FriendsApiBase,
                            Endpoint::MessageServiceBase};
    for (Endpoint which : all) {
        // Kept so that the last check in the loop can compare with the real default instead of an
        // address written out here.
        const std::string original = EndpointUrl(which);
        EXPECT_EQ(original.compare(0, 7, "http://"), 0) << original;
        SetEndpointUrl(which, "http://127.0.0.1:7/x");
        EXPECT_EQ(EndpointUrl(which), "http://127.0.0.1:7/x");
        SetEndpointUrl(which, "");
        EXPECT_EQ(EndpointUrl(which), original);
    }
    // Count is not an address of its own and must give empty text.
    EXPECT_EQ(EndpointUrl(Endpoint::Count), "");
}

TEST(WebApiParamWriter, WritesPlainValuesAndConditionalKeys)
{
    // The address and method start with values that Get must replace, so the checks cannot pass by
    // accident.
    std::string url = "old";
    pro::HttpMethod method = pro::HTTP_POST;
    // "kept" shows that the writer adds to the map without clearing it, and "a" that Put replaces:
    // it goes from "1" to "first" to "a & b".
    ParamMap params = {{"kept", "from before"}, {"a", "1"}};
    ParamWriter(url, method, params)
        .Get("http://x.test/p")
        .Put("a", "first")
        .Put("a", "a & b")
        .Put("empty", "")
        .PutIfNotEmpty("absent", "")
        .PutIfNotEmpty("present", "v")
        .PutNumber("n", -2147483648LL)
        .PutNumber("big", 5000000000LL)
        .PutNumberUnless("minus", -1, -1)
        .PutNumberUnless("zero", 0, -1);
    EXPECT_EQ(url, "http://x.test/p");
    EXPECT_EQ(method, pro::HTTP_GET);
    // "a & b" is stored as given, since encoding is not the writer's work. "empty" is present
    // while "absent" was skipped. "minus" is missing because -1 equals the value to leave out,
    // whereas 0 differs from it and is written. 5000000000 shows that numbers wider than 32 bits
    // survive.
    const ParamMap expected = {{"kept", "from before"}, {"a", "a & b"},        {"empty", ""}, {"present", "v"},
                               {"n", "-2147483648"},    {"big", "5000000000"}, {"zero", "0"}};
    EXPECT_EQ(params, expected);
    ParamWriter(url, method, params).Post("http://y.test");
    EXPECT_EQ(method, pro::HTTP_POST);
    EXPECT_EQ(url, "http://y.test");
}

// Lookups never throw: a member of a non-object, an index of a non-array,
// the length of a non-array and the names of a non-object are null, 0 or
// nothing (the JSON library throws or stops on several of these).
TEST(WebApiSafeReads, LookupsOnEveryKind)
{
    // Just one sample is an object, with "a" holding an object, and one is an array, of two items.
    // The expectations below can therefore be worked out from the kind alone.
    const char* const kinds[] = {"null", "true", "0", "-1", "1.5", "\"t\"", "[1,2]", "{\"a\":{\"b\":7}}"};
    for (const char* text : kinds) {
        const Json::Value node = Parsed(text);
        const bool object = node.isObject();
        const bool array = node.isArray();
        EXPECT_EQ(Member(node, "a").isNull(), !object) << text;
        EXPECT_EQ(Member(node, "a", "b").isNull(), !object) << text;
        EXPECT_TRUE(Member(node, "missing").isNull()) << text;
        EXPECT_EQ(Element(node, 0).isNull(), !array) << text;
        // Index 2 is one past the end of the two-item array, and UINT_MAX below is the largest
        // index that can be asked for.
        EXPECT_TRUE(Element(node, 2).isNull()) << text;
        EXPECT_TRUE(Element(node, UINT_MAX).isNull()) << text;
        EXPECT_EQ(Length(node), array ? 2u : 0u) << text;
        EXPECT_EQ(MemberNames(node).size(), object ? 1u : 0u) << text;
        EXPECT_EQ(TextList(node).size(), array ? 2u : 0u) << text;
    }
    EXPECT_EQ(Int64(Member(Parsed("{\"a\":{\"b\":7}}"), "a", "b")), 7);
    // The length is given because a string built from the literal alone would stop at the NUL and
    // be just "a". With both keys in the object, a lookup that stopped there would find "short"
    // instead of "inner".
    const std::string withNul("a\0b", 3);
    Json::Value object(Json::objectValue);
    object[withNul] = "inner";
    object["a"] = "short";
    EXPECT_EQ(Text(Member(object, withNul)), "inner");
    EXPECT_EQ(MemberNames(object), (std::vector<std::string>{"a", withNul}));
}

TEST(WebApiSafeReads, ScalarReadsOfEveryKind)
{
    struct Case {
        const char* json;
        // Fractions are dropped, so 1.9 reads as "1". Lists, objects and null give empty text.
        // 18446744073709551615 is kept in full although the 64-bit read has to clamp it.
        std::string text;
        // Strings and booleans give text; numbers give none.
        std::string strict;
        // Values out of range stop at the nearest limit, fractions are cut towards zero, and a
        // string gives its leading number: "12abc" is 12 and "abc" is 0.
        long long int64;
        // The low 32 bits of the 64-bit result: 2147483648 becomes INT_MIN, LLONG_MAX becomes -1
        // and LLONG_MIN becomes 0.
        int int32;
        // False for null, false, zero, and an empty string, list or object. The text "0" and the
        // list [0] are true because they are not empty.
        bool truth;
        // Goes by the number instead, so "0", "abc" and [0] are false. It cannot be taken from the
        // 32-bit read: -1e300 gives 0 there and still counts as non-zero.
        bool nonZero;
    };
    const Case cases[] = {
        {"null", "", "", 0, 0, false, false},
        {"true", "true", "true", 1, 1, true, true},
        {"false", "false", "false", 0, 0, false, false},
        {"0", "0", "", 0, 0, false, false},
        {"123", "123", "", 123, 123, true, true},
        {"-7", "-7", "", -7, -7, true, true},
        {"1.9", "1", "", 1, 1, true, true},
        {"-1.9", "-1", "", -1, -1, true, true},
        {"0.0", "0", "", 0, 0, false, false},
        {"4294967297", "4294967297", "", 4294967297LL, 1, true, true},
        {"2147483648", "2147483648", "", 2147483648LL, INT_MIN, true, true},
        {"-4294967297", "-4294967297", "", -4294967297LL, -1, true, true},
        {"9223372036854775807", "9223372036854775807", "", LLONG_MAX, -1, true, true},
        {"18446744073709551615", "18446744073709551615", "", LLONG_MAX, -1, true, true},
        {"1e300", "9223372036854775807", "", LLONG_MAX, -1, true, true},
        {"-1e300", "-9223372036854775808", "", LLONG_MIN, 0, true, true},
        {"\"\"", "", "", 0, 0, false, false},
        {"\"0\"", "0", "0", 0, 0, true, false},
        {"\"1024\"", "1024", "1024", 1024, 1024, true, true},
        {"\"12abc\"", "12abc", "12abc", 12, 12, true, true},
        {"\"abc\"", "abc", "abc", 0, 0, true, false},
        {"\"  -3\"", "  -3", "  -3", -3, -3, true, true},
        {"[]", "", "", 0, 0, false, false},
        {"[0]", "", "", 0, 0, true, false},
        {"{}", "", "", 0, 0, false, false},
        {"{\"a\":0}", "", "", 0, 0, true, false},
    };
    for (const Case& c : cases) {
        const Json::Value node = Parsed(c.json);
        EXPECT_EQ(Text(node), c.text) << c.json;
        EXPECT_EQ(StrictText(node), c.strict) << c.json;
        EXPECT_EQ(Int64(node), c.int64) << c.json;
        EXPECT_EQ(Int32(node), c.int32) << c.json;
        EXPECT_EQ(Truth(node), c.truth) << c.json;
        EXPECT_EQ(NonZero(node), c.nonZero) << c.json;
    }
    // Items without text keep their place as empty strings, so positions in the result match those
    // in the reply.
    EXPECT_EQ(TextList(Parsed("[1,\"a\",null,true,[2],1.5]")),
              (std::vector<std::string>{"1", "a", "", "true", "", "1"}));
}

// The starting values -5, true and "old" differ from what an empty read gives, so a field that was
// skipped shows up in the checks.
struct Record {
    std::string text;
    long long wide = -5;
    int narrow = -5;
    bool truth = false;
    bool nonZero = true;
    std::vector<std::string> list{"old"};
};

// Each line ties a key to a member. The two flags name their rule, because "0" is true under Truth
// and false under NonZero.
const Field<Record> kRecordFields[] = {
    {"t", &Record::text},
    {"w", &Record::wide},
    {"n", &Record::narrow},
    {"f", &Record::truth, FlagRule::Truth},
    {"z", &Record::nonZero, FlagRule::NonZero},
    {"l", &Record::list},
};

TEST(WebApiFieldTables, EachLineReadsItsKeyByItsRule)
{
    Record record;
    // Both flags get "0" to tell the rules apart, the list must replace "old" and not add to it,
    // and "o" has no line in the table and is ignored.
    ReadFields(Parsed("{\"t\":5,\"w\":5000000000,\"n\":4294967297,\"f\":\"0\",\"z\":\"0\",\"l\":[\"x\",2],\"o\":1}"),
               kRecordFields, record);
    EXPECT_EQ(record.text, "5");
    EXPECT_EQ(record.wide, 5000000000LL);
    EXPECT_EQ(record.narrow, 1);
    EXPECT_TRUE(record.truth);
    EXPECT_FALSE(record.nonZero);
    EXPECT_EQ(record.list, (std::vector<std::string>{"x", "2"}));

    // An item that is not an object reads as an empty one.
    for (const char* text : {"[1]", "\"s\"", "3", "null"}) {
        Record other;
        // This flag starts out false, so it is turned on first; otherwise the check could not tell
        // a reset from a field left alone.
        other.truth = true;
        ReadFields(Parsed(text), kRecordFields, other);
        EXPECT_EQ(other.text, "") << text;
        EXPECT_EQ(other.wide, 0) << text;
        EXPECT_EQ(other.narrow, 0) << text;
        EXPECT_FALSE(other.truth) << text;
        EXPECT_FALSE(other.nonZero) << text;
        EXPECT_TRUE(other.list.empty()) << text;
    }
}

TEST(WebApiLists, ValueListsKeepReplyOrderAndSkipNonArrays)
{
    std::vector<Record> records;
    // The 3 in the middle still makes a record, with blank fields, so the third item stays at
    // index 2.
    ReadList(Parsed("[{\"t\":\"a\"},3,{\"t\":\"c\"}]"), records,
             [](const Json::Value& item, Record& r) { ReadFields(item, kRecordFields, r); });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "a");
    EXPECT_EQ(records[1].text, "");
    EXPECT_EQ(records[2].text, "c");
    std::vector<Record> none;
    // An object whose key is "0" must not pass for a list. The callback fails the test if it is
    // called at all.
    ReadList(Parsed("{\"0\":{\"t\":\"a\"}}"), none, [](const Json::Value&, Record&) { FAIL(); });
    EXPECT_TRUE(none.empty());
}

// Records collected before a failure are freed with the builder; once handed
// over, the list owns them.
TEST(WebApiLists, RecordBuilderOwnsUntilHandOver)
{
    // Static because the member functions of a local struct cannot use an automatic variable of
    // the enclosing function.
    static int alive = 0;
    struct Counted {
        Counted() { ++alive; }
        ~Counted() { --alive; }
    };
    {
        // The inner block ends the builder's life, so the count after it shows that its two
        // records were freed. The null added between them is not counted or kept.
        RecordBuilder<Counted> builder;
        builder.Add(new Counted);
        builder.Add(nullptr);
        builder.Add(new Counted);
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
    std::vector<Counted*> list;
    {
        // The builder is gone again before the count is taken. One record still alive proves that
        // it did not free what it had handed over.
        RecordBuilder<Counted> builder;
        builder.Add(new Counted);
        builder.Add(nullptr);
        builder.HandOver(list);
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0], nullptr);
    EXPECT_EQ(alive, 1);
    // The list holds plain pointers, which its own destructor would not free, so the records have
    // to be deleted here. The call also empties the list, leaving no dangling pointers.
    DeleteRecords(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(alive, 0);
}

}  // namespace
