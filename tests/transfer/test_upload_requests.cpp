// The negotiation requests on the wire and the reading of their replies.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "UploadFixture.h"
#include "pro/UploadRequest.h"
#include "pro/UploadResponse.h"

namespace {

using kivtest::ScriptedReply;
using kivtest::UploadService;
using kivtest::UploadSession;
using Params = std::map<std::string, std::string>;

// Both ids have 40 characters, the length of the hex digests expected below. Their letters differ,
// so a swap of the two would change both the body and the signature.
const std::string kFileId(40, 'F');
const std::string kQuickId(40, 'Q');

std::string Hash(const std::string& text)
{
    // A failed hash is recorded by EXPECT and not ASSERT, because ASSERT cannot be used in a
    // function that returns a value. The caller then goes on with whatever `out` holds.
    std::string out;
    EXPECT_TRUE(Utils::GetHash(text, out));
    return out;
}

// The signatures as the service computes them.
std::string DispatchSig(const std::string& fileId, const std::string& quickId, const std::string& pickCode,
                        const std::string& target)
{
    // The parts are joined with no separator, so their order is part of the formula. An empty id
    // or pick code simply adds nothing.
    std::string inner = Hash(UploadSession::kUserId + fileId + quickId + pickCode + target + "0");
    // The inner digest is lower-cased before it is hashed again, since the case of its letters
    // changes the outer hash. The outer digest keeps the case that Hash gives it.
    return Hash(UploadSession::kUserKey + Utils::StringToLowerCase(inner) + UploadSession::kFiller);
}

// Of the request's values only the upload key goes in, so time, pick code and file size can differ
// between requests that carry the same signature.
std::string UploadSig(const std::string& uploadKey) { return Hash(UploadSession::kFiller + uploadKey + "0"); }

std::string RecordedRequestField(const kivtest::RecordedRequest& request, const std::string& key)
{
    return kivtest::RecordedRequest::ParseForm(request.body)[key];
}

class UploadRequestTest : public kivtest::UploadFixture {
protected:
    // Sends `request` synchronously; the last request the service saw.
    kivtest::RecordedRequest Send(pro::CHttpRequest& request, std::unique_ptr<pro::CHttpResponse>* reply = nullptr)
    {
        // Old requests are dropped first, so that the last one recorded belongs to this send and
        // not to an earlier one.
        loopback.ClearRequests();
        std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));
        EXPECT_NE(nullptr, response);
        // The caller's old response is destroyed here. A pointer taken from it before this call
        // must not be used afterwards. Without `reply` the response ends with this function.
        if (reply) *reply = std::move(response);
        std::vector<kivtest::RecordedRequest> seen = loopback.Requests();
        // If nothing reached the service, an empty request comes back and the caller's comparisons
        // fail, where back() on an empty vector would be undefined.
        return seen.empty() ? kivtest::RecordedRequest() : seen.back();
    }
};

TEST_F(UploadRequestTest, DispatchSignatureMatchesAFixedValue)
{
    // Worked out once by hand from the formula, so that the client and the
    // test service cannot share a mistake.
    pro::CUploadDispatchRequest request(kFileId, kQuickId, "a.txt", "5678", "", 10, "", false, false);
    EXPECT_EQ("C7D1390403596AFC5D7DD08699AE481206BFBD50", request._getDispatchSignature());
    EXPECT_EQ("BA208F10A68F9A2C29976B6ED6D5FB93E386F549", pro::_getUploadSignature("upkey-1"));
}

TEST_F(UploadRequestTest, DispatchGoesToTheUrlOfItsKindWithQueryAndBodyInOrder)
{
    struct Case {
        const char* name;
        std::string pickCode;
        bool packet;
        bool cancel;
        std::string path;
        std::string base;
        std::string body;
    };
    // The keys stand in byte order, so packet and path fall between filesize and pickcode, and
    // user_id comes before userid. Values are form-encoded: "a b&c.txt" becomes "a+b%26c.txt".
    const std::string common = "api_version=2.0&fileid=" + kFileId + "&filename=a+b%26c.txt&filesize=1234";
    const std::string tail = "&quickid=" + kQuickId + "&source=r&target=56%2678&user_id=u1&userid=u1";
    // An empty pick code leads to the upload URL and a filled one to the resume URL, while cancel
    // wins over the pick code: the second and third cases differ in that flag alone and have the
    // same body.
    const Case cases[] = {
        {"new upload", "", false, false, "", uploads.UploadUrl(), common + "&pickcode=" + tail},
        {"resume", "pc1", false, false, "", uploads.ResumeUrl(), common + "&pickcode=pc1" + tail},
        {"cancel with a pick code", "pc1", false, true, "", uploads.CancelUrl(), common + "&pickcode=pc1" + tail},
        {"zip packet into sub-folders", "", true, false, "x/y z", uploads.UploadUrl(),
         common + "&packet=1&path=x%2Fy+z&pickcode=" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pro::CUploadDispatchRequest request(kFileId, kQuickId, "a b&c.txt", "56&78", c.pickCode, 1234, c.path,
                                            c.packet, c.cancel);
        kivtest::RecordedRequest seen = Send(request);
        // The signature is made from the raw target "56&78", although the body carries it as
        // "56%2678". Signing the encoded text would give another hash.
        const std::string sig = DispatchSig(kFileId, kQuickId, c.pickCode, "56&78");
        EXPECT_EQ("POST", seen.method);
        // The recorded target has no scheme or host, so the loopback's base is cut from the
        // expected URL. A packet is named twice, after the signature in the query and again in the
        // body.
        EXPECT_EQ(c.base.substr(loopback.BaseUrl().size()) + "?appid=0&appversion=1.0.2.26&format=json&isp=0&sig=" +
                      sig + (c.packet ? "&packet=1" : ""),
                  seen.target);
        EXPECT_EQ(c.body, seen.body);
        EXPECT_EQ(std::to_string(c.body.size()), seen.Header("Content-Length"));
    }
    // The service checked keys, order and signature: nothing refused on
    // those grounds (the pick codes it never handed out aside).
    for (const std::string& problem : uploads.Problems())
        EXPECT_TRUE(problem.find("signature") == std::string::npos && problem.find("keys") == std::string::npos)
            << problem;
}

TEST_F(UploadRequestTest, SetFileIdResignsTheNextSend)
{
    // The request starts without a file id and is still signed and accepted, with an empty fileid
    // field in its body.
    pro::CUploadDispatchRequest request("", kQuickId, "a.txt", "0", "", 7, "", false, false);
    kivtest::RecordedRequest first = Send(request);
    // The file id is part of the inner hash, so a signature kept from the first send would be
    // wrong for the second. It has to be computed again after this call.
    request.SetFileId(kFileId);
    kivtest::RecordedRequest second = Send(request);
    EXPECT_NE(std::string::npos, first.target.find("&sig=" + DispatchSig("", kQuickId, "", "0")));
    EXPECT_NE(std::string::npos, second.target.find("&sig=" + DispatchSig(kFileId, kQuickId, "", "0")));
    EXPECT_EQ("", RecordedRequestField(first, "fileid"));
    EXPECT_EQ(kFileId, RecordedRequestField(second, "fileid"));
    EXPECT_TRUE(uploads.Problems().empty()) << uploads.LastProblem();
}

TEST_F(UploadRequestTest, CheckAndChunkUrlsCarryTheUploadQuery)
{
    const std::string server = uploads.ServerUrl();
    const std::string query = "?appid=0&appversion=1.0.2.26&format=json&ets=1700000000&filesize=2621440&userid=u1"
                              "&pickcode=pc1&sig=" +
                              UploadSig("upkey-1") + "&multiple=0";

    pro::CUploadCheckRequest check(server, "upkey-1", "1700000000", "pc1", 2621440);
    // The parameters are built once by hand before the send. The target expected below still holds
    // the upload query a single time.
    check.parameters();
    EXPECT_EQ(pro::HTTP_GET, check.method());
    kivtest::RecordedRequest seen = Send(check);
    // The framework's common parameters follow a second "?".
    EXPECT_EQ("/up/2.0/check" + query + "?api_version=2.0&source=r&user_id=u1", seen.target);

    // The chunk's URL is only built here and not sent. Its query equals the check's, with the
    // packet flag added after "multiple", and nothing is left in `params`.
    for (bool packet : {false, true}) {
        pro::CUploadBiguploadRequest chunk(server, "upkey-1", "1700000000", "pc1", 2621440, packet);
        std::string url;
        pro::HttpMethod method = pro::HTTP_POST;
        Params params;
        chunk.buildParameters(url, method, params);
        EXPECT_EQ(server + "/2.0/bigupload" + query + (packet ? "&packet=1" : ""), url);
        EXPECT_TRUE(params.empty());
    }
}

TEST_F(UploadRequestTest, ServiceValuesAreEncodedInTheQuery)
{
    // A time or pick code the client did not refuse still cannot add keys.
    pro::CUploadCheckRequest check(uploads.ServerUrl(), "k", "17&x=1", "p+c", 5);
    std::string url;
    pro::HttpMethod method;
    Params params;
    check.buildParameters(url, method, params);
    EXPECT_NE(std::string::npos, url.find("&ets=17%26x%3D1&"));
    EXPECT_NE(std::string::npos, url.find("&pickcode=p%2Bc&"));
}

TEST_F(UploadRequestTest, DispatchAndCheckAgainstTheService)
{
    const std::string content(3000, 'z');
    // The file id is the hash of the content. The service has not been told that it holds this
    // content, so a normal upload is expected.
    pro::CUploadDispatchRequest dispatch(Hash(content), kQuickId, "z.bin", "0", "", 3000, "", false, false);
    std::unique_ptr<pro::CHttpResponse> reply;
    Send(dispatch, &reply);
    // The cast is unchecked and relies on a dispatch request yielding a dispatch response.
    auto* d = static_cast<pro::CUploadDispatchResponse*>(reply.get());
    ASSERT_FALSE(d->isError()) << d->errorCode() << " " << uploads.LastProblem();
    EXPECT_FALSE(d->IsFlashUpload());
    EXPECT_EQ(uploads.ServerUrl(), d->GetUploadUrl());
    EXPECT_EQ("0", d->GetTarget());

    pro::CUploadCheckRequest check(d->GetUploadUrl(), d->GetUploadKey(), d->GetUploadTime(), d->GetPickCode(), 3000);
    // A second holder keeps the dispatch reply alive, as `d` points into `reply` and is read again
    // for the forged request.
    std::unique_ptr<pro::CHttpResponse> checked;
    Send(check, &checked);
    auto* c = static_cast<pro::CUploadCheckResponse*>(checked.get());
    EXPECT_FALSE(c->isError()) << c->errorCode() << " " << uploads.LastProblem();
    // Nothing of the file has been sent yet, so the upload starts at 0.
    EXPECT_EQ(0, c->GetOffset());

    // A wrong upload key is caught by the service's signature check.
    pro::CUploadCheckRequest forged(d->GetUploadUrl(), "other", d->GetUploadTime(), d->GetPickCode(), 3000);
    Send(forged, &checked);
    EXPECT_TRUE(checked->isError());
    EXPECT_EQ("upload signature", uploads.LastProblem());

    // A folder target: the service makes the folders and answers parent/id.
    pro::CUploadDispatchRequest inFolder("", kQuickId, "f.bin", "0", "", 10, "a/b", false, false);
    Send(inFolder, &reply);
    // The last Send destroyed the response that `d` pointed to, so the pointer is taken anew.
    d = static_cast<pro::CUploadDispatchResponse*>(reply.get());
    ASSERT_FALSE(d->isError()) << uploads.LastProblem();
    std::vector<UploadService::Folder> folders = uploads.Folders();
    ASSERT_EQ(2u, folders.size());
    // For "a/b" the service lists "a" first and "b" second, and the reply's target is the id of
    // the innermost folder, without the parent before the slash.
    EXPECT_EQ(folders[1].id, d->GetTarget());
    EXPECT_EQ("b", folders[1].name);
    EXPECT_EQ(folders[0].id, folders[1].parentId);
}

TEST_F(UploadRequestTest, FlashUploadOfContentTheServiceHolds)
{
    // The held content is known under both ids. The two requests below differ only in whether the
    // file id is given.
    uploads.AddHeldContent(kFileId, kQuickId);
    std::unique_ptr<pro::CHttpResponse> reply;
    pro::CUploadDispatchRequest byFileId(kFileId, kQuickId, "a.txt", "0", "", 10, "", false, false);
    Send(byFileId, &reply);
    EXPECT_TRUE(static_cast<pro::CUploadDispatchResponse*>(reply.get())->IsFlashUpload());

    // The quick id alone is not proof of content.
    pro::CUploadDispatchRequest byQuickId("", kQuickId, "a.txt", "0", "", 10, "", false, false);
    Send(byQuickId, &reply);
    // The service's own code and text are passed on unchanged. Codes from 1000 up are the
    // client's.
    EXPECT_EQ(300, reply->errorCode());
    EXPECT_EQ("mdkiv碰撞", reply->errorMessage());
}

// ---------------------------------------------------------------- replies

TEST(UploadReplyTest, DispatchReplies)
{
    struct Case {
        std::string body;
        bool error;
        int code;
        bool flash;
        std::string url, key, time, pick, target;
    };
    // A fragment without braces, to be joined into several bodies. Its upload time is a JSON
    // number, which the response hands out as text.
    const std::string full = R"("uploadurl":"http://up/x","uploadkey":"k1","uploadtime":1700000000,"pickcode":"pc")";
    // Status and code may be numbers or numeric strings, and only status 2 makes a flash upload.
    // Of a target the part after the slash counts, so "1234/5678" gives "5678", while "42" stays
    // whole. A reply read as an error leaves all the text fields empty, even those its body held.
    const Case cases[] = {
        {R"({"statuscode":0,"status":2})", false, 0, true, "", "", "", "", ""},
        {R"({"statuscode":"0","status":"2","target":"1234/5678"})", false, 0, true, "", "", "", "", "5678"},
        {R"({"statuscode":0,"status":1,)" + full + R"(,"target":"1234/5678"})", false, 0, false,
         "http://up/x", "k1", "1700000000", "pc", "5678"},
        {R"({"statuscode":0,)" + full + R"(,"target":"42"})", false, 0, false, "http://up/x", "k1",
         "1700000000", "pc", "42"},
        {R"({"statuscode":410,"statusmsg":"no room"})", true, 410, false, "", "", "", "", ""},
        {R"({"statuscode":"300","statusmsg":"x"})", true, 300, false, "", "", "", "", ""},
        // A new upload without a pick code: sent from 0 under the empty one.
        {R"({"statuscode":0,"uploadurl":"http://up/x","uploadkey":"k"})", false, 0, false, "http://up/x", "k", "",
         "", ""},
        // Unusable replies: the client's own code, never a success.
        {R"({"status":2})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":null})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":"ok"})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":99999999999})", true, 1004, false, "", "", "", "", ""},
        {"[0]", true, 1004, false, "", "", "", "", ""},
        {"<html>busy</html>", true, 1004, false, "", "", "", "", ""},
        {"", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":0,"uploadkey":"k","pickcode":"pc"})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":0,"uploadurl":"http://up/x y","pickcode":"pc"})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":0,"uploadurl":"http://up/x","uploadtime":"1\r\nX: y","pickcode":"pc"})", true, 1004,
         false, "", "", "", "", ""},
        {R"({"statuscode":0,"uploadurl":"http://up/x","pickcode":"p\"c"})", true, 1004, false, "", "", "", "", ""},
        {R"({"statuscode":0,"uploadurl":"http://up/x","pickcode":"p\u0001c"})", true, 1004, false, "", "", "", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        pro::CUploadDispatchResponse reply(body);
        EXPECT_EQ(c.error, reply.isError());
        EXPECT_EQ(c.code, reply.errorCode());
        EXPECT_EQ(c.flash, reply.IsFlashUpload());
        EXPECT_EQ(c.url, reply.GetUploadUrl());
        EXPECT_EQ(c.key, reply.GetUploadKey());
        EXPECT_EQ(c.time, reply.GetUploadTime());
        EXPECT_EQ(c.pick, reply.GetPickCode());
        EXPECT_EQ(c.target, reply.GetTarget());
        if (c.code == 410) {
            EXPECT_EQ("no room", reply.errorMessage());
        }
        // These replies bring no usable message from the service, so the client has to supply a
        // text of its own.
        if (c.code >= 1000) {
            EXPECT_FALSE(reply.errorMessage().empty());
        }
    }
}

TEST(UploadReplyTest, CheckAndChunkReplies)
{
    struct Case {
        const char* body;
        bool error;
        // A value of -1 stands for each class's own code for an unusable reply: 1007 for the
        // check, 1010 for the chunk. Other values are expected from both.
        int code;  // the chunk's own code where the check has 1007
        long long offset;
    };
    // The file size is 2621440. An offset equal to it is valid and means that everything has
    // arrived, one byte more is refused, and a missing offset reads as 0.
    const Case cases[] = {
        {R"({"statuscode":0,"offset":"1048576"})", false, 0, 1048576},
        {R"({"statuscode":0,"offset":2621440})", false, 0, 2621440},
        {R"({"statuscode":0})", false, 0, 0},
        {R"({"statuscode":404,"statusmsg":"range错误"})", true, 404, 0},
        {R"({"statuscode":0,"offset":2621441})", true, -1, 0},
        {R"({"statuscode":0,"offset":-1})", true, -1, 0},
        {R"({"offset":5})", true, -1, 0},
        {"not json", true, -1, 0},
        {"null", true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        pro::CUploadCheckResponse check(body, 2621440);
        // The text is set again so that the second response parses it whole, whatever the first
        // did with the string.
        body = c.body;
        pro::CUploadBiguploadResponse chunk(body, 2621440);
        EXPECT_EQ(c.error, check.isError());
        EXPECT_EQ(c.error, chunk.isError());
        EXPECT_EQ(c.code == -1 ? 1007 : c.code, check.errorCode());
        EXPECT_EQ(c.code == -1 ? 1010 : c.code, chunk.errorCode());
        // A refused reply also gives offset 0, the same as a fresh upload, so a caller must look
        // at isError() before using the offset.
        EXPECT_EQ(c.offset, check.GetOffset());
        EXPECT_EQ(c.offset, chunk.GetOffset());
        if (c.code == 404) {
            EXPECT_EQ("range错误", chunk.errorMessage());
        }
    }
}

}  // namespace
