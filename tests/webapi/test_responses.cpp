// What the responses of the account, notes, net-disk and SMS share families
// read from their replies. Each fixture row is also sent with "state" false,
// which must leave every getter at its construction value.

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ModelText.h"
#include "ResponseShapes.h"
#include "WebApiHarness.h"
#include "pro/NetdiskResponse.h"
#include "pro/NoteBookResponse.h"
#include "pro/SessionManager.h"
#include "pro/SmsShareResponse.h"
#include "pro/UserResponse.h"

namespace {

using namespace webapitest;

// Held as std::string so that the fixture rows can join them to string literals with +.
const std::string kFile = kFileItem;
const std::string kFolder = kFolderItem;

// The file and folder records that kFileItem and kFolderItem describe.
std::string FileOfItem()
{
    // Starting from the blank text means that a field not named here must still have its
    // construction value. A parser that fills a further field from the item therefore fails the
    // comparison.
    return Set(kBlankFile, {{"file_name", "fn"},
                            {"category_id", "ci"},
                            {"area_id", "ai"},
                            {"dtime", "dt"},
                            {"user_id", "ui"},
                            {"id", "i1"},
                            {"pick_code", "pc"},
                            {"kind", "1"},
                            {"pick_time", "pt"},
                            {"user_ptime", "up"},
                            {"real_user_ptime", "rup"},
                            {"sha1", "s1"},
                            {"ico", "ic"},
                            {"file_id", "fi"},
                            {"file_tag", "ft"},
                            {"file_description", "fd"},
                            {"file_type", "fty"},
                            {"user_ip", "uip"},
                            {"user_utime", "uut"},
                            {"pick_code_old", "pco"},
                            {"file_name_sort", "fns"},
                            {"file_question", "fq"},
                            {"file_answer", "fa"},
                            {"file_size", "5000000000"},
                            {"file_status", "3"},
                            {"download_count", "4"},
                            {"is_share", "true"},
                            {"is_mark", "true"},
                            {"has_pass", "true"},
                            {"has_desc", "true"}});
}

std::string FolderOfItem()
{
    // The texts differ from those of the file item, "dn" against "fn" for the name, so a record
    // built from the wrong item cannot match. kind is not listed because a folder keeps its blank
    // value.
    return Set(kBlankFolder, {{"file_name", "dn"},
                              {"category_id", "dci"},
                              {"area_id", "dai"},
                              {"dtime", "ddt"},
                              {"user_id", "dui"},
                              {"id", "di"},
                              {"pick_code", "dpc"},
                              {"parent_id", "pi"},
                              {"category_name", "cn"},
                              {"category_cover", "cc"},
                              {"category_desc", "cd"},
                              {"password", "pw"},
                              {"ptime", "ptm"},
                              {"utime", "utm"},
                              {"category_file_count", "7"},
                              {"category_order", "8"},
                              {"is_share", "true"},
                              {"has_pass", "true"},
                              {"can_delete", "true"}});
}

// Describes a mixed record by its class.
std::string DescribeAny(const pro::CObjectModel* record)
{
    // A missing record gets a text of its own, so a null entry shows up as a failed comparison and
    // not as a crash.
    if (record == nullptr) return "null";
    if (auto* file = dynamic_cast<const pro::CFileModel*>(record)) return Describe(*file);
    if (auto* folder = dynamic_cast<const pro::CFolderModel*>(record)) return Describe(*folder);
    // Reached by a record that is neither file nor folder.
    return Describe(*record);
}

// "file" / "folder" per record, in list order.
std::vector<std::string> Kinds(const std::vector<pro::CObjectModel*>& list)
{
    std::vector<std::string> kinds;
    for (pro::CObjectModel* record : list) {
        // The class and the kind value must agree, so a file object whose kind is 0 is counted as
        // "other". dynamic_cast of a null pointer gives null, and the && then keeps record->kind
        // from being read, so a null entry is "other" as well.
        const bool file = dynamic_cast<pro::CFileModel*>(record) != nullptr && record->kind == 1;
        const bool folder = dynamic_cast<pro::CFolderModel*>(record) != nullptr && record->kind == 0;
        kinds.push_back(file ? "file" : folder ? "folder" : "other");
    }
    return kinds;
}

using Kind = std::vector<std::string>;

// Adds nothing to the harness; it gives the tests below their own suite name.
class ResponseFixtures : public WebApiTest {};

TEST_F(ResponseFixtures, Account)
{
    using pro::CSessionManager;
    // A row holds a title, the response's shape, the reply and a check. The account responses put
    // what they read into the static session state, so these checks ignore the response they are
    // given and ask CSessionManager.
    const std::vector<FixtureRow> rows = {
        {"question stored under its key", ShapeOf("CUserSecureQuestionResponse"),
         "{\"state\":true,\"key\":5,\"question\":\"root\",\"data\":{\"key\":\"3\",\"question\":\"你的小学?\"}}",
         [](pro::CHttpResponse*) {
             // Key and question come from "data"; the 5 and "root" beside it are decoys. Entry 99
             // is not in the reply: it was stored beforehand and must survive, which shows that a
             // question is added to the map and does not replace it.
             const std::map<int, std::string> expected = {{3, "你的小学?"}, {99, "sentinel question"}};
             EXPECT_EQ(CSessionManager::GetSecureQuestion(), expected);
         }},
        {"question key cut to 32 bits, question given as a number", ShapeOf("CUserSecureQuestionResponse"),
         "{\"state\":true,\"data\":{\"key\":4294967299,\"question\":12}}",
         [](pro::CHttpResponse*) {
             // 4294967299 is 2^32 + 3, so its low 32 bits give key 3. The number 12 is stored as
             // the text "12".
             const std::map<int, std::string> expected = {{3, "12"}, {99, "sentinel question"}};
             EXPECT_EQ(CSessionManager::GetSecureQuestion(), expected);
         }},
        {"question reply without data", ShapeOf("CUserSecureQuestionResponse"), "{\"state\":true}",
         [](pro::CHttpResponse*) {
             // A successful reply without "data" still stores an entry, with key 0 and an empty
             // question.
             const std::map<int, std::string> expected = {{0, ""}, {99, "sentinel question"}};
             EXPECT_EQ(CSessionManager::GetSecureQuestion(), expected);
         }},
        {"quota of every kind", ShapeOf("CUserSpaceResponse"),
         "{\"state\":true,\"size_total\":\"root\",\"space\":{\"size_used_percent\":12,\"size_total\":\"1GB\","
         "\"size_used\":1.9,\"size_remain\":true,\"byte_size_total\":5000000000,\"byte_size_used\":\"1048576\","
         "\"byte_size_remain\":\"12abc\"}}",
         [](pro::CHttpResponse*) {
             // The values come from "space", not from the "size_total" at the root. The size texts
             // accept other JSON kinds: 12 gives "12", 1.9 gives "1" and true gives "true".
             EXPECT_EQ(CSessionManager::GetSpaceUsedPercent(), "12");
             EXPECT_EQ(CSessionManager::GetSpaceTotalSizeFromString(), "1GB");
             EXPECT_EQ(CSessionManager::GetSpaceUsedSizeFromString(), "1");
             EXPECT_EQ(CSessionManager::GetSpaceRemainSizeFromString(), "true");
             // The byte counts are 64 bits wide, so 5000000000 is kept whole. Texts are read as
             // numbers up to the first other character: "12abc" gives 12.
             EXPECT_EQ(CSessionManager::GetSpaceTotalSize(), 5000000000LL);
             EXPECT_EQ(CSessionManager::GetSpaceUsedSize(), 1048576);
             EXPECT_EQ(CSessionManager::GetSpaceRemainSize(), 12);
         }},
        {"quota reply without space", ShapeOf("CUserSpaceResponse"), "{\"state\":true}",
         [](pro::CHttpResponse*) {
             // A successful reply without "space" gives empty texts and zeros, so a caller cannot
             // tell it from an account whose quota is really zero.
             EXPECT_EQ(CSessionManager::GetSpaceUsedPercent(), "");
             EXPECT_EQ(CSessionManager::GetSpaceTotalSizeFromString(), "");
             EXPECT_EQ(CSessionManager::GetSpaceUsedSizeFromString(), "");
             EXPECT_EQ(CSessionManager::GetSpaceRemainSizeFromString(), "");
             EXPECT_EQ(CSessionManager::GetSpaceTotalSize(), 0);
             EXPECT_EQ(CSessionManager::GetSpaceUsedSize(), 0);
             EXPECT_EQ(CSessionManager::GetSpaceRemainSize(), 0);
         }},
    };
    // A fatal ASSERT inside a row's check returns from that lambda alone, so the rows after it
    // still run.
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(ResponseFixtures, AnotherQuestionUnderTheSameKeyReplacesIt)
{
    std::string first = "{\"state\":true,\"data\":{\"key\":3,\"question\":\"a\"}}";
    std::string second = "{\"state\":true,\"data\":{\"key\":\"3\",\"question\":\"b\"}}";
    std::string other = "{\"state\":true,\"data\":{\"key\":4,\"question\":\"c\"}}";
    // The reply is read in the constructor, so building the object is enough to change the
    // session. The order of these three decides which question stays under key 3.
    pro::CUserSecureQuestionResponse one(first);
    pro::CUserSecureQuestionResponse two(second);
    pro::CUserSecureQuestionResponse three(other);
    // The number 3 and the text "3" are the same key, so "b" takes the place of "a" while key 4 is
    // added. There is no entry 99 here because these replies do not go through RunFixtureRow.
    const std::map<int, std::string> expected = {{3, "b"}, {4, "c"}};
    EXPECT_EQ(pro::CSessionManager::GetSecureQuestion(), expected);
    // Clear also drops the questions, so none is left for the next account.
    pro::CSessionManager::Clear();
    EXPECT_TRUE(pro::CSessionManager::GetSecureQuestion().empty());
}

TEST_F(ResponseFixtures, NoteBook)
{
    using pro::CUDNBCategoryListResponse;
    using pro::CUDNBListResponse;
    using pro::CUDNBNoteContentResponse;
    using pro::CUDNBPostResponse;
    using pro::CUDNBSearchNoteResponse;
    // Expect wraps a check written for one response class into the form a row holds, which takes
    // the base pointer. The "nid" rows show that the saved id is read at the root alone: with the
    // id just inside "data" the result is empty, not "inner".
    const std::vector<FixtureRow> rows = {
        {"saved note id given as a number", ShapeOf("CUDNBPostResponse"),
         "{\"state\":true,\"nid\":123,\"data\":{\"nid\":\"inner\"}}",
         Expect<CUDNBPostResponse>([](CUDNBPostResponse& r) { EXPECT_EQ(r.GetNoteID(), "123"); })},
        {"saved note id only from the root", ShapeOf("CUDNBPostResponse"), "{\"state\":true,\"data\":{\"nid\":\"inner\"}}",
         Expect<CUDNBPostResponse>([](CUDNBPostResponse& r) { EXPECT_EQ(r.GetNoteID(), ""); })},
        {"note list in reply order", ShapeOf("CUDNBListResponse"),
         "{\"state\":true,\"nid\":\"root\",\"data\":[{\"nid\":1,\"title\":\"t1\",\"mark\":\"0\",\"create_time\":"
         "1700000000,"
         "\"update_time\":\"u\",\"cid\":7,\"name\":\"n\",\"content\":\"not read\"},{\"title\":\"t2\",\"mark\":0}]}",
         Expect<CUDNBListResponse>([](CUDNBListResponse& r) {
             // The getter hands out the list itself, so a caller that changes it changes the
             // response, and the reference must not outlive the response.
             std::vector<pro::CNoteBookModel>& list = r.GetNoteBookList();
             EXPECT_EQ(&list, &r.GetNoteBookList()) << "a reference to the response's own list";
             ASSERT_EQ(list.size(), 2u);
             // Numbers in text fields are written out, so nid 1 gives "1" and create_time gives
             // "1700000000". mark is true because the text "0" is not empty. The item's "content"
             // has no place in this record.
             EXPECT_EQ(Describe(list[0]), Set(kBlankNote, {{"nid", "1"},
                                                           {"title", "t1"},
                                                           {"mark", "true"},
                                                           {"create_time", "1700000000"},
                                                           {"update_time", "u"},
                                                           {"cid", "7"},
                                                           {"name", "n"}}));
             // The number 0 leaves mark false, and the keys this item lacks keep their blank
             // values.
             EXPECT_EQ(Describe(list[1]), Set(kBlankNote, {{"title", "t2"}}));
         })},
        {"note list without data", ShapeOf("CUDNBListResponse"), "{\"state\":true}",
         Expect<CUDNBListResponse>([](CUDNBListResponse& r) { EXPECT_TRUE(r.GetNoteBookList().empty()); })},
        {"note detail", ShapeOf("CUDNBNoteContentResponse"),
         "{\"state\":true,\"title\":\"root\",\"data\":{\"nid\":1,\"uid\":4294967297,\"title\":\"t\",\"content\":\"c\","
         "\"original_content\":\"o\",\"mark\":\"0\",\"create_time\":1.9,\"update_time\":\"ut\",\"archive_month\":"
         "\"am\","
         "\"archive_day\":\"ad\",\"cid\":\"ci\",\"type\":3,\"from\":\"fr\",\"crond\":\"cr\",\"attachment\":\"at\","
         "\"ext1\":false,\"name\":\"nm\",\"tips_time\":\"tt\"}}",
         Expect<CUDNBNoteContentResponse>([](CUDNBNoteContentResponse& r) {
             // The title comes from "data", not from the "root" beside it. uid keeps all of
             // 4294967297 and is not cut to 32 bits, while 1.9 still loses its fraction on the way
             // to a text.
             EXPECT_EQ(Describe(r.GetNoteBookDetailModel()), Set(kBlankNoteDetail, {{"nid", "1"},
                                                                                    {"uid", "4294967297"},
                                                                                    {"title", "t"},
                                                                                    {"content", "c"},
                                                                                    {"original_content", "o"},
                                                                                    {"mark", "true"},
                                                                                    {"create_time", "1"},
                                                                                    {"update_time", "ut"},
                                                                                    {"archive_month", "am"},
                                                                                    {"archive_day", "ad"},
                                                                                    {"cid", "ci"},
                                                                                    {"type", "3"},
                                                                                    {"from", "fr"},
                                                                                    {"crond", "cr"},
                                                                                    {"attachment", "at"},
                                                                                    {"ext1", "false"},
                                                                                    {"name", "nm"},
                                                                                    {"tips_time", "tt"}}));
         })},
        {"search status", ShapeOf("CUDNBSearchNoteResponse"),
         "{\"state\":true,\"message\":\"ok\",\"total\":12,\"hasnext\":0,\"data\":[{\"nid\":1}]}",
         Expect<CUDNBSearchNoteResponse>([](CUDNBSearchNoteResponse& r) {
             // The search record describes the root of the reply, where state is kept as a text,
             // so the JSON true is shown as "true". The item in "data" leaves no trace here.
             EXPECT_EQ(
                 Describe(r.GetNoteBookSearch()),
                 Set(kBlankNoteSearch, {{"state", "true"}, {"message", "ok"}, {"total", "12"}, {"hasnext", "0"}}));
         })},
        {"search state given as a text", ShapeOf("CUDNBSearchNoteResponse"), "{\"state\":\"0\",\"total\":\"7\"}",
         Expect<CUDNBSearchNoteResponse>([](CUDNBSearchNoteResponse& r) {
             // The text "0" counts as a successful state because it is not empty, and the record
             // keeps it as it was sent. The absent message and hasnext stay blank.
             EXPECT_EQ(Describe(r.GetNoteBookSearch()), Set(kBlankNoteSearch, {{"state", "0"}, {"total", "7"}}));
         })},
        {"categories", ShapeOf("CUDNBCategoryListResponse"),
         "{\"state\":true,\"data\":[{\"cid\":1,\"name\":\"n\",\"count\":4294967297},{\"name\":\"m\"}]}",
         Expect<CUDNBCategoryListResponse>([](CUDNBCategoryListResponse& r) {
             // The list is copied into a local variable, so changes made here would not reach the
             // response.
             std::vector<pro::CNoteBookCategoryModel> list = r.GetNoteBookCateGoryList();
             ASSERT_EQ(list.size(), 2u);
             // count is not narrowed: 4294967297 stays whole, unlike the counts of the net-disk
             // lists, which would give 1.
             EXPECT_EQ(Describe(list[0]),
                       Set(kBlankNoteCategory, {{"cid", "1"}, {"name", "n"}, {"count", "4294967297"}}));
             EXPECT_EQ(Describe(list[1]), Set(kBlankNoteCategory, {{"name", "m"}}));
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

// "mark" follows the truth rule: the text "0" is true.
TEST_F(ResponseFixtures, NoteMarkTruthRule)
{
    // The first half of each pair is raw JSON spliced into the reply, so "\"0\"" is the text and
    // "0" the number. Numbers are false only when zero, 0.0 included. Lists go by their length and
    // not by their content, so [0] is true.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", true},    {"true", true}, {"\"0\"", true},  {"\"x\"", true}, {"-1", true},
        {"0.5", true},  {"0", false},   {"false", false}, {"null", false}, {"\"\"", false},
        {"0.0", false}, {"[]", false},  {"[0]", true},    {"{}", false},
    };
    for (const auto& c : cases) {
        std::string body = "{\"state\":true,\"data\":[{\"mark\":" + c.first + "}]}";
        pro::CUDNBListResponse response(body);
        // Must be fatal, since the next line indexes the list. This check is not inside a lambda,
        // so a failure ends the whole test and the remaining cases are not tried.
        ASSERT_EQ(response.GetNoteBookList().size(), 1u) << c.first;
        EXPECT_EQ(response.GetNoteBookList()[0].mark, c.second) << c.first;
    }
    // An absent key is a case of its own, apart from the null above, and gives false too.
    std::string missing = "{\"state\":true,\"data\":[{}]}";
    pro::CUDNBListResponse response(missing);
    ASSERT_EQ(response.GetNoteBookList().size(), 1u);
    EXPECT_FALSE(response.GetNoteBookList()[0].mark);
}

TEST_F(ResponseFixtures, NetdiskLists)
{
    using pro::CFileListResponse;
    using pro::CRecentUploadResponse;
    using pro::CSearchFileResponse;
    using pro::CTrashListResponse;
    // The four list classes do not sort records alike, so each has its own rows. "data" must be a
    // JSON list: the object keyed "0" in one row gives no records even though it holds a complete
    // file item.
    const std::vector<FixtureRow> rows = {
        {"file list: type not 0 is a file, 0 or missing a folder", ShapeOf("CFileListResponse"),
         "{\"state\":true,\"data\":[" + kFile + "," + kFolder +
             ",{\"type\":2,\"file_name\":\"t2\"},{\"file_name\":\"none\"},{\"type\":\"1\"},{\"type\":4294967296}]}",
         Expect<CFileListResponse>([](CFileListResponse& r) {
             // This copies the pointers, not the records. The records belong to the response, so a
             // check must neither delete them nor keep them after it returns.
             std::vector<pro::CObjectModel*> list = r.GetList();
             // The sixth item has type 4294967296, which is 2^32. Cut to 32 bits it would be 0 and
             // make a folder, so the type has to be tested at full width. The text "1" counts as a
             // number here.
             EXPECT_EQ(Kinds(list), Kind({"file", "folder", "file", "folder", "file", "file"}));
             // Kinds has already compared the order, but a failed EXPECT does not stop the check,
             // so the length is asserted before the list is indexed.
             ASSERT_EQ(list.size(), 6u);
             EXPECT_EQ(DescribeAny(list[0]), FileOfItem());
             EXPECT_EQ(DescribeAny(list[1]), FolderOfItem());
             EXPECT_EQ(DescribeAny(list[2]), Set(kBlankFile, {{"file_name", "t2"}, {"kind", "1"}}));
             // An item without a type becomes a folder whose kind stays blank, while the file
             // above it gets kind 1 from the parser and not its type value 2.
             EXPECT_EQ(DescribeAny(list[3]), Set(kBlankFolder, {{"file_name", "none"}}));
         })},
        {"file list numbers and texts", ShapeOf("CFileListResponse"),
         "{\"state\":true,\"data\":[{\"type\":1,\"file_name\":123,\"file_size\":\"1048576\","
         "\"download_count\":4294967297,\"file_status\":-4294967297,\"is_share\":\"0\",\"is_mark\":0,"
         "\"has_pass\":\"\",\"is_collect\":[1],\"pick_expire\":{}}]}",
         Expect<CFileListResponse>([](CFileListResponse& r) {
             ASSERT_EQ(r.GetList().size(), 1u);
             // The flags follow the truth rule: the text "0" and the list [1] are true, while the
             // number 0 and the empty text are false and so stay as in the blank record. The empty
             // object for pick_expire leaves that field blank. The two counters keep their low 32
             // bits, giving 1 and -1.
             EXPECT_EQ(DescribeAny(r.GetList()[0]), Set(kBlankFile, {{"file_name", "123"},
                                                                     {"kind", "1"},
                                                                     {"file_size", "1048576"},
                                                                     {"download_count", "1"},
                                                                     {"file_status", "-1"},
                                                                     {"is_share", "true"},
                                                                     {"is_collect", "true"}}));
         })},
        {"file list without data", ShapeOf("CFileListResponse"), "{\"state\":true,\"count\":3}",
         Expect<CFileListResponse>([](CFileListResponse& r) { EXPECT_TRUE(r.GetList().empty()); })},
        {"file list whose data is an object", ShapeOf("CFileListResponse"),
         "{\"state\":true,\"data\":{\"0\":" + kFile + "}}",
         Expect<CFileListResponse>([](CFileListResponse& r) { EXPECT_TRUE(r.GetList().empty()); })},
        {"recent uploads", ShapeOf("CRecentUploadResponse"),
         "{\"state\":true,\"data\":[{\"type\":2},{\"type\":\"0\"},{},\"text\",[1]]}",
         Expect<CRecentUploadResponse>([](CRecentUploadResponse& r) {
             // The type is read as a number and not as a flag, so the text "0" gives a folder
             // although the truth rule would call it true. Items that are not objects are not
             // skipped: the text and the list each yield a folder, which keeps the positions equal
             // to those in the reply.
             EXPECT_EQ(Kinds(r.GetList()), Kind({"file", "folder", "folder", "folder", "folder"}));
             ASSERT_EQ(r.GetList().size(), 5u);
             // The item here is a bare text, so there is no key to read and the folder stays
             // blank.
             EXPECT_EQ(DescribeAny(r.GetList()[3]), kBlankFolder);
         })},
        {"file search: every item a file", ShapeOf("CSearchFileResponse"),
         "{\"state\":true,\"count\":\"12\",\"data\":[{\"type\":0,\"file_name\":\"a\"},{\"file_name\":\"b\"}]}",
         Expect<CSearchFileResponse>([](CSearchFileResponse& r) {
             // The count is the server's own number, here 12 given as a text, and has nothing to
             // do with the two records sent with it.
             EXPECT_EQ(r.GetCount(), 12);
             std::vector<pro::CFileModel*> list = r.GetFileList();
             ASSERT_EQ(list.size(), 2u);
             // The type is not looked at in a search: 0, which makes a folder in a file list,
             // still gives a file with kind 1.
             EXPECT_EQ(Describe(*list[0]), Set(kBlankFile, {{"file_name", "a"}, {"kind", "1"}}));
             EXPECT_EQ(Describe(*list[1]), Set(kBlankFile, {{"file_name", "b"}, {"kind", "1"}}));
         })},
        {"file search count cut to 32 bits", ShapeOf("CSearchFileResponse"), "{\"state\":true,\"count\":4294967297}",
         Expect<CSearchFileResponse>([](CSearchFileResponse& r) {
             // 4294967297 is 2^32 + 1, so the int count is 1. The reply has no "data", which
             // leaves the list empty.
             EXPECT_EQ(r.GetCount(), 1);
             EXPECT_TRUE(r.GetFileList().empty());
         })},
        {"recycle bin: type 2 is a folder, anything else a file", ShapeOf("CTrashListResponse"),
         "{\"state\":true,\"count\":3,\"rb_pass\":\"0\",\"data\":[{\"type\":1},{},{\"type\":2},{\"type\":\"2\"},"
         "{\"type\":0}]}",
         Expect<CTrashListResponse>([](CTrashListResponse& r) {
             EXPECT_EQ(r.GetCount(), 3);
             // rb_pass is a flag under the truth rule, so the text "0" means there is a password.
             EXPECT_TRUE(r.HasPass());
             // The default is the reverse of the file list's: here a missing type or 0 gives a
             // file, and just the value 2, as a number or as a text, gives a folder. Sharing one
             // rule between the two lists would break one of them.
             EXPECT_EQ(Kinds(r.GetList()), Kind({"file", "file", "folder", "folder", "file"}));
         })},
        {"recycle bin password flag 0", ShapeOf("CTrashListResponse"),
         "{\"state\":true,\"count\":\"5x\",\"rb_pass\":0,\"data\":[]}",
         Expect<CTrashListResponse>([](CTrashListResponse& r) {
             // The count is read up to the first character that is no digit, so "5x" gives 5
             // although no record follows.
             EXPECT_EQ(r.GetCount(), 5);
             // The number 0 is false, unlike the text "0" in the row above.
             EXPECT_FALSE(r.HasPass());
             EXPECT_TRUE(r.GetList().empty());
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(ResponseFixtures, NetdiskSingleResults)
{
    using pro::CFilesDescResponse;
    using pro::CFolderListResponse;
    using pro::CGetDownloadUrlResponse;
    using pro::CNewFolderResponse;
    using pro::CSearchFolderResponse;
    using pro::CTrashRevertResponse;
    using Revert = std::map<std::string, std::string>;
    // The download URL rows show a narrower reading than the other texts have: true gives "true",
    // but the number 5 and an object give an empty text, whereas the user_id 5 of the description
    // row becomes "5". An empty URL can thus mean that the key was absent or of the wrong kind.
    const std::vector<FixtureRow> rows = {
        {"new folder", ShapeOf("CNewFolderResponse"), "{\"state\":true,\"data\":" + kFolder + "}",
         Expect<CNewFolderResponse>([](CNewFolderResponse& r) {
             // The getter returns a pointer, so it is asserted before being followed. The record
             // stays owned by the response.
             ASSERT_NE(r.GetFolderModel(), nullptr);
             EXPECT_EQ(Describe(*r.GetFolderModel()), FolderOfItem());
         })},
        {"new folder without data", ShapeOf("CNewFolderResponse"), "{\"state\":true}",
         Expect<CNewFolderResponse>([](CNewFolderResponse& r) {
             // After a successful reply the record exists even when "data" is absent. A caller who
             // wants to know whether a folder came back has to look at its fields, not at the
             // pointer.
             ASSERT_NE(r.GetFolderModel(), nullptr);
             EXPECT_EQ(Describe(*r.GetFolderModel()), kBlankFolder);
         })},
        {"new folder whose data is a list", ShapeOf("CNewFolderResponse"), "{\"state\":true,\"data\":[" + kFolder + "]}",
         Expect<CNewFolderResponse>([](CNewFolderResponse& r) {
             // A list is not unwrapped: the complete folder item inside it is passed over and the
             // record stays blank.
             ASSERT_NE(r.GetFolderModel(), nullptr);
             EXPECT_EQ(Describe(*r.GetFolderModel()), kBlankFolder);
         })},
        {"file description", ShapeOf("CFilesDescResponse"),
         "{\"state\":true,\"desc\":\"d\",\"user_id\":5,\"pass\":\"p\",\"data\":{\"desc\":\"inner\"}}",
         Expect<CFilesDescResponse>([](CFilesDescResponse& r) {
             // The three values are read at the root, so the "inner" description under "data" is
             // ignored.
             EXPECT_EQ(r.GetDesc(), "d");
             EXPECT_EQ(r.GetUserId(), "5");
             EXPECT_EQ(r.GetPassword(), "p");
         })},
        {"download URL", ShapeOf("CGetDownloadUrlResponse"), "{\"state\":true,\"url\":\"http://dl.test/a?b=c\"}",
         Expect<CGetDownloadUrlResponse>(
             [](CGetDownloadUrlResponse& r) { EXPECT_EQ(r.GetDownloadUrl(), "http://dl.test/a?b=c"); })},
        {"download URL missing", ShapeOf("CGetDownloadUrlResponse"), "{\"state\":true}",
         Expect<CGetDownloadUrlResponse>([](CGetDownloadUrlResponse& r) { EXPECT_EQ(r.GetDownloadUrl(), ""); })},
        {"download URL true", ShapeOf("CGetDownloadUrlResponse"), "{\"state\":true,\"url\":true}",
         Expect<CGetDownloadUrlResponse>([](CGetDownloadUrlResponse& r) { EXPECT_EQ(r.GetDownloadUrl(), "true"); })},
        {"download URL given as a number", ShapeOf("CGetDownloadUrlResponse"), "{\"state\":true,\"url\":5}",
         Expect<CGetDownloadUrlResponse>([](CGetDownloadUrlResponse& r) { EXPECT_EQ(r.GetDownloadUrl(), ""); })},
        {"download URL given as an object", ShapeOf("CGetDownloadUrlResponse"), "{\"state\":true,\"url\":{\"a\":\"b\"}}",
         Expect<CGetDownloadUrlResponse>([](CGetDownloadUrlResponse& r) { EXPECT_EQ(r.GetDownloadUrl(), ""); })},
        {"restore result", ShapeOf("CTrashRevertResponse"),
         "{\"state\":true,\"data\":{\"7\":{\"file_id\":\"abc\"},\"3\":{},\"9\":{\"file_id\":12},\"x\":null,"
         "\"y\":[1],\"z\":\"text\"}}",
         Expect<CTrashRevertResponse>([](CTrashRevertResponse& r) {
             // The map is returned by reference and is the response's own, as the address
             // comparison shows.
             std::map<std::string, std::string>& map = r.GetRevertList();
             EXPECT_EQ(&map, &r.GetRevertList());
             // The keys of "data" become the keys of the map, sorted as texts whatever their order
             // in the reply. An entry without a readable file_id is kept with an empty value, be
             // it {}, null, a list or a text, so an empty value does not mean that the key was
             // absent. The number 12 becomes "12".
             EXPECT_EQ(map, (Revert{{"3", ""}, {"7", "abc"}, {"9", "12"}, {"x", ""}, {"y", ""}, {"z", ""}}));
         })},
        {"restore result whose data is a list", ShapeOf("CTrashRevertResponse"),
         "{\"state\":true,\"data\":[{\"file_id\":\"a\"}]}",
         Expect<CTrashRevertResponse>([](CTrashRevertResponse& r) { EXPECT_TRUE(r.GetRevertList().empty()); })},
        {"folder search reads nothing", ShapeOf("CSearchFolderResponse"),
         "{\"state\":true,\"cid\":\"5\",\"data\":{\"cid\":6}}",
         Expect<CSearchFolderResponse>([](CSearchFolderResponse& r) {
             // The reply is accepted, which shows that the empty id is no result of a failure: cid
             // is given both at the root and in "data" and is taken from neither.
             EXPECT_FALSE(r.isError());
             EXPECT_EQ(r.GetCID(), "");
         })},
        {"folder list reads nothing", ShapeOf("CFolderListResponse"), "{\"state\":true,\"data\":[" + kFolder + "]}",
         Expect<CFolderListResponse>([](CFolderListResponse& r) {
             // The same holds for this class: the reply succeeds and carries a full folder item,
             // yet the list stays empty.
             EXPECT_FALSE(r.isError());
             EXPECT_TRUE(r.GetFolderList().empty());
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

TEST_F(ResponseFixtures, SmsShareList)
{
    using pro::CSmsShareListResponse;
    // The share records have many more fields than this response fills, so the first row sends
    // file keys as well, and those must stay at their blank values.
    const std::vector<FixtureRow> rows = {
        {"shares: only the five share keys are read", ShapeOf("CSmsShareListResponse"),
         "{\"state\":true,\"count\":5,\"data\":[{\"user_name\":\"u\",\"share_id\":1,\"from_mobile\":13800000000,"
         "\"code\":\"c\",\"time\":1700000000,\"file_id\":\"f\",\"file_name\":\"x\",\"file_size\":9,\"is_share\":1},"
         "{\"code\":\"c2\"}]}",
         Expect<CSmsShareListResponse>([](CSmsShareListResponse& r) {
             // The count is the reply's own number: 5, with two records in the list.
             EXPECT_EQ(r.GetCount(), 5);
             std::vector<pro::CShareFileModel*> list = r.GetList();
             ASSERT_EQ(list.size(), 2u);
             // from_mobile is kept whole although 13800000000 does not fit 32 bits, because the
             // field is a text. file_name, file_size and is_share were sent with values and are
             // still blank.
             EXPECT_EQ(Describe(*list[0]), Set(kBlankShareFile, {{"user_name", "u"},
                                                                 {"share_id", "1"},
                                                                 {"from_mobile", "13800000000"},
                                                                 {"code", "c"},
                                                                 {"time", "1700000000"}}));
             // The second item has one key, and nothing of the first record carries over into it.
             EXPECT_EQ(Describe(*list[1]), Set(kBlankShareFile, {{"code", "c2"}}));
         })},
        {"share count cut to 32 bits and not the list length", ShapeOf("CSmsShareListResponse"),
         "{\"state\":true,\"count\":4294967297,\"data\":[{},{},{}]}",
         Expect<CSmsShareListResponse>([](CSmsShareListResponse& r) {
             // 4294967297 cut to 32 bits is 1, while three empty items still make three records.
             // Code that walks the list has to use its size and not this count.
             EXPECT_EQ(r.GetCount(), 1);
             EXPECT_EQ(r.GetList().size(), 3u);
         })},
        {"shares whose data is an object", ShapeOf("CSmsShareListResponse"),
         "{\"state\":true,\"count\":2,\"data\":{\"code\":\"c\"}}",
         Expect<CSmsShareListResponse>([](CSmsShareListResponse& r) {
             // The count is read even when "data" is not a list, so a count above zero does not
             // promise any records.
             EXPECT_EQ(r.GetCount(), 2);
             EXPECT_TRUE(r.GetList().empty());
         })},
    };
    for (const FixtureRow& row : rows) RunFixtureRow(row);
}

// The verdict every catalogue response takes, shown on a status-only one.
TEST_F(ResponseFixtures, Verdict)
{
    struct Case {
        std::string body;
        bool error;
        int code;
        std::string message;
    };
    // A true state wins over everything else, so an error text or code sent with it is dropped.
    // Otherwise the first code key that is not 0 after the cut to 32 bits is taken: error_code 0
    // gives way to errNo 5, and 4294967296 becomes 0 and gives way to errCode 7. errorcode -3
    // comes before code 4. A missing state is a failure that still reports its code and text,
    // while a reply that is no JSON object fails with code 0 and no text.
    const std::vector<Case> cases = {
        {"{\"state\":true}", false, 0, ""},
        {"{\"state\":\"0\"}", false, 0, ""},
        {"{\"state\":1,\"error\":\"ignored\",\"code\":3}", false, 0, ""},
        {"{\"state\":[0]}", false, 0, ""},
        {"{\"state\":false}", true, 0, ""},
        {"{\"state\":0,\"error\":\"x\",\"code\":\"12\"}", true, 12, "x"},
        {"{\"state\":false,\"error_code\":0,\"errNo\":5}", true, 5, ""},
        {"{\"state\":false,\"error_code\":4294967296,\"errCode\":7,\"error\":12}", true, 7, "12"},
        {"{\"state\":false,\"errorcode\":-3,\"code\":4}", true, -3, ""},
        {"{\"state\":\"\",\"error\":\"网络错误\"}", true, 0, "网络错误"},
        {"{\"state\":0.0}", true, 0, ""},
        {"{\"state\":null}", true, 0, ""},
        {"{\"state\":[]}", true, 0, ""},
        {"{\"state\":{}}", true, 0, ""},
        {"{\"error\":\"no state\",\"code\":9}", true, 9, "no state"},
        {"not json at all", true, 0, ""},
        {"[{\"state\":true}]", true, 0, ""},
        {"\"text\"", true, 0, ""},
    };
    for (const Case& c : cases) {
        // The constructor gets a copy of its own, so c.body is still the original text when it is
        // printed in a failure message.
        std::string body = c.body;
        pro::CUserAreaResponse response(body);
        EXPECT_EQ(response.isError(), c.error) << c.body;
        EXPECT_EQ(response.errorCode(), c.code) << c.body;
        EXPECT_EQ(response.errorMessage(), c.message) << c.body;
    }
}

// Destroying a list response frees every record once; a copy of the list
// taken earlier still holds the same pointer values (no longer usable).
TEST_F(ResponseFixtures, ListResponsesOwnTheirRecords)
{
    std::string body = "{\"state\":true,\"data\":[" + kFile + "," + kFolder + "]}";
    std::vector<pro::CObjectModel*> copy;
    {
        // The response is destroyed at the end of this block, while the copied pointers live on
        // outside it.
        std::unique_ptr<pro::CFileListResponse> response(new pro::CFileListResponse(body));
        copy = response->GetList();
        // A second call gives the same pointers, so the getter does not build new records that
        // someone else would have to free.
        EXPECT_EQ(copy, response->GetList());
        ASSERT_EQ(copy.size(), 2u);
        // Two items must give two objects. The same pointer stored twice would be freed twice.
        EXPECT_NE(copy[0], copy[1]);
    }
    // Only the length is looked at. The records are gone by now, so following copy[0] would be
    // undefined behaviour.
    EXPECT_EQ(copy.size(), 2u);
    // Under the address sanitizer a double free or a leaked record fails the
    // run; the SMS list and the new-folder record are owned the same way.
    std::string shares = "{\"state\":true,\"data\":[{},{}]}";
    {
        // There is nothing to assert: building the response with two records and leaving the block
        // is the whole test.
        pro::CSmsShareListResponse response(shares);
    }
    std::string folder = "{\"state\":true,\"data\":{}}";
    {
        // The empty object still produces a blank folder record, so the destructor has something
        // to free here.
        pro::CNewFolderResponse response(folder);
    }
}

}  // namespace
