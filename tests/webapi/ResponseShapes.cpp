/*
 * Supplies tables of response classes for tests that run the same checks over many of them. Each
 * row joins a class name, a maker for the response, a sample successful reply and up to three
 * hooks: a check that nothing was taken from a reply, a step that prepares shared session state,
 * and a check on what the response holds afterwards. Each family function keeps its table in a
 * static local, AllShapes gathers pointers to the rows of all families, and ShapeOf finds one by
 * name. The prepare step has to run before the reply is handled, because its check compares the
 * session with the values it planted.
 */
#include "ResponseShapes.h"

#include <map>

#include "pro/NetdiskResponse.h"
#include "pro/NoteBookResponse.h"
#include "pro/SessionManager.h"
#include "pro/SmsShareResponse.h"
#include "pro/UserResponse.h"
#include "ModelText.h"

namespace webapitest {

// Each text value is different, so two fields read into each other's place show up in a
// comparison. file_size is above 4294967295 and does not fit in 32 bits, and the flags come as
// numbers, strings and JSON booleans to cover the forms a reply may use.
const char kFileItem[] =
    "{\"type\":1,\"file_name\":\"fn\",\"category_id\":\"ci\",\"area_id\":\"ai\",\"dtime\":\"dt\",\"user_id\":\"ui\","
    "\"id\":\"i1\",\"pick_code\":\"pc\",\"pick_time\":\"pt\",\"user_ptime\":\"up\",\"real_user_ptime\":\"rup\","
    "\"sha1\":\"s1\",\"ico\":\"ic\",\"file_id\":\"fi\",\"file_tag\":\"ft\",\"file_description\":\"fd\","
    "\"file_type\":\"fty\",\"user_ip\":\"uip\",\"user_utime\":\"uut\",\"pick_code_old\":\"pco\","
    "\"file_name_sort\":\"fns\",\"file_question\":\"fq\",\"file_answer\":\"fa\",\"file_size\":5000000000,"
    "\"file_status\":3,\"download_count\":4,\"is_share\":1,\"is_mark\":\"0\",\"has_pass\":true,\"has_desc\":\"x\","
    "\"is_collect\":0,\"pick_expire\":false}";

// Its texts differ from those of kFileItem as well, so a value that strays from one item to the
// other can be recognised. The type is 0 here and 1 there, the same pair of numbers MixedListSound
// expects as kind.
const char kFolderItem[] =
    "{\"type\":0,\"file_name\":\"dn\",\"category_id\":\"dci\",\"area_id\":\"dai\",\"dtime\":\"ddt\","
    "\"user_id\":\"dui\",\"id\":\"di\",\"pick_code\":\"dpc\",\"parent_id\":\"pi\",\"category_name\":\"cn\","
    "\"category_cover\":\"cc\",\"category_desc\":\"cd\",\"password\":\"pw\",\"ptime\":\"ptm\",\"utime\":\"utm\","
    "\"category_file_count\":7,\"category_order\":8,\"is_share\":\"0\",\"has_pass\":1,\"can_delete\":true}";

namespace {

// Gives null when the response is of another class. The row checks use the result at once, so a
// row's hooks must only be called with a response of that row's own class.
template <class R>
R* As(pro::CHttpResponse* response)
{
    return dynamic_cast<R*>(response);
}

// The three null hooks mean that the class has no fields of its own to check and no session state
// to prepare.
template <class R>
ResponseShape StatusOnly(const std::string& name)
{
    // Data beside the verdict that a status-only class must not trip on.
    return ResponseShape{name,    Make<R>(), "{\"state\":true,\"data\":{\"x\":[1,{\"y\":\"z\"}]},\"count\":3}",
                        nullptr, nullptr,   nullptr};
}

// A list of pointers without null, whose records are of the class their
// `kind` says.
bool MixedListSound(const std::vector<pro::CObjectModel*>& list)
{
    // An empty list passes, so this says nothing about whether items were read; the row's other
    // check covers the blank state.
    for (pro::CObjectModel* record : list) {
        // Has to come first, as the tests below read through the pointer.
        if (record == nullptr) return false;
        // The cast looks at the real class of the object, so a record labelled as a file but built
        // as a plain object or a folder is caught. A class derived from CFileModel passes.
        if (record->kind == 1 && dynamic_cast<pro::CFileModel*>(record) == nullptr) return false;
        if (record->kind == 0 && dynamic_cast<pro::CFolderModel*>(record) == nullptr) return false;
        // Any other kind fails, for instance a record that kept the number 2 from the third item
        // of MixedSample.
        if (record->kind != 0 && record->kind != 1) return false;
    }
    return true;
}

// One file, one folder and one item of type 2, which is neither. count says 2 while data has three
// items, so a count taken from the reply can be told from the length of the array.
std::string MixedSample()
{
    return std::string("{\"state\":true,\"count\":2,\"rb_pass\":1,\"data\":[") + kFileItem + "," + kFolderItem +
           ",{\"type\":2,\"file_name\":\"t2\"}]}";
}

// Sentinels that the session-writing responses must leave alone on an error.
const int kSentinelQuestionKey = 99;
// Both this text and the key 99 differ from the sample reply, which has key 3 and "q?", so a write
// by the response cannot go unnoticed.
const char kSentinelQuestion[] = "sentinel question";

// The session is static and outlives a single test. It is cleared first because QuestionUntouched
// compares the whole map, and an entry left by an earlier test would make it fail.
void PrepareQuestion()
{
    pro::CSessionManager::Clear();
    pro::CSessionManager::SetSecureQuestion(kSentinelQuestionKey, kSentinelQuestion);
}

// Ignores the response, since the outcome lies in the session. Comparing the whole map catches an
// added question as well as a changed or removed one.
bool QuestionUntouched(pro::CHttpResponse*)
{
    const std::map<int, std::string> expected = {{kSentinelQuestionKey, kSentinelQuestion}};
    return pro::CSessionManager::GetSecureQuestion() == expected;
}

// Plants seven different values, so that one written to the wrong place is noticed too. The sizes
// exist as text and as a number, and the LL suffix selects the numeric setter. No clearing is
// needed, as each value that SpaceUntouched reads is overwritten here.
void PrepareSpace()
{
    pro::CSessionManager::SetSpaceUsedPercent("s1");
    pro::CSessionManager::SetSpaceTotalSize(std::string("s2"));
    pro::CSessionManager::SetSpaceUsedSize(std::string("s3"));
    pro::CSessionManager::SetSpaceRemainSize(std::string("s4"));
    pro::CSessionManager::SetSpaceTotalSize(11LL);
    pro::CSessionManager::SetSpaceUsedSize(12LL);
    pro::CSessionManager::SetSpaceRemainSize(13LL);
}

// Expects the text and the number of each size side by side, such as "s2" and 11 for the total, so
// setting one form must not alter the other. A single changed value makes it false.
bool SpaceUntouched(pro::CHttpResponse*)
{
    return pro::CSessionManager::GetSpaceUsedPercent() == "s1" &&
           pro::CSessionManager::GetSpaceTotalSizeFromString() == "s2" &&
           pro::CSessionManager::GetSpaceUsedSizeFromString() == "s3" &&
           pro::CSessionManager::GetSpaceRemainSizeFromString() == "s4" &&
           pro::CSessionManager::GetSpaceTotalSize() == 11 && pro::CSessionManager::GetSpaceUsedSize() == 12 &&
           pro::CSessionManager::GetSpaceRemainSize() == 13;
}

}  // namespace

// The first two rows are the ones that write to the session and so carry a prepare step. The byte
// sizes in the space sample add up: 104857600 used and 968884224 remaining make 1073741824.
const std::vector<ResponseShape>& AccountShapes()
{
    // Built once, on the first call, and constant afterwards. The rows never move, which lets
    // AllShapes and ShapeOf hand out pointers to them.
    static const std::vector<ResponseShape> shapes = {
        {"CUserSecureQuestionResponse", Make<pro::CUserSecureQuestionResponse>(),
         "{\"state\":true,\"data\":{\"key\":3,\"question\":\"q?\"}}", QuestionUntouched, PrepareQuestion, nullptr},
        {"CUserSpaceResponse", Make<pro::CUserSpaceResponse>(),
         "{\"state\":true,\"space\":{\"size_used_percent\":\"10%\",\"size_total\":\"1GB\",\"size_used\":\"100MB\","
         "\"size_remain\":\"900MB\",\"byte_size_total\":1073741824,\"byte_size_used\":104857600,"
         "\"byte_size_remain\":968884224}}",
         SpaceUntouched, PrepareSpace, nullptr},
        StatusOnly<pro::CUserRegisterResponse>("CUserRegisterResponse"),
        StatusOnly<pro::CUserValiCodeResponse>("CUserValiCodeResponse"),
        StatusOnly<pro::CUserUpdatePasswordResponse>("CUserUpdatePasswordResponse"),
        StatusOnly<pro::CUserUpdateNicknameResponse>("CUserUpdateNicknameResponse"),
        StatusOnly<pro::CUserMobileBindGetCodeResponse>("CUserMobileBindGetCodeResponse"),
        StatusOnly<pro::CUserMobileBindResponse>("CUserMobileBindResponse"),
        StatusOnly<pro::CUserUpdateInfoResponse>("CUserUpdateInfoResponse"),
        StatusOnly<pro::CUserAreaResponse>("CUserAreaResponse"),
        StatusOnly<pro::CUserValiSmsCodeResponse>("CUserValiSmsCodeResponse"),
    };
    return shapes;
}

// The samples give ids both as numbers and as strings, as in the note list with nid 1 and then
// "2". The second note has no other field, so it also covers absent ones.
const std::vector<ResponseShape>& NoteBookShapes()
{
    static const std::vector<ResponseShape> shapes = {
        {"CUDNBPostResponse", Make<pro::CUDNBPostResponse>(), "{\"state\":true,\"nid\":123}",
         [](pro::CHttpResponse* r) { return As<pro::CUDNBPostResponse>(r)->GetNoteID().empty(); }, nullptr, nullptr},
        {"CUDNBListResponse", Make<pro::CUDNBListResponse>(),
         "{\"state\":true,\"data\":[{\"nid\":1,\"title\":\"t\",\"mark\":1,\"create_time\":\"c\",\"update_time\":\"u\","
         "\"cid\":\"k\",\"name\":\"n\"},{\"nid\":\"2\"}]}",
         [](pro::CHttpResponse* r) { return As<pro::CUDNBListResponse>(r)->GetNoteBookList().empty(); }, nullptr,
         nullptr},
        {"CUDNBNoteContentResponse", Make<pro::CUDNBNoteContentResponse>(),
         "{\"state\":true,\"data\":{\"nid\":1,\"uid\":2,\"title\":\"t\",\"content\":\"c\",\"original_content\":\"o\","
         "\"mark\":true,\"create_time\":\"ct\",\"update_time\":\"ut\",\"archive_month\":\"am\",\"archive_day\":\"ad\","
         "\"cid\":\"ci\",\"type\":\"ty\",\"from\":\"fr\",\"crond\":\"cr\",\"attachment\":\"at\",\"ext1\":\"e1\","
         "\"name\":\"nm\",\"tips_time\":\"tt\"}}",
         [](pro::CHttpResponse* r) {
             // The getter gives a record and not a list, so blank means that its full text equals
             // the blank text. One filled field is enough to fail: a title "t" would turn the line
             // into "title=t".
             return Describe(As<pro::CUDNBNoteContentResponse>(r)->GetNoteBookDetailModel()) == kBlankNoteDetail;
         },
         nullptr, nullptr},
        StatusOnly<pro::CUDNBDeleteNoteResponse>("CUDNBDeleteNoteResponse"),
        {"CUDNBSearchNoteResponse", Make<pro::CUDNBSearchNoteResponse>(),
         "{\"state\":true,\"message\":\"m\",\"total\":12,\"hasnext\":0,\"data\":[{\"nid\":1}]}",
         [](pro::CHttpResponse* r) {
             // Covers the four summary fields, including state, which must still be empty. The
             // notes in the sample's data array are not part of this text.
             return Describe(As<pro::CUDNBSearchNoteResponse>(r)->GetNoteBookSearch()) == kBlankNoteSearch;
         },
         nullptr, nullptr},
        {"CUDNBCategoryListResponse", Make<pro::CUDNBCategoryListResponse>(),
         "{\"state\":true,\"data\":[{\"cid\":1,\"name\":\"n\",\"count\":2}]}",
         [](pro::CHttpResponse* r) { return As<pro::CUDNBCategoryListResponse>(r)->GetNoteBookCateGoryList().empty(); },
         nullptr, nullptr},
        StatusOnly<pro::CUDNBCategoryEditResponse>("CUDNBCategoryEditResponse"),
    };
    return shapes;
}

// In the revert sample the keys run 7, 3, 9, one entry has no file_id and another has it as a
// number, so order, absence and type are all exercised by a single reply.
const std::vector<ResponseShape>& NetdiskShapes()
{
    static const std::vector<ResponseShape> shapes = {
        {"CFileListResponse", Make<pro::CFileListResponse>(), MixedSample(),
         [](pro::CHttpResponse* r) { return As<pro::CFileListResponse>(r)->GetList().empty(); }, nullptr,
         [](pro::CHttpResponse* r) { return MixedListSound(As<pro::CFileListResponse>(r)->GetList()); }},
        {"CRecentUploadResponse", Make<pro::CRecentUploadResponse>(), MixedSample(),
         [](pro::CHttpResponse* r) { return As<pro::CRecentUploadResponse>(r)->GetList().empty(); }, nullptr,
         [](pro::CHttpResponse* r) { return MixedListSound(As<pro::CRecentUploadResponse>(r)->GetList()); }},
        {"CSearchFileResponse", Make<pro::CSearchFileResponse>(), MixedSample(),
         [](pro::CHttpResponse* r) {
             // The count is tested along with the list, because a response could take over the
             // count while its list stays empty.
             auto* typed = As<pro::CSearchFileResponse>(r);
             return typed->GetFileList().empty() && typed->GetCount() == 0;
         },
         nullptr,
         [](pro::CHttpResponse* r) {
             // The element type is already CFileModel, so only kind is left to test. The sample
             // also holds a folder and an item of type 2, and a record with either of those kinds
             // fails here.
             for (pro::CFileModel* record : As<pro::CSearchFileResponse>(r)->GetFileList())
                 if (record == nullptr || record->kind != 1) return false;
             return true;
         }},
        {"CTrashListResponse", Make<pro::CTrashListResponse>(), MixedSample(),
         [](pro::CHttpResponse* r) {
             // Three values make up the blank state here: list, count and pass flag. One that was
             // set by a failed reply is enough to make this false.
             auto* typed = As<pro::CTrashListResponse>(r);
             return typed->GetList().empty() && typed->GetCount() == 0 && !typed->HasPass();
         },
         nullptr, [](pro::CHttpResponse* r) { return MixedListSound(As<pro::CTrashListResponse>(r)->GetList()); }},
        {"CNewFolderResponse", Make<pro::CNewFolderResponse>(),
         std::string("{\"state\":true,\"data\":") + kFolderItem + "}",
         [](pro::CHttpResponse* r) { return As<pro::CNewFolderResponse>(r)->GetFolderModel() == nullptr; }, nullptr,
         [](pro::CHttpResponse* r) {
             pro::CFolderModel* folder = As<pro::CNewFolderResponse>(r)->GetFolderModel();
             // Valid after both outcomes: an error must leave no folder at all, while a success
             // must give one of kind 0. The null test stands before the read of kind and guards
             // it.
             return r->isError() ? folder == nullptr : folder != nullptr && folder->kind == 0;
         }},
        {"CFilesDescResponse", Make<pro::CFilesDescResponse>(),
         "{\"state\":true,\"desc\":\"d\",\"user_id\":5,\"pass\":\"p\"}",
         [](pro::CHttpResponse* r) {
             // All three are read as text, although the sample gives user_id as the number 5.
             auto* typed = As<pro::CFilesDescResponse>(r);
             return typed->GetDesc().empty() && typed->GetUserId().empty() && typed->GetPassword().empty();
         },
         nullptr, nullptr},
        {"CGetDownloadUrlResponse", Make<pro::CGetDownloadUrlResponse>(),
         "{\"state\":true,\"url\":\"http://dl.test/f\"}",
         [](pro::CHttpResponse* r) { return As<pro::CGetDownloadUrlResponse>(r)->GetDownloadUrl().empty(); }, nullptr,
         nullptr},
        {"CTrashRevertResponse", Make<pro::CTrashRevertResponse>(),
         "{\"state\":true,\"data\":{\"7\":{\"file_id\":\"abc\"},\"3\":{},\"9\":{\"file_id\":12}}}",
         [](pro::CHttpResponse* r) { return As<pro::CTrashRevertResponse>(r)->GetRevertList().empty(); }, nullptr,
         nullptr},
        // These two read nothing, whatever the reply.
        {"CSearchFolderResponse", Make<pro::CSearchFolderResponse>(), "{\"state\":true,\"cid\":\"5\",\"data\":{}}",
         nullptr, nullptr, [](pro::CHttpResponse* r) { return As<pro::CSearchFolderResponse>(r)->GetCID().empty(); }},
        {"CFolderListResponse", Make<pro::CFolderListResponse>(),
         std::string("{\"state\":true,\"data\":[") + kFolderItem + "]}", nullptr, nullptr,
         [](pro::CHttpResponse* r) { return As<pro::CFolderListResponse>(r)->GetFolderList().empty(); }},
        StatusOnly<pro::CModifyFolderResponse>("CModifyFolderResponse"),
        StatusOnly<pro::CModifyFilesStarResponse>("CModifyFilesStarResponse"),
        StatusOnly<pro::CComboDeleteResponse>("CComboDeleteResponse"),
        StatusOnly<pro::CMoveFilesResponse>("CMoveFilesResponse"),
        StatusOnly<pro::CMoveFoldersResponse>("CMoveFoldersResponse"),
        StatusOnly<pro::CShareFileResponse>("CShareFileResponse"),
        StatusOnly<pro::CUnShareFileResponse>("CUnShareFileResponse"),
        StatusOnly<pro::CShareFolderResponse>("CShareFolderResponse"),
        StatusOnly<pro::CUnShareFolderResponse>("CUnShareFolderResponse"),
        StatusOnly<pro::CTrashDeleteResponse>("CTrashDeleteResponse"),
        StatusOnly<pro::CModifyFileResponse>("CModifyFileResponse"),
    };
    return shapes;
}

// The list sample has a count of 5 with only two items, so the count cannot be mistaken for the
// length of the list. The second item has nothing but a code.
const std::vector<ResponseShape>& SmsShareShapes()
{
    static const std::vector<ResponseShape> shapes = {
        {"CSmsShareListResponse", Make<pro::CSmsShareListResponse>(),
         "{\"state\":true,\"count\":5,\"data\":[{\"user_name\":\"u\",\"share_id\":1,\"from_mobile\":\"m\","
         "\"code\":\"c\",\"time\":\"t\",\"file_id\":\"f\"},{\"code\":\"c2\"}]}",
         [](pro::CHttpResponse* r) {
             auto* typed = As<pro::CSmsShareListResponse>(r);
             return typed->GetList().empty() && typed->GetCount() == 0;
         },
         nullptr,
         [](pro::CHttpResponse* r) {
             // Share records carry the file fields too, but here they must stay blank. The first
             // sample item has a file_id "f", and a response that copied it into the record would
             // fail this check.
             for (pro::CShareFileModel* record : As<pro::CSmsShareListResponse>(r)->GetList())
                 if (record == nullptr || record->kind != 0 || !record->file_id.empty()) return false;
             return true;
         }},
        StatusOnly<pro::CSmsShareResponse>("CSmsShareResponse"),
        StatusOnly<pro::CSmsShareDeleteResponse>("CSmsShareDeleteResponse"),
        StatusOnly<pro::CSmsShareSaveResponse>("CSmsShareSaveResponse"),
        StatusOnly<pro::CSmsShareEmailResponse>("CSmsShareEmailResponse"),
    };
    return shapes;
}

// Rows come out family by family, each in table order. The pointers lead into the static tables
// and not into the returned vector, so they stay valid after that vector is gone.
std::vector<const ResponseShape*> AllShapes()
{
    std::vector<const ResponseShape*> all;
    for (const std::vector<ResponseShape>* family :
         {&AccountShapes(), &NoteBookShapes(), &NetdiskShapes(), &SmsShareShapes(), &CirclesShapes(),
          &FriendManagerShapes(), &MessageCenterShapes(), &ChatShapes(), &RoundTableShapes()})
        for (const ResponseShape& shape : *family) all.push_back(&shape);
    return all;
}

// Compares the exact name, including case, and returns the first match. The result points into a
// static table, so the caller must not delete it.
const ResponseShape* ShapeOf(const std::string& name)
{
    for (const ResponseShape* shape : AllShapes())
        if (shape->name == name) return shape;
    // Records a failure but does not end the test, so a caller has to check for null before using
    // the result.
    ADD_FAILURE() << "no response shape " << name;
    return nullptr;
}

}  // namespace webapitest
