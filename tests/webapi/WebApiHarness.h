#pragma once

// Test harness of the web-API catalogue: test endpoints and a clean session
// store per test, the wire text of a request, a table runner for requests,
// one for response fixtures and the hostile-body sweep. Each family adds
// its rows and its response shapes; the runners are shared.

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pro/HttpRequest.h"
#include "pro/HttpResponse.h"

namespace webapitest {

// Distinct test endpoints, so that a row shows which one a request uses.
extern const char kApiHost[];             // "http://host.test"
extern const char kAppApiBase[];          // "http://app.test/app"
extern const char kNotesApi[];            // "http://notes.test/note/api"
extern const char kCirclesApiBase[];      // "http://circles.test/proapi/"
extern const char kFriendsApiBase[];      // "http://friends.test/proapi"
extern const char kMessageServiceBase[];  // "http://msg.test"

// Points every endpoint at the test values and empties the session store;
// TearDown puts the defaults back and empties the store again.
class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Resource and user id of a signed-in session ("" leaves one unset).
    static void SignIn(const std::string& resource, const std::string& userId);
};

// ---------------------------------------------------------------- requests

// What the sender puts on the wire for a request: for GET the URL with its
// query and no body, for POST the URL and the form body.
struct Wire {
    pro::HttpMethod method;
    std::string url;
    std::string body;
};
Wire WireOf(pro::CHttpRequest& request);

using ResponseCheck = std::function<bool(pro::CHttpResponse*)>;

// True when the response is of class R (dynamic_cast).
template <class R>
ResponseCheck ResponseIs()
{
    return [](pro::CHttpResponse* response) { return dynamic_cast<R*>(response) != nullptr; };
}

// One request of the wire table.
struct WireRow {
    std::string name;
    std::function<pro::CHttpRequest*()> make;
    pro::HttpMethod method;
    std::string url;   // GET: with the query
    std::string body;  // POST: the form body; "" for GET
    ResponseCheck responseIs;
};

// Rows of either method: a POST with its form body, a GET with its query.
WireRow Post(const std::string& name, std::function<pro::CHttpRequest*()> make, const std::string& url,
             const std::string& body, ResponseCheck responseIs);
WireRow Get(const std::string& name, std::function<pro::CHttpRequest*()> make, const std::string& urlWithQuery,
            ResponseCheck responseIs);

// Builds the request, compares its wire text, and checks the class of the
// response that responseClass makes from a successful reply.
void ExpectWire(const WireRow& row);

// ---------------------------------------------------------------- responses

using ResponseFactory = std::function<pro::CHttpResponse*(std::string& body)>;

template <class R>
ResponseFactory Make()
{
    return [](std::string& body) -> pro::CHttpResponse* { return new R(body); };
}

// What the fixture table and the sweep know of one response class.
struct ResponseShape {
    std::string name;
    ResponseFactory make;
    // A successful reply carrying every key the class reads (the sweep
    // mutates every node of it).
    std::string sample;
    // True when every getter still shows its construction value (and, for
    // a class that writes the session store, the store kept what prepare
    // put there).
    std::function<bool(pro::CHttpResponse*)> untouched;
    // Runs before each construction; may be empty.
    std::function<void()> prepare;
    // Holds for every response whatever the body (no null record in a
    // list, ...); may be empty.
    std::function<bool(pro::CHttpResponse*)> invariant;
};

// A row of the response fixture table: a body and what the response must
// read from it. The runner also sends the body with "state" false and
// expects every getter untouched.
struct FixtureRow {
    std::string name;
    const ResponseShape* shape;
    std::string body;
    std::function<void(pro::CHttpResponse*)> check;
};

template <class R>
std::function<void(pro::CHttpResponse*)> Expect(std::function<void(R&)> check)
{
    return [check](pro::CHttpResponse* response) {
        R* typed = dynamic_cast<R*>(response);
        ASSERT_NE(typed, nullptr);
        check(*typed);
    };
}

void RunFixtureRow(const FixtureRow& row);

// The body with its root "state" replaced (the body must be an object).
std::string WithState(const std::string& body, const Json::Value& state);

// ---------------------------------------------------------------- hostile bodies

// Bodies that are not a usable object: not JSON, other roots, too deep.
std::vector<std::string> MalformedBodies();
// Values of the wrong kind and out-of-range numbers, as parsed values.
std::vector<Json::Value> HostileValues();
// The sample with every node in turn replaced by each hostile value, and
// every member in turn removed.
std::vector<std::string> MutatedBodies(const std::string& sample);

// Every malformed and mutated body through the response class: no exception,
// no crash, untouched after an error verdict, invariant always.
void RunHostileSweep(const ResponseShape& shape);

}  // namespace webapitest
