#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pro/PickCodeRequest.h"
#include "pro/PickCodeResponse.h"
#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/PickCodeService.h"
#include "support/TestUtil.h"

namespace {

namespace pc = pro::pickcode;
using kivtest::LoopbackService;
using kivtest::PickCodeService;
using kivtest::ScopedSetting;

// Sixteen hexadecimal digits in small letters. The search for the key in recorded requests
// lower-cases the traffic and not this text, so a capital here would make that search miss a key
// that was sent.
const char kKey[] = "0f1e2d3c4b5a6978";
const int kSecureLength = 32;

// Answers false to each network error it is told of, so a test gives the sender no encouragement
// to go on after a failure.
class NoRetry : public pro::INetError {
public:
    bool NetError() override { return false; }
};

// Computes the token that a reply must carry: the MD5, in small letters, of pick code, pick time,
// size and key joined in that order with no separator. The mask is not covered, so a reply whose
// mask was changed still has a matching token.
std::string Token(const std::string& pickCode, const std::string& pickTime, long long psize, const std::string& key)
{
    return Utils::StringToLowerCase(Utils::GetMD5(pickCode + pickTime + Utils::StringI2S(psize) + key));
}

// What a failed response must look like to its caller: each file getter gives its empty value or
// 0, so nothing half read from a refused reply can be used by mistake.
void ExpectNoFileData(const pro::CPickCodeResponse& response)
{
    EXPECT_EQ(response.GetFileName(), "");
    EXPECT_EQ(response.GetFileId(), "");
    EXPECT_EQ(response.GetQuickId(), "");
    EXPECT_EQ(response.GetFileSize(), 0);
    EXPECT_TRUE(response.GetDownloadUrls().empty());
}

class PickCode : public ::testing::Test {
protected:
    void SetUp() override
    {
        pro::CSessionManager::Clear();
        ASSERT_TRUE(service_.Start());
        // Set only after Start has succeeded, because the address comes from the running service.
        // The request takes no address from the test, so this setting is what leads it to the
        // loopback service.
        url_ = std::make_unique<ScopedSetting>(Settings::Key::PickCodeEndpointUrl,
                                               service_.BaseUrl() + PickCodeService::kPath);
    }
    void TearDown() override { service_.Stop(); }

    // Makes one full exchange: the request encodes the code, the service answers and sendSync
    // returns the response. The caller owns the result, which may be null, so tests assert on that
    // before they use it. The policy is a local object, which is enough because the call is
    // synchronous.
    std::unique_ptr<pro::CPickCodeResponse> Resolve(const std::string& pickCode)
    {
        pro::CPickCodeRequest request(pickCode, "");
        NoRetry policy;
        return std::unique_ptr<pro::CPickCodeResponse>(
            static_cast<pro::CPickCodeResponse*>(request.sendSync(&policy)));
    }

    // Sends a form body as it stands and reads the reply as the request would.
    std::unique_ptr<pro::CPickCodeResponse> PostRaw(const std::map<std::string, std::string>& form)
    {
        XPHttpClient client;
        std::string reply;
        bool networkError = false;
        if (!client.Post(service_.BaseUrl() + PickCodeService::kPath, pro::CHttpClient::EncodeParameters(form), reply,
                         networkError)) {
            // Null means that the post itself failed. A refusal by the service is still a reply
            // and comes back as a response with an error.
            return nullptr;
        }
        return std::make_unique<pro::CPickCodeResponse>(reply);
    }

    // The members are built in this order: the key and the length are set before the service
    // exists, and service_ must precede endpoint_, which is constructed from it.
    ScopedSetting key_{Settings::Key::PickCodeKey, kKey};
    ScopedSetting length_{Settings::Key::SecureStringLength, std::to_string(kSecureLength)};
    LoopbackService service_;
    PickCodeService endpoint_{service_, kKey, kSecureLength};
    std::unique_ptr<ScopedSetting> url_;
};

// Every recipe of the table, both ways: the endpoint checks the request,
// the response checks the endpoint's reply.
TEST_F(PickCode, ResolvesThroughTheEndpointWithEveryRecipe)
{
    const std::vector<std::string> pickCodes = {"c8fT2x", "hQ01aa", "m7k2Pz", "rr9vX0", "wZ4c1b", "A1b2c3", "7uu8vv", "k"};
    for (const pc::Recipe& recipe : pc::kRecipes) {
        bool covered = false;
        // RecipeFor gives a reference into the table, so comparing addresses tells which entry the
        // first character selects. This makes the test fail when a recipe is added to the table
        // and no code in the list reaches it.
        for (const std::string& code : pickCodes) covered |= &pc::RecipeFor(code[0]) == &recipe;
        ASSERT_TRUE(covered) << "recipe " << recipe.mark << " not exercised";
    }

    int n = 0;
    for (const std::string& code : pickCodes) {
        SCOPED_TRACE(code);
        PickCodeService::File file;
        file.name = "报告-" + code + ".pdf";
        // The text holds 39 digits, and n % 10 adds exactly one more to reach the 40 that a SHA-1
        // needs. It also differs from code to code, as the size does, so an answer for the wrong
        // file would show.
        file.sha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD8070" + std::to_string(n % 10);
        file.quickId = "QUICK" + code;
        file.size = 3 * 1024 * 1024 + 123 + n;
        // Deliberately not in alphabetical order: a response that sorted its sources would fail
        // the comparison below.
        file.urls = {"http://127.0.0.1:1/b/" + code, "http://127.0.0.1:1/a/" + code};
        endpoint_.AddFile(code, file);

        std::unique_ptr<pro::CPickCodeResponse> response = Resolve(code);
        ASSERT_NE(response, nullptr);
        // Checked before the response, so that a request the service turned down is reported by
        // its cause and not just as a failed reply.
        EXPECT_EQ(endpoint_.LastProblem(), "");
        ASSERT_FALSE(response->isError()) << response->errorCode();
        EXPECT_EQ(response->errorCode(), 0);
        EXPECT_EQ(response->GetFileName(), file.name);
        EXPECT_EQ(response->GetFileId(), file.sha1);
        EXPECT_EQ(response->GetQuickId(), file.quickId);
        EXPECT_EQ(response->GetFileSize(), file.size);
        EXPECT_EQ(response->GetDownloadUrls(), file.urls);  // the reply's order
        ++n;
    }
    EXPECT_EQ(endpoint_.Valid(), n);
    // Compares the exact text, including indentation and the order of the members. It belongs to
    // the last code sent, so "k" must stay at the end of the list or this text must change with
    // it.
    EXPECT_EQ(endpoint_.LastPayload(), "{\n   \"client_version\" : \"3.0\",\n   \"file_answer\" : \"\",\n"
                                       "   \"pick_code\" : \"k\"\n}\n");

    // The key itself never travels.
    for (const kivtest::RecordedRequest& request : service_.Requests()) {
        EXPECT_EQ(Utils::StringToLowerCase(request.raw).find(kKey), std::string::npos);
    }
}

TEST_F(PickCode, FileSizePastTwoToTheThirtyOneIsKeptExactly)
{
    // Each size catches a different loss: 2147483648 no longer fits a signed 32-bit integer,
    // 4294967301 is 2^32 + 5 and would be cut to 5 in 32 bits, and 9007199254740993 is 2^53 + 1,
    // which a double would round to 9007199254740992.
    const std::vector<long long> sizes = {2147483647LL, 2147483648LL, 4294967301LL, 9007199254740993LL};
    for (long long size : sizes) {
        SCOPED_TRACE(size);
        PickCodeService::File file;
        file.name = "big.iso";
        file.size = size;
        file.urls = {"http://127.0.0.1:1/big"};
        endpoint_.AddFile("cbig", file);
        std::unique_ptr<pro::CPickCodeResponse> response = Resolve("cbig");
        ASSERT_NE(response, nullptr);
        ASSERT_FALSE(response->isError());
        EXPECT_EQ(response->GetFileSize(), size);
    }
}

TEST_F(PickCode, ReplyTokenAlteredInOneCharacterGives1023)
{
    PickCodeService::File file;
    file.name = "a.txt";
    file.size = 10;
    file.urls = {"http://127.0.0.1:1/a"};
    endpoint_.AddFile("hx", file);
    endpoint_.SetTamperReplyToken(true);

    std::unique_ptr<pro::CPickCodeResponse> response = Resolve("hx");
    ASSERT_NE(response, nullptr);
    // The request was accepted, so the error below can only come from the client's own check of
    // the reply.
    EXPECT_EQ(endpoint_.Valid(), 1);
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(response->errorCode(), 1023);
    ExpectNoFileData(*response);
}

TEST_F(PickCode, EndpointRefusesARequestTokenAlteredInOneCharacter)
{
    PickCodeService::File file;
    file.name = "a.txt";
    file.size = 10;
    endpoint_.AddFile("wq", file);
    pro::CPickCodeRequest request("wq", "");
    // The fields are taken once and then copied, so the two posts differ in a single character of
    // the token and in nothing else.
    const std::map<std::string, std::string> form = request.parameters();

    std::unique_ptr<pro::CPickCodeResponse> good = PostRaw(form);
    ASSERT_NE(good, nullptr);
    EXPECT_FALSE(good->isError());
    EXPECT_EQ(endpoint_.Valid(), 1);

    std::map<std::string, std::string> altered = form;
    std::string& token = altered["token"];
    ASSERT_EQ(token.size(), 32u);
    // Picks a replacement that is sure to differ: an 'a' becomes 'b', and any other character
    // becomes 'a'. The length stays 32, so the value is refused and not the shape.
    token[7] = token[7] == 'a' ? 'b' : 'a';
    std::unique_ptr<pro::CPickCodeResponse> refused = PostRaw(altered);
    ASSERT_NE(refused, nullptr);
    // Still 1 from the good post: the count did not rise for the altered one.
    EXPECT_EQ(endpoint_.Valid(), 1);
    EXPECT_EQ(endpoint_.LastProblem(), "token");
    // The refusal has no code of its own: the client's code stands in.
    EXPECT_TRUE(refused->isError());
    EXPECT_EQ(refused->errorCode(), 1023);
    EXPECT_EQ(refused->errorMessage(), "提取码请求校验失败");
    ExpectNoFileData(*refused);
}

TEST_F(PickCode, StateFalseCarriesTheServiceCodeAndMessage)
{
    endpoint_.AddRefusal("rgone", 402, "提取码已失效");
    std::unique_ptr<pro::CPickCodeResponse> response = Resolve("rgone");
    ASSERT_NE(response, nullptr);
    // A refusal of the code is not a refusal of the request: the exchange was valid, and the error
    // is the service's answer about this code.
    EXPECT_EQ(endpoint_.Valid(), 1);
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(response->errorCode(), 402);
    EXPECT_EQ(response->errorMessage(), "提取码已失效");
    ExpectNoFileData(*response);
}

TEST_F(PickCode, EmptyDownloadUrlListIsNoError)
{
    PickCodeService::File file;
    file.name = "empty-urls.bin";
    file.sha1 = "0123456789ABCDEF0123456789ABCDEF01234567";
    file.size = 77;
    endpoint_.AddFile("mnone", file);
    std::unique_ptr<pro::CPickCodeResponse> response = Resolve("mnone");
    ASSERT_NE(response, nullptr);
    EXPECT_FALSE(response->isError());
    EXPECT_EQ(response->errorCode(), 0);
    EXPECT_EQ(response->GetFileName(), "empty-urls.bin");
    EXPECT_EQ(response->GetFileSize(), 77);
    // A caller must therefore check the list itself, since isError does not tell that there is
    // nothing to download from.
    EXPECT_TRUE(response->GetDownloadUrls().empty());
}

// Replies that must not be trusted, read straight from their bodies.
TEST_F(PickCode, RepliesThatCannotBeReadCarryNoFileData)
{
    PickCodeService::File file;
    file.name = "x.bin";
    file.size = 5;
    file.urls = {"http://127.0.0.1:1/x", ""};
    const std::string filePayload = PickCodeService::FilePayload(file);
    auto wrap = [](const std::string& payload) { return PickCodeService::WrapReply(payload, 'c', kKey, kSecureLength); };
    // Rewrites members of a wrapped reply; the token is made right again
    // unless the edit is of the token itself.
    auto edit = [](const std::string& body, const std::map<std::string, Json::Value>& members, bool resign) {
        Json::Value root;
        Utils::ParseJson(body, root);
        for (const auto& member : members) root[member.first] = member.second;
        // Signing again lets the edited field reach its own check, such as a psize of 4096, where
        // a stale token would hide it. The mask case passes false as well, because the token does
        // not cover the mask.
        if (resign) {
            root["token"] = Token(root["pickcode"].asString(), root["picktime"].asString(), root["psize"].asInt64(), kKey);
        }
        return Json::writeString(Json::StreamWriterBuilder(), root);
    };
    // A "picktime" whose first offset decodes to `past` beyond its bound.
    auto outOfBounds = [&](const std::string& body, int past) {
        Json::Value root;
        Utils::ParseJson(body, root);
        // Has to be the recipe for the character that wrap passes to WrapReply. With another one
        // the letter and the offsets would be decoded by the wrong rules.
        const pc::Recipe& recipe = pc::RecipeFor('c');
        int letterIndex = 0;
        pc::DecodeLetter(recipe, root["pickcode"].asString()[1], letterIndex);
        int offsets[3];
        pc::DecodePickTime(recipe, root["picktime"].asString(), letterIndex, offsets);
        // The bound itself is still allowed, so past = 1 gives the smallest offset that must be
        // refused. The other two offsets and the letter index are encoded again as they were,
        // which leaves this one as the only change.
        offsets[0] = pc::OffsetBound(recipe, 0, kSecureLength) + past;
        return edit(body, {{"picktime", pc::EncodePickTime(recipe, letterIndex, offsets)}}, true);
    };

    struct Case {
        const char* what;
        std::string body;
        int code;
        std::string message;
    };
    Json::Value negative;
    Utils::ParseJson(filePayload, negative);
    negative["FileSize"] = -5;
    // The payload with its "Sha1" replaced (removed for a null value).
    auto withSha1 = [&](const Json::Value& sha1) {
        Json::Value payload;
        Utils::ParseJson(filePayload, payload);
        if (sha1.isNull())
            payload.removeMember("Sha1");
        else
            payload["Sha1"] = sha1;
        return wrap(Json::writeString(Json::StreamWriterBuilder(), payload));
    };
    // Every case but the envelope error expects 1023 and no message, the client's own code for a
    // reply it can't use. The digest cases sit on both sides of the length of 40, with 39 and 41
    // digits, and then keep 40 but end in a G. The other key is also sixteen hexadecimal digits,
    // so its case is about a mismatch and not about the key's form.
    const std::vector<Case> cases = {
        {"not JSON", "<html>502 Bad Gateway</html>", 1023, ""},
        {"no payload at all", "{\"state\":true}", 1023, ""},
        {"envelope error keeps its code", "{\"state\":false,\"error\":\"系统繁忙\",\"code\":7}", 7, "系统繁忙"},
        {"payload not JSON", wrap("State=true"), 1023, ""},
        {"payload an array", wrap("[{\"State\":true}]"), 1023, ""},
        {"payload without State", wrap("{\"FileName\":\"x.bin\",\"FileSize\":5}"), 1023, ""},
        {"negative FileSize", wrap(Json::writeString(Json::StreamWriterBuilder(), negative)), 1023, ""},
        {"no Sha1", withSha1(Json::Value()), 1023, ""},
        {"empty Sha1", withSha1(""), 1023, ""},
        {"Sha1 of 39 digits", withSha1("DA39A3EE5E6B4B0D3255BFEF95601890AFD8070"), 1023, ""},
        {"Sha1 of 41 digits", withSha1("DA39A3EE5E6B4B0D3255BFEF95601890AFD807090"), 1023, ""},
        {"Sha1 not hexadecimal", withSha1("DA39A3EE5E6B4B0D3255BFEF95601890AFD8070G"), 1023, ""},
        {"Sha1 a number", withSha1(Json::Value(1234567890)), 1023, ""},
        {"psize past the payload", edit(wrap(filePayload), {{"psize", 4096}}, true), 1023, ""},
        {"psize zero", edit(wrap(filePayload), {{"psize", 0}}, true), 1023, ""},
        {"offset just past its bound", outOfBounds(wrap(filePayload), 1), 1023, ""},
        {"offset past the secure string", outOfBounds(wrap(filePayload), 900), 1023, ""},
        {"picktime not digits", edit(wrap(filePayload), {{"picktime", "4abc123456"}}, true), 1023, ""},
        {"pickcode too short", edit(wrap(filePayload), {{"pickcode", "c"}}, true), 1023, ""},
        {"mask too short", edit(wrap(filePayload), {{"mask", Utils::Base64Encode(Utils::EncryptAES("abc", kKey))}}, false),
         1023, ""},
        {"token altered", edit(wrap(filePayload), {{"token", std::string(32, '0')}}, false), 1023, ""},
        {"wrapped under another key", PickCodeService::WrapReply(filePayload, 'c', "fedcba9876543210", kSecureLength),
         1023, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = c.body;
        pro::CPickCodeResponse response(body);
        EXPECT_TRUE(response.isError());
        EXPECT_EQ(response.errorCode(), c.code);
        EXPECT_EQ(response.errorMessage(), c.message);
        ExpectNoFileData(response);
    }

    // The same reply untouched reads; the empty URL is no source; a digest
    // in small letters is the same digest.
    std::string body = withSha1("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Serves as the control for the table: it goes through the same helpers and is read, so the
    // refusals above are due to the edits and not to a payload that never worked.
    pro::CPickCodeResponse response(body);
    EXPECT_FALSE(response.isError());
    EXPECT_EQ(response.GetFileId(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(response.GetFileSize(), 5);
    EXPECT_EQ(response.GetDownloadUrls(), std::vector<std::string>{"http://127.0.0.1:1/x"});
}

// Without a proper key the exchange protects nothing: no field of the
// request's own is sent and no reply is believed.
TEST_F(PickCode, UnusableKeyOrLengthSendsNoFieldsAndReadsNoReply)
{
    PickCodeService::File file;
    file.name = "x.bin";
    file.size = 5;
    endpoint_.AddFile("cx", file);
    // One setting is bad at a time. Among them are a key one digit short, a key of the right
    // length that ends in a g, a length of 8, which is too small, and a length that is no number.
    const std::vector<std::pair<Settings::Key, std::string>> settings = {
        {Settings::Key::PickCodeKey, ""},
        {Settings::Key::PickCodeKey, "0f1e2d3c4b5a697"},
        {Settings::Key::PickCodeKey, "0f1e2d3c4b5a697g"},
        {Settings::Key::SecureStringLength, "8"},
        {Settings::Key::SecureStringLength, "x"},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.second);
        // Lives for one round of the loop, on top of the fixture's usable key and length.
        ScopedSetting bad(setting.first, setting.second);
        // Needed for the exact count below, which would otherwise include the requests of earlier
        // rounds.
        service_.ClearRequests();
        std::unique_ptr<pro::CPickCodeResponse> response = Resolve("cx");
        ASSERT_NE(response, nullptr);
        ASSERT_EQ(service_.RequestCount(), 1u);
        // The request still goes out, but with this one field: neither the pick code nor a token
        // is in the body.
        EXPECT_EQ(service_.Requests()[0].body, "api_version=2.0");
        EXPECT_TRUE(response->isError());
        EXPECT_EQ(response->errorCode(), 1023);
        ExpectNoFileData(*response);
    }
    EXPECT_EQ(endpoint_.Valid(), 0);

    // A reply made with an empty key is refused under an empty key.
    ScopedSetting empty(Settings::Key::PickCodeKey, "");
    std::string body = PickCodeService::WrapReply(PickCodeService::FilePayload(file), 'c', "", kSecureLength);
    pro::CPickCodeResponse response(body);
    EXPECT_TRUE(response.isError());
    EXPECT_EQ(response.errorCode(), 1023);
}

TEST(PickCodeKeys, SecureStringsHaveTheLengthAndAlphabet)
{
    std::string out = "stale";
    // A count of 0 succeeds and empties the output, so old content never survives a call that had
    // nothing to generate.
    EXPECT_TRUE(pro::CPickCodeRequest::_GenSecureString(0, out));
    EXPECT_EQ(out, "");
    std::set<std::string> seen;
    std::string all;
    for (int count : {1, 5, 32, 512}) {
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(pro::CPickCodeRequest::_GenSecureString(count, out));
            ASSERT_EQ(out.size(), static_cast<size_t>(count));
            for (char c : out) {
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << int(c);
            }
            // Short strings are left out because they may repeat by chance: a single character has
            // only 62 values. The counts 32 and 512 with four rounds each give the 8 distinct
            // strings expected below.
            if (count >= 32) seen.insert(out);
            all += out;
        }
    }
    EXPECT_EQ(seen.size(), 8u);  // fresh every time
    // By now the text holds 4 * (1 + 5 + 32 + 512) = 2200 characters, so a class that is absent
    // points to a generator that never draws it and not to bad luck.
    EXPECT_NE(all.find_first_of("0123456789"), std::string::npos);
    EXPECT_NE(all.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(all.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

// Every number of every recipe comes back from its encoding, and a key is
// rebuilt from the numbers it was made with.
TEST(PickCodeKeys, RecipeEncodingsAreInvertibleAndKeysRebuild)
{
    std::string secure;
    ASSERT_TRUE(pro::CPickCodeRequest::_GenSecureString(pc::kMaxSecureLength, secure));
    for (const pc::Recipe& recipe : pc::kRecipes) {
        SCOPED_TRACE(recipe.mark);
        std::set<char> letters;
        for (int i = 0; i < pc::kLetterCount; ++i) {
            char letter = pc::EncodeLetter(recipe, i);
            letters.insert(letter);
            int back = -1;
            ASSERT_TRUE(pc::DecodeLetter(recipe, letter, back));
            ASSERT_EQ(back, i);
            for (int n = 0; n < pc::kOffsetCount; ++n) {
                // The bound is inclusive, so the loop ends on the largest offset that the recipe
                // allows at the greatest length.
                for (int offset = 0; offset <= pc::OffsetBound(recipe, n, pc::kMaxSecureLength); ++offset) {
                    // The letter index takes part in the encoding, so the same index must be given
                    // to DecodeOffset. The result stays below 1000 and so fits three decimal
                    // digits.
                    int group = pc::EncodeOffset(recipe, n, offset, i);
                    ASSERT_GE(group, 0);
                    ASSERT_LT(group, 1000);
                    ASSERT_EQ(pc::DecodeOffset(recipe, n, group, i), offset);
                }
            }
        }
        // With 26 different letters no two indexes share one, which is what makes a letter
        // decodable.
        EXPECT_EQ(letters.size(), 26u);

        // A selector of '\0' means that the recipe has no first character of its own. A '9' is
        // used to reach it, and the check of key[0] against the mark confirms that it does.
        const std::string selector(1, recipe.selector == '\0' ? '9' : recipe.selector);
        for (int round = 0; round < 50; ++round) {
            // Repeated because the letter index and the offsets are chosen inside the call and
            // can't be set from here. They come back with the key, which lets the next step
            // rebuild it.
            pro::PickCodePasswords passwords = pro::CPickCodeRequest::_GenPasswords(selector + "abc", secure.substr(0, 32));
            const std::string key = passwords.key;
            ASSERT_EQ(key.size(), 16u);
            EXPECT_EQ(key[0], recipe.mark);
            // The rebuild gets only the mark and none of the "abc" that followed the selector, so
            // the key must depend on nothing of the pick code beyond its first character.
            EXPECT_EQ(key, pro::CPickCodeRequest::_GetPassword(std::string(1, recipe.mark), secure.substr(0, 32),
                                                                passwords.letterIndex, passwords.offset1,
                                                                passwords.offset2, passwords.offset3));
        }
        // The largest first offset for a secure string of 32 characters. It still gives a full
        // key, while top + 1, an offset of -1 or a letter index of 26 (valid ones run from 0 to
        // 25) gives an empty string. Callers must test for that empty result, as it is how a
        // failure is told.
        const int top = pc::OffsetBound(recipe, 0, 32);
        EXPECT_EQ(pro::CPickCodeRequest::_GetPassword(selector, secure.substr(0, 32), 0, top, 0, 0).size(), 16u);
        EXPECT_EQ(pro::CPickCodeRequest::_GetPassword(selector, secure.substr(0, 32), 0, top + 1, 0, 0), "");
        EXPECT_EQ(pro::CPickCodeRequest::_GetPassword(selector, secure.substr(0, 32), 0, 0, -1, 0), "");
        EXPECT_EQ(pro::CPickCodeRequest::_GetPassword(selector, secure.substr(0, 32), 26, 0, 0, 0), "");
    }
}

}  // namespace
