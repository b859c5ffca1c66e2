/*
 * Runs request and response classes through tables and generated JSON, and reports every mismatch
 * as a gtest failure. ExpectWire builds a row's request, turns it into wire text with WireOf, and
 * feeds a minimal success to its responseClass. RunFixtureRow constructs a response from the row's
 * body and, where the shape can tell, again from the same body with a false state. RunHostileSweep
 * first checks that a shape's sample is readable, then sends malformed and mutated bodies through
 * the same factory. Endpoints and session values are shared by all requests, so WebApiTest sets
 * them before a test and resets them after it.
 */
#include "WebApiHarness.h"

#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "pro/SessionManager.h"
#include "pro/WebApiSupport.h"

namespace webapitest {

const char kApiHost[] = "http://host.test";
const char kAppApiBase[] = "http://app.test/app";
const char kNotesApi[] = "http://notes.test/note/api";
// The one value here that ends in a slash; a path appended directly to it needs none of its own.
const char kCirclesApiBase[] = "http://circles.test/proapi/";
const char kFriendsApiBase[] = "http://friends.test/proapi";
const char kMessageServiceBase[] = "http://msg.test";

namespace {

using pro::webapi::Endpoint;

// One table serves both directions, so an endpoint added to it is set for a test and also reset
// afterwards. One left out would carry its value from test to test.
void SetAllEndpoints(bool test)
{
    const std::pair<Endpoint, const char*> values[] = {
        {Endpoint::ApiHost, kApiHost},
        {Endpoint::AppApiBase, kAppApiBase},
        {Endpoint::NotesApi, kNotesApi},
        {Endpoint::CirclesApiBase, kCirclesApiBase},
        {Endpoint::FriendsApiBase, kFriendsApiBase},
        {Endpoint::MessageServiceBase, kMessageServiceBase},
    };
    for (const auto& value : values) pro::webapi::SetEndpointUrl(value.first, test ? value.second : "");
}

// Compact JSON text of a value, UTF-8 as it is.
std::string Write(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Bad syntax shows in the reader's return value, but nesting past its stack limit throws; both
// come out as false here. After false, the content of value must not be used.
bool Parse(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

// One step of a path into a JSON document: a member name or an index.
struct Step {
    // Chooses the field that counts: position when true (name is then empty), name when false
    // (position is then 0).
    bool index;
    std::string name;
    Json::ArrayIndex position;
};
using Path = std::vector<Step>;

// Walks depth first and records containers as well as leaves, the root as an empty path. {"a":[1]}
// gives three paths: the root, a, and a[0]. path is one shared work buffer, so each push needs its
// pop or the siblings would inherit a wrong prefix.
void CollectPaths(const Json::Value& node, Path& path, std::vector<Path>& out)
{
    out.push_back(path);
    if (node.isObject()) {
        for (const std::string& name : node.getMemberNames()) {
            path.push_back(Step{false, name, 0});
            CollectPaths(node[name], path, out);
            path.pop_back();
        }
    } else if (node.isArray()) {
        for (Json::ArrayIndex i = 0; i < node.size(); ++i) {
            path.push_back(Step{true, std::string(), i});
            CollectPaths(node[i], path, out);
            path.pop_back();
        }
    }
}

// The node at `path` of a document whose shape is known (it was walked).
Json::Value& At(Json::Value& root, const Path& path)
{
    Json::Value* node = &root;
    // The non-const operator[] inserts a null member for an unknown name, so a path from another
    // document would change this one instead of failing.
    for (const Step& step : path) node = step.index ? &(*node)[step.position] : &(*node)[step.name];
    return *node;
}

// Nested(2, "[", "{}", "]") gives "[[{}]]". It loops rather than recurses, so a depth of 100000
// uses no stack here.
std::string Nested(int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// A literal with the NUL bytes inside it.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the closing NUL, which is dropped: "a\0b" has N = 4 and gives 3 bytes. Building
    // from the pointer alone would stop at the first inner NUL.
    return std::string(text, N - 1);
}

}  // namespace

void WebApiTest::SetUp()
{
    // Cleared here as well as in TearDown, so values left by code outside this fixture don't reach
    // the test.
    pro::CSessionManager::Clear();
    SetAllEndpoints(true);
}

void WebApiTest::TearDown()
{
    SetAllEndpoints(false);
    pro::CSessionManager::Clear();
}

void WebApiTest::SignIn(const std::string& resource, const std::string& userId)
{
    // Call this after SetUp, which would wipe the values, and before building a request that
    // should carry them. Both are written each time, so a second call replaces the pair.
    pro::CSessionManager::SetResource(resource);
    pro::CSessionManager::SetUserId(userId);
}

Wire WireOf(pro::CHttpRequest& request)
{
    // As the sender does it: the map, then the URL, then the method.
    const std::map<std::string, std::string> params = request.parameters();
    // parameters() has already run at this point; a request whose getters affect each other would
    // show different text in another order.
    Wire wire;
    wire.url = request.url();
    wire.method = request.method();
    const std::string text = pro::CHttpClient::EncodeParameters(params);
    if (wire.method == pro::HTTP_GET) {
        // The question mark is added whatever text holds, so the URL expected by a GET row must
        // contain it too.
        wire.url += "?" + text;
    } else {
        wire.body = text;
    }
    return wire;
}

WireRow Post(const std::string& name, std::function<pro::CHttpRequest*()> make, const std::string& url,
             const std::string& body, ResponseCheck responseIs)
{
    return WireRow{name, std::move(make), pro::HTTP_POST, url, body, std::move(responseIs)};
}

WireRow Get(const std::string& name, std::function<pro::CHttpRequest*()> make, const std::string& urlWithQuery,
            ResponseCheck responseIs)
{
    // The empty body matches WireOf, which fills body only for methods other than GET.
    return WireRow{name, std::move(make), pro::HTTP_GET, urlWithQuery, "", std::move(responseIs)};
}

void ExpectWire(const WireRow& row)
{
    SCOPED_TRACE(row.name);
    std::unique_ptr<pro::CHttpRequest> request(row.make());
    // A fatal assertion leaves only this function, so a caller that loops over rows goes on with
    // the next one.
    ASSERT_NE(request, nullptr);
    const Wire wire = WireOf(*request);
    EXPECT_EQ(wire.method, row.method);
    EXPECT_EQ(wire.url, row.url);
    EXPECT_EQ(wire.body, row.body);
    // A named string, because responseClass takes a non-const reference and may change it.
    std::string reply = "{\"state\":true}";
    std::unique_ptr<pro::CHttpResponse> response(request->responseClass(reply));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(row.responseIs(response.get())) << "response of another class";
    EXPECT_FALSE(response->isError());
}

// Adds "state" when it is absent: {"data":[1]} with false becomes {"data":[1],"state":false}. A
// body that doesn't parse or has a root other than an object comes back unchanged, since it has no
// member to set.
std::string WithState(const std::string& body, const Json::Value& state)
{
    Json::Value root;
    if (!Parse(body, root) || !root.isObject()) return body;
    root["state"] = state;
    return Write(root);
}

void RunFixtureRow(const FixtureRow& row)
{
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.shape, nullptr);
    const ResponseShape& shape = *row.shape;
    {
        // Runs before both constructions, because a class that writes the session store would
        // otherwise leave its first result for the second.
        if (shape.prepare) shape.prepare();
        std::string body = row.body;
        std::unique_ptr<pro::CHttpResponse> response(shape.make(body));
        ASSERT_NE(response, nullptr);
        row.check(response.get());
    }
    // Without untouched there is no way to tell whether the failed reply was read, so the second
    // pass is skipped.
    if (!shape.untouched) return;
    // The same data under a failed verdict is not read.
    if (shape.prepare) shape.prepare();
    std::string failed = WithState(row.body, Json::Value(false));
    std::unique_ptr<pro::CHttpResponse> response(shape.make(failed));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->isError());
    EXPECT_TRUE(shape.untouched(response.get())) << "read past an error verdict";
}

// Several entries do parse, such as {} and the 500-level nestings, so a caller can't take an error
// verdict for granted and has to ask isError().
std::vector<std::string> MalformedBodies()
{
    std::vector<std::string> bodies = {
        "",
        "   ",
        "not json",
        "<html>500</html>",
        "{",
        "}",
        "[",
        "{\"state\":true",
        "{\"state\":true}}",
        "{\"state\":true} trailing",
        "{\"state\":true,}",
        "{'state':true}",
        "{\"state\":NaN}",
        "\xEF\xBB\xBF{\"state\":true,\"data\":[{}]}",
        "/* note */ {\"state\":true, \"data\":[1] } // end",
        "null",
        "true",
        "false",
        "0",
        "1",
        "-1",
        "\"text\"",
        "\"\"",
        "[]",
        "[{\"state\":true}]",
        "[1,2,3]",
        "{}",
        "{\"state\":true,\"state\":false}",
        "{\"state\":false,\"state\":true,\"data\":{}}",
        "{\"state\":true,\"count\":1e400,\"data\":[{\"file_size\":-1e400}]}",
        "{\"state\":true,\"count\":" + std::string(400, '9') + "}",
        "{\"state\":true,\"data\":\"\xFF\xFE\x80\"}",
        Bytes("{\"state\":true,\"data\":[\"a\0b\"],\"url\":\"x\0y\"}"),
        Bytes("{\"state\":true,\"data\":{\"a\0b\":{\"file_id\":1}}}"),
        // Past the reader's nesting limit, at the root and under "data".
        Nested(100000, "[", "", "]"),
        "{\"state\":true,\"data\":" + Nested(5000, "[", "", "]") + "}",
        "{\"state\":true,\"data\":" + Nested(5000, "{\"a\":", "1", "}") + "}",
        // Deep but within it.
        "{\"state\":true,\"data\":" + Nested(500, "[", "{}", "]") + "}",
        "{\"state\":true,\"data\":[" + Nested(500, "{\"data\":", "[]", "}") + "]}",
    };
    return bodies;
}

// The integers sit at and just past the 32-bit and 64-bit limits. 4294967297 is 2^32 + 1, so an
// unchecked cut to 32 bits would turn it into a harmless-looking 1.
std::vector<Json::Value> HostileValues()
{
    static const char* const kTexts[] = {
        "null",
        "true",
        "false",
        "0",
        "1",
        "-1",
        "2",
        "2147483648",
        "4294967297",
        "-4294967297",
        "9223372036854775807",
        "9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e308",
        "-1e308",
        "1.5",
        "-0.0",
        "\"\"",
        "\"0\"",
        "\"abc\"",
        "\"12abc\"",
        "\"  -7\"",
        "\"99999999999999999999999\"",
        "\"\\u0000x\"",
        "\"\\u4e2d\"",
        "[]",
        "[null]",
        "[1,\"a\",{},[]]",
        "[[[[]]]]",
        "{}",
        "{\"a\":1}",
        "{\"state\":true,\"data\":[{\"type\":1}]}",
    };
    std::vector<Json::Value> values;
    for (const char* text : kTexts) {
        Json::Value value;
        // Only texts the reader accepts become values, so the result can be shorter than kTexts.
        if (Parse(text, value)) values.push_back(value);
    }
    return values;
}

// {"state":true,"data":[1]} has four nodes (root, state, data, data[0]), so H hostile values give
// 4 * H replacements plus 2 removals. A sample that doesn't parse gives an empty list, which
// RunHostileSweep reports.
std::vector<std::string> MutatedBodies(const std::string& sample)
{
    std::vector<std::string> bodies;
    Json::Value root;
    if (!Parse(sample, root)) return bodies;
    std::vector<Path> paths;
    Path path;
    CollectPaths(root, path, paths);
    const std::vector<Json::Value> hostile = HostileValues();
    for (const Path& where : paths) {
        for (const Json::Value& value : hostile) {
            // A fresh copy each time keeps every body exactly one change away from the sample.
            Json::Value copy = root;
            At(copy, where) = value;
            bodies.push_back(Write(copy));
        }
        // The root has no parent and array elements have no name, so neither is removed; the empty
        // test must come first because back() needs an element.
        if (!where.empty() && !where.back().index) {
            Json::Value copy = root;
            Path parent(where.begin(), where.end() - 1);
            At(copy, parent).removeMember(where.back().name);
            bodies.push_back(Write(copy));
        }
    }
    return bodies;
}

void RunHostileSweep(const ResponseShape& shape)
{
    SCOPED_TRACE(shape.name);
    {
        // The sample itself must be a success that reads something, or the
        // mutations prove little.
        if (shape.prepare) shape.prepare();
        std::string body = shape.sample;
        std::unique_ptr<pro::CHttpResponse> response(shape.make(body));
        ASSERT_NE(response, nullptr);
        ASSERT_FALSE(response->isError()) << "sample is not a successful reply";
        if (shape.untouched) {
            EXPECT_FALSE(shape.untouched(response.get())) << "sample reads nothing";
        }
    }
    std::vector<std::string> bodies = MalformedBodies();
    const std::vector<std::string> mutated = MutatedBodies(shape.sample);
    // A sample that parses has at least its root to mutate, so an empty list can only mean a parse
    // failure.
    EXPECT_FALSE(mutated.empty()) << "sample does not parse";
    bodies.insert(bodies.end(), mutated.begin(), mutated.end());

    int failures = 0;
    for (const std::string& original : bodies) {
        // Checked before each body. One body can add two failures below, so the count may reach 11
        // before the sweep stops.
        if (failures >= 10) {
            ADD_FAILURE() << "further failures not shown";
            return;
        }
        if (shape.prepare) shape.prepare();
        // The factory may change its argument; the copy keeps original intact for the failure
        // messages.
        std::string body = original;
        std::unique_ptr<pro::CHttpResponse> response;
        try {
            response.reset(shape.make(body));
        } catch (const std::exception& error) {
            ++failures;
            ADD_FAILURE() << "exception " << error.what() << " for body " << original;
            continue;
        } catch (...) {
            ++failures;
            ADD_FAILURE() << "exception for body " << original;
            continue;
        }
        if (response == nullptr) {
            ++failures;
            ADD_FAILURE() << "no response for body " << original;
            continue;
        }
        try {
            // untouched is asked only after an error verdict, as a mutated body that still
            // succeeds may well fill some fields.
            if (response->isError() && shape.untouched && !shape.untouched(response.get())) {
                ++failures;
                ADD_FAILURE() << "read past an error verdict for body " << original;
            }
            // Unlike untouched, this has to hold for successes and errors alike.
            if (shape.invariant && !shape.invariant(response.get())) {
                ++failures;
                ADD_FAILURE() << "invariant broken for body " << original;
            }
        } catch (...) {
            // Getters run inside untouched and invariant, so a throw from one is counted against
            // this body and the sweep continues.
            ++failures;
            ADD_FAILURE() << "a getter threw for body " << original;
        }
    }
}

}  // namespace webapitest
