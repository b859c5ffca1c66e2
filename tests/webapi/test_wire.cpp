// What each request of the account, notes, net-disk and SMS share families
// puts on the wire, and which response class it builds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WebApiHarness.h"
#include "pro/NetdiskRequest.h"
#include "pro/NoteBookRequest.h"
#include "pro/SmsShareRequest.h"
#include "pro/UserRequest.h"

namespace {

using namespace webapitest;

// Builds each request and compares its method, address, parameters and response class with a table
// row. The four functions ending in Rows return WireRow lists made by Post, which expects the
// parameters in the body, or by Get, which expects them in the address, and the tests pass each
// row to ExpectWire. Expected parameters are written in the byte order of their keys, with
// api_version=2.0 among them, so a new key must be put in its sorted place. The last two tests
// cover what the tables leave out: a signed-in session, and one request object that is built
// several times.
const std::string kApp = kAppApiBase;
const std::string kHost = kApiHost;
const std::string kNotes = kNotesApi;
// Must stay below kApp, which it reads: constants in one file are initialised in the order in
// which they are defined.
const std::string kSms = kApp + "/app/sms_share";

// SHA-1 of "secret" and of "old".
const std::string kSecretSha1 = "E5937D08C6B48E1212D1437483308CBA6F117DF9";
// Registration sends its digest in capitals and the password change sends one in small letters.
// The two constants keep that difference, and comparing without regard to case would lose it.
const std::string kOldSha1Lower = "c00dbbc9dadfbe1e232e93a729dd4752fade0abf";

// Missing values are treated differently from one request to the next, and the extra rows pin this
// down. Registration sends empty values, and no password gives an empty "passwd", not a digest of
// nothing. A password change drops an empty question but still sends the answer, and without the
// old password it sends none of its own keys. Mobile binding sends question and answer as a pair:
// "q2" with no answer drops both. Personal information skips empty texts and a gender of -1, but
// gender 0 is a value and is sent.
std::vector<WireRow> AccountRows()
{
    using namespace pro;
    // Neighbouring text arguments mostly have different values, so that two swapped in a
    // constructor would show up: "bp", "bc", "bt" must land in prov, city and town. A space is
    // sent as + and @ as %40, while the square brackets in the location keys stay as they are. The
    // flag of the code request picks the key, true for "mobile" and false for "email". Fetching
    // the binding code and binding use one address and differ by method. The quota starts from
    // kHost, not kApp.
    return {
        Post(
            "register", [] { return new CUserRegisterRequest("acc", "secret", "c0de"); }, kApp + "/register",
            "account=acc&api_version=2.0&code=c0de&passwd=" + kSecretSha1, ResponseIs<CUserRegisterResponse>()),
        Post(
            "register without password", [] { return new CUserRegisterRequest("a b", "", ""); }, kApp + "/register",
            "account=a+b&api_version=2.0&code=&passwd=", ResponseIs<CUserRegisterResponse>()),
        Post(
            "code by mobile", [] { return new CUserValiCodeRequest("13800000000", true); }, kApp + "/getvalicode",
            "api_version=2.0&mobile=13800000000", ResponseIs<CUserValiCodeResponse>()),
        Post(
            "code by e-mail", [] { return new CUserValiCodeRequest("a@b.c", false); }, kApp + "/getvalicode",
            "api_version=2.0&email=a%40b.c", ResponseIs<CUserValiCodeResponse>()),
        Post(
            "password change", [] { return new CUserUpdatePasswordRequest("old", "new pw", "q1", "a1"); },
            kApp + "/user/update_passwd",
            "answer=a1&api_version=2.0&old_passwd=" + kOldSha1Lower + "&passwd=new+pw&question=q1",
            ResponseIs<CUserUpdatePasswordResponse>()),
        Post(
            "password change without question", [] { return new CUserUpdatePasswordRequest("old", "n2", "", "a1"); },
            kApp + "/user/update_passwd", "answer=a1&api_version=2.0&old_passwd=" + kOldSha1Lower + "&passwd=n2",
            ResponseIs<CUserUpdatePasswordResponse>()),
        Post(
            "password change without old password", [] { return new CUserUpdatePasswordRequest("", "n2", "q1", "a1"); },
            kApp + "/user/update_passwd", "api_version=2.0", ResponseIs<CUserUpdatePasswordResponse>()),
        Post(
            "nickname", [] { return new CUserUpdateNicknameRequest("abc"); }, kApp + "/user/update_nick",
            "api_version=2.0&nick_name=abc", ResponseIs<CUserUpdateNicknameResponse>()),
        Post(
            "security question", [] { return new CUserSecureQuestionRequest(); }, kApp + "/user/question",
            "api_version=2.0", ResponseIs<CUserSecureQuestionResponse>()),
        Get(
            "quota", [] { return new CUserSpaceRequest(); }, kHost + "/app/user/space?api_version=2.0",
            ResponseIs<CUserSpaceResponse>()),
        Get(
            "mobile binding code", [] { return new CUserMobileBindGetCodeRequest("139"); },
            kApp + "/user/mobile?api_version=2.0&mobile=139", ResponseIs<CUserMobileBindGetCodeResponse>()),
        Post(
            "mobile binding", [] { return new CUserMobileBindRequest("137", "k9", "q2", "a2"); }, kApp + "/user/mobile",
            "answer=a2&api_version=2.0&code=k9&mobile=137&question=q2", ResponseIs<CUserMobileBindResponse>()),
        Post(
            "mobile binding, question without answer", [] { return new CUserMobileBindRequest("137", "k9", "q2", ""); },
            kApp + "/user/mobile", "api_version=2.0&code=k9&mobile=137", ResponseIs<CUserMobileBindResponse>()),
        Post(
            "personal information",
            [] { return new CUserUpdateInfoRequest(1, "bp", "bc", "bt", "lp", "lc", "lt", "ad", "bd", "bl", "in"); },
            kApp + "/user/update_personal_information",
            "address=ad&api_version=2.0&birthday=bd&blood_type=bl&gender=1&introduce=in"
            "&location_birth[city]=bc&location_birth[prov]=bp&location_birth[town]=bt"
            "&location_link[city]=lc&location_link[prov]=lp&location_link[town]=lt",
            ResponseIs<CUserUpdateInfoResponse>()),
        Post(
            "personal information, gender 0 and an empty town",
            [] { return new CUserUpdateInfoRequest(0, "bp", "bc", "", "", "", "", "", "", "", "x y"); },
            kApp + "/user/update_personal_information",
            "api_version=2.0&gender=0&introduce=x+y&location_birth[city]=bc&location_birth[prov]=bp",
            ResponseIs<CUserUpdateInfoResponse>()),
        Post(
            "personal information, nothing given",
            [] { return new CUserUpdateInfoRequest(-1, "", "", "", "", "", "", "", "", "", ""); },
            kApp + "/user/update_personal_information", "api_version=2.0", ResponseIs<CUserUpdateInfoResponse>()),
        Get(
            "areas", [] { return new CUserAreaRequest(); }, kApp + "/user/area?api_version=2.0",
            ResponseIs<CUserAreaResponse>()),
        Post(
            "SMS code check", [] { return new CUserValiSmsCodeRequest("136", "s5"); }, kApp + "/user/vali_sms_code",
            "api_version=2.0&code=s5&mobile=136", ResponseIs<CUserValiSmsCodeResponse>()),
    };
}

// All note requests post to one address, and the "ac" key tells the operations apart, so a wrong
// "ac" would reach the wrong operation without any change of address. Argument order differs
// between classes: saving takes the note id, category, mark and content, while listing takes the
// mark first, then the note id and category. As all of these are strings, the compiler cannot
// catch a mix-up; these rows do.
std::vector<WireRow> NoteBookRows()
{
    using namespace pro;
    // The search text "a&b=c" must go out as a%26b%3Dc, since a bare & would end the value and
    // start a new key "b". The Chinese category name is sent as its UTF-8 bytes, three for each
    // character. The last row shows that saving a note keeps its keys when they are empty, unlike
    // personal information above.
    return {
        Post(
            "save note", [] { return new CUDNBPostRequest("n1", "c2", "m3", "body text"); }, kNotes,
            "ac=note_edit&api_version=2.0&cat_id=c2&content=body+text&mark=m3&nid=n1", ResponseIs<CUDNBPostResponse>()),
        Post(
            "note list", [] { return new CUDNBListRequest("m1", "n2", "c3"); }, kNotes,
            "ac=note_list&api_version=2.0&cat_id=c3&mark=m1&nid=n2", ResponseIs<CUDNBListResponse>()),
        Post(
            "note detail", [] { return new CUDNBNoteContentRequest("n4"); }, kNotes,
            "ac=note_detail&api_version=2.0&nid=n4", ResponseIs<CUDNBNoteContentResponse>()),
        Post(
            "delete note", [] { return new CUDNBDeleteNoteRequest("n5"); }, kNotes,
            "ac=note_delete&api_version=2.0&nid=n5", ResponseIs<CUDNBDeleteNoteResponse>()),
        Post(
            "search notes", [] { return new CUDNBSearchNoteRequest("a&b=c", "n6"); }, kNotes,
            "ac=search&api_version=2.0&nid=n6&q=a%26b%3Dc", ResponseIs<CUDNBSearchNoteResponse>()),
        Post(
            "categories", [] { return new CUDNBCategoryListRequest("u7"); }, kNotes,
            "ac=get_category&api_version=2.0&user_id=u7", ResponseIs<CUDNBCategoryListResponse>()),
        Post(
            "edit category", [] { return new CUDNBCategoryEditRequest("工作", "c8", "u9"); }, kNotes,
            "ac=edit_cate&api_version=2.0&cat_id=c8&cate=%E5%B7%A5%E4%BD%9C&user_id=u9",
            ResponseIs<CUDNBCategoryEditResponse>()),
        Post(
            "empty values are sent", [] { return new CUDNBPostRequest("", "", "", ""); }, kNotes,
            "ac=note_edit&api_version=2.0&cat_id=&content=&mark=&nid=", ResponseIs<CUDNBPostResponse>()),
    };
}

// The method does not follow from the purpose: searching files is a Get, while searching folders
// is a Post. Several pairs share an address and are told apart by their keys. Creating and
// modifying a folder both use /folder/update, and the one that modifies adds "cid". Sharing and
// unsharing differ in "flag", 1 or 0, yet each has a response class of its own. The file list
// takes the folder id before the area id, whereas moving, starring and sharing take "aid" first.
std::vector<WireRow> NetdiskRows()
{
    using namespace pro;
    // Paging numbers go out as given: a limit of -1 is sent, not treated as missing. The smallest
    // int is written as -2147483647 - 1 because the literal 2147483648 does not fit an int. An
    // empty "file_desc" is sent when a file is modified, as are empty "aid" and "cid" in the file
    // list. The commas in "1,2,3" are encoded as %2C, so the ids travel as one value. In the
    // combined delete the third argument becomes "file_ids" and the fourth "cids".
    return {
        Get(
            "file list", [] { return new CFileListRequest("c1", "a2", 20, 30, 1); },
            kApp + "/files?aid=a2&api_version=2.0&cid=c1&limit=20&offset=30&show_dir=1",
            ResponseIs<CFileListResponse>()),
        Get(
            "file search", [] { return new CSearchFileRequest("报告 2024", 10, 5); },
            kApp + "/files/search?api_version=2.0&limit=10&offset=5&search_value=%E6%8A%A5%E5%91%8A+2024",
            ResponseIs<CSearchFileResponse>()),
        Post(
            "new folder", [] { return new CNewFolderRequest("docs", "1", "0"); }, kApp + "/folder/update",
            "aid=1&api_version=2.0&name=docs&pid=0", ResponseIs<CNewFolderResponse>()),
        Post(
            "folder search", [] { return new CSearchFolderRequest("cn1", "c2", "a3"); }, kApp + "/folder/search",
            "aid=a3&api_version=2.0&cid=c2&cname=cn1", ResponseIs<CSearchFolderResponse>()),
        Get(
            "recent uploads", [] { return new CRecentUploadRequest(); }, kApp + "/files/latestlist?api_version=2.0",
            ResponseIs<CRecentUploadResponse>()),
        Post(
            "modify folder", [] { return new CModifyFolderRequest("docs", "5", "1", "0"); }, kApp + "/folder/update",
            "aid=1&api_version=2.0&cid=5&name=docs&pid=0", ResponseIs<CModifyFolderResponse>()),
        Get(
            "file description", [] { return new CFilesDescRequest("f1", "d2"); },
            kApp + "/files/desc?api_version=2.0&field=d2&file_id=f1", ResponseIs<CFilesDescResponse>()),
        Post(
            "star files", [] { return new CModifyFilesStarRequest("a1", "c2", "1,2,3", "s4"); }, kApp + "/files/star",
            "aid=a1&api_version=2.0&cid=c2&ids=1%2C2%2C3&star=s4", ResponseIs<CModifyFilesStarResponse>()),
        Post(
            "delete files and folders", [] { return new CComboDeleteRequest("a1", "c2", "f3", "d4"); },
            kApp + "/comb/destroy", "aid=a1&api_version=2.0&cid=c2&cids=d4&file_ids=f3",
            ResponseIs<CComboDeleteResponse>()),
        Post(
            "move files", [] { return new CMoveFilesRequest("a1", "c2", "i3", "ta4", "tc5"); }, kApp + "/files/move",
            "aid=a1&api_version=2.0&cid=c2&ids=i3&to_aid=ta4&to_cid=tc5", ResponseIs<CMoveFilesResponse>()),
        Post(
            "move folders", [] { return new CMoveFoldersRequest("a1", "c2", "ta3", "tc4"); }, kApp + "/folder/move",
            "aid=a1&api_version=2.0&cid=c2&to_aid=ta3&to_cid=tc4", ResponseIs<CMoveFoldersResponse>()),
        Post(
            "share files", [] { return new CShareFileRequest("a1", "c2", "i3"); }, kApp + "/files/share",
            "aid=a1&api_version=2.0&cid=c2&flag=1&ids=i3", ResponseIs<CShareFileResponse>()),
        Post(
            "unshare files", [] { return new CUnShareFileRequest("a1", "c2", "i3"); }, kApp + "/files/share",
            "aid=a1&api_version=2.0&cid=c2&flag=0&ids=i3", ResponseIs<CUnShareFileResponse>()),
        Post(
            "share folder", [] { return new CShareFolderRequest("a1", "c2"); }, kApp + "/folder/share",
            "aid=a1&api_version=2.0&cid=c2&flag=1", ResponseIs<CShareFolderResponse>()),
        Post(
            "unshare folder", [] { return new CUnShareFolderRequest("a1", "c2"); }, kApp + "/folder/share",
            "aid=a1&api_version=2.0&cid=c2&flag=0", ResponseIs<CUnShareFolderResponse>()),
        Get(
            "download URL", [] { return new CGetDownloadUrlRequest("f9"); },
            kApp + "/files/download?api_version=2.0&file_id=f9", ResponseIs<CGetDownloadUrlResponse>()),
        Get(
            "recycle bin", [] { return new CTrashListRequest(-1, 0); }, kApp + "/rb?api_version=2.0&limit=-1&offset=0",
            ResponseIs<CTrashListResponse>()),
        Get(
            "recycle bin page", [] { return new CTrashListRequest(25, 50); },
            kApp + "/rb?api_version=2.0&limit=25&offset=50", ResponseIs<CTrashListResponse>()),
        Post(
            "restore", [] { return new CTrashRevertRequest("t1"); }, kApp + "/rb/revert", "api_version=2.0&tid=t1",
            ResponseIs<CTrashRevertResponse>()),
        Post(
            "empty recycle bin", [] { return new CTrashDeleteRequest("t2", "p w&"); }, kApp + "/rb/del",
            "api_version=2.0&pass=p+w%26&tid=t2", ResponseIs<CTrashDeleteResponse>()),
        Post(
            "modify file", [] { return new CModifyFileRequest("a1", "c2", "f3", "new name.txt", ""); },
            kApp + "/files/update", "aid=a1&api_version=2.0&cid=c2&file_desc=&file_id=f3&file_name=new+name.txt",
            ResponseIs<CModifyFileResponse>()),
        Get(
            "folder list", [] { return new CFolderListRequest(); }, kApp + "/folder?api_version=2.0",
            ResponseIs<CFolderListResponse>()),
        Get(
            "empty and negative paging", [] { return new CFileListRequest("", "", -1, -2147483647 - 1, 0); },
            kApp + "/files?aid=&api_version=2.0&cid=&limit=-1&offset=-2147483648&show_dir=0",
            ResponseIs<CFileListResponse>()),
    };
}

// As with the notes, a single address serves the whole family and "ac" selects the operation, here
// in capitals. The share requests take their ids in the order file, folder, area, the reverse of
// the order in which the keys are sent.
std::vector<WireRow> SmsShareRows()
{
    using namespace pro;
    // An empty e-mail message is replaced by a default text, which the expected body spells out as
    // percent-encoded UTF-8. The replacement depends on the text being empty, not on its looking
    // blank: two spaces are kept and sent as "++".
    return {
        Post(
            "share by SMS", [] { return new CSmsShareRequest("m1", "f2", "c3", "a4"); }, kSms,
            "ac=SHARE&aid=a4&api_version=2.0&cid=c3&file_id=f2&mobile=m1", ResponseIs<CSmsShareResponse>()),
        Post(
            "share list", [] { return new CSmsShareListRequest(); }, kSms, "ac=LIST&api_version=2.0",
            ResponseIs<CSmsShareListResponse>()),
        Post(
            "delete share", [] { return new CSmsShareDeleteRequest("k1"); }, kSms, "ac=DELETE&api_version=2.0&code=k1",
            ResponseIs<CSmsShareDeleteResponse>()),
        Post(
            "save share", [] { return new CSmsShareSaveRequest("k1"); }, kSms, "ac=SAVE&api_version=2.0&code=k1",
            ResponseIs<CSmsShareSaveResponse>()),
        Post(
            "share by e-mail", [] { return new CSmsShareEmailRequest("e@x.cn", "f2", "c3", "a4", "hi"); }, kSms,
            "ac=EMAIL&aid=a4&api_version=2.0&cid=c3&content=hi&email=e%40x.cn&file_id=f2",
            ResponseIs<CSmsShareEmailResponse>()),
        Post(
            "share by e-mail, default message", [] { return new CSmsShareEmailRequest("e", "f", "c", "a", ""); }, kSms,
            "ac=EMAIL&aid=a&api_version=2.0&cid=c&content=%E7%BD%91%E7%9B%98%E6%96%87%E4%BB%B6%E9%82%AE%E4%BB%B6"
            "%E5%88%86%E4%BA%AB&email=e&file_id=f",
            ResponseIs<CSmsShareEmailResponse>()),
        Post(
            "share by e-mail, blank message", [] { return new CSmsShareEmailRequest("e", "f", "c", "a", "  "); }, kSms,
            "ac=EMAIL&aid=a&api_version=2.0&cid=c&content=++&email=e&file_id=f", ResponseIs<CSmsShareEmailResponse>()),
    };
}

// The four table tests expect neither "source" nor "user_id" from a session, so they hold only
// while nobody is signed in.
class WireTable : public WebApiTest {};

TEST_F(WireTable, AccountRequests)
{
    // The list is a temporary, which the range-based loop keeps alive until the last row has been
    // checked.
    for (const WireRow& row : AccountRows()) ExpectWire(row);
}

TEST_F(WireTable, NoteBookRequests)
{
    for (const WireRow& row : NoteBookRows()) ExpectWire(row);
}

TEST_F(WireTable, NetdiskRequests)
{
    for (const WireRow& row : NetdiskRows()) ExpectWire(row);
}

TEST_F(WireTable, SmsShareRequests)
{
    for (const WireRow& row : SmsShareRows()) ExpectWire(row);
}

// The session's resource and user id go out with every request; a family's
// own "user_id" gives way to the session's, and is sent only while nobody
// is signed in.
TEST_F(WireTable, SessionKeysJoinAndOverride)
{
    using namespace pro;
    // The first argument goes out as "source" and the second as "user_id". This has to come before
    // the rows are checked, since the session's values are part of what they expect.
    SignIn("r1", "42");
    // The rows cover both methods and the app, host, notes and share addresses, to show that the
    // session keys do not depend on the family. With Get they join the address, with Post the
    // body. The two category requests are built for "u7" and "u9", but 42 is what goes out, and
    // the key appears once.
    const std::vector<WireRow> signedIn = {
        Post(
            "nickname", [] { return new CUserUpdateNicknameRequest("abc"); }, kApp + "/user/update_nick",
            "api_version=2.0&nick_name=abc&source=r1&user_id=42", ResponseIs<CUserUpdateNicknameResponse>()),
        Get(
            "quota", [] { return new CUserSpaceRequest(); },
            kHost + "/app/user/space?api_version=2.0&source=r1&user_id=42", ResponseIs<CUserSpaceResponse>()),
        Post(
            "categories of another user", [] { return new CUDNBCategoryListRequest("u7"); }, kNotes,
            "ac=get_category&api_version=2.0&source=r1&user_id=42", ResponseIs<CUDNBCategoryListResponse>()),
        Post(
            "edit category of another user", [] { return new CUDNBCategoryEditRequest("c", "k", "u9"); }, kNotes,
            "ac=edit_cate&api_version=2.0&cat_id=k&cate=c&source=r1&user_id=42",
            ResponseIs<CUDNBCategoryEditResponse>()),
        Post(
            "share list", [] { return new CSmsShareListRequest(); }, kSms,
            "ac=LIST&api_version=2.0&source=r1&user_id=42", ResponseIs<CSmsShareListResponse>()),
    };
    for (const WireRow& row : signedIn) ExpectWire(row);

    // An empty resource leaves "source" out altogether instead of sending it with no value.
    SignIn("", "1001");
    // One Get and one Post are enough here; both must carry user_id=1001 and no "source".
    const std::vector<WireRow> userOnly = {
        Get(
            "file list", [] { return new CFileListRequest("0", "1", 20, 0, 1); },
            kApp + "/files?aid=1&api_version=2.0&cid=0&limit=20&offset=0&show_dir=1&user_id=1001",
            ResponseIs<CFileListResponse>()),
        Post(
            "share by SMS", [] { return new CSmsShareRequest("100", "7", "0", "1"); }, kSms,
            "ac=SHARE&aid=1&api_version=2.0&cid=0&file_id=7&mobile=100&user_id=1001", ResponseIs<CSmsShareResponse>()),
    };
    for (const WireRow& row : userOnly) ExpectWire(row);

    // The reverse case: a resource without a user. The two session keys are independent, so
    // "source" is still sent, and with no user id to override it the request's own "u7" goes
    // through.
    SignIn("r1", "");
    ExpectWire(Post(
        "categories while signed out", [] { return new CUDNBCategoryListRequest("u7"); }, kNotes,
        "ac=get_category&api_version=2.0&source=r1&user_id=u7", ResponseIs<CUDNBCategoryListResponse>()));
}

// A request sent again rebuilds into the same map: what a setter changes
// goes out, and a key the later build no longer writes is sent again.
TEST_F(WireTable, SettersTakeEffectAndEarlierKeysStay)
{
    // Question and answer are empty and so are left out, which keeps the bodies below down to the
    // two password keys. The same object is used to the end of the test because what matters is
    // what it carries over from one build to the next.
    pro::CUserUpdatePasswordRequest request("old", "n1", "", "");
    EXPECT_EQ(WireOf(request).body, "api_version=2.0&old_passwd=" + kOldSha1Lower + "&passwd=n1");
    request.SetNewPassword("n2");
    EXPECT_EQ(WireOf(request).body, "api_version=2.0&old_passwd=" + kOldSha1Lower + "&passwd=n2");
    // Without an old password the build writes neither password key, as in the account table. The
    // map still holds both from the build before.
    request.SetOldPassword("");
    request.SetNewPassword("n3");
    // That is why the body repeats "n2" and the old digest: "n3" is stored in the request but has
    // not been written to the map.
    EXPECT_EQ(WireOf(request).body, "api_version=2.0&old_passwd=" + kOldSha1Lower + "&passwd=n2");
    // With an old password again, both keys are rewritten, and the "n3" set earlier goes out at
    // last without being set a second time.
    request.SetOldPassword("secret");
    // These are the digits of kSecretSha1 in small letters, since a password change does not use
    // the capitals of registration.
    EXPECT_EQ(WireOf(request).body, "api_version=2.0&old_passwd=e53e230f35ee1f058832fec639bce320e95a6ebf&passwd=n3");
}

}  // namespace
