// The net-disk and notes records and the net-disk item parser.

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "ModelText.h"
#include "pro/NetdiskResponse.h"
#include "pro/model/NoteBookModel.h"
#include "pro/model/ShareFileModel.h"

namespace {

using namespace webapitest;

// Any JSON root is accepted here, scalars included, since the parser tests pass texts such as 7 or
// null.
Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // EXPECT is used because a fatal ASSERT cannot return from a function that has a result. A bad
    // text marks the test failed and names itself, and the run goes on with whatever the value
    // holds.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

TEST(WebApiModels, ConstructionValues)
{
    // These blank texts are the base that Set changes in the other tests, so a new field or a
    // changed default must be reflected in them first.
    EXPECT_EQ(Describe(pro::CObjectModel()), kBlankObject);
    EXPECT_EQ(Describe(pro::CFileModel()), kBlankFile);
    EXPECT_EQ(Describe(pro::CFolderModel()), kBlankFolder);
    EXPECT_EQ(Describe(pro::CShareFileModel()), kBlankShareFile);
    EXPECT_EQ(Describe(pro::CNoteBookModel()), kBlankNote);
    EXPECT_EQ(Describe(pro::CNoteBookDetailModel()), kBlankNoteDetail);
    EXPECT_EQ(Describe(pro::CNoteBookCategoryModel()), kBlankNoteCategory);
    EXPECT_EQ(Describe(pro::CNoteBookSearchModel()), kBlankNoteSearch);
}

// Copies carry every field, the base's included, and a record is destroyed
// whole through a base pointer.
TEST(WebApiModels, CopiesAndDestructionThroughTheBase)
{
    pro::CShareFileModel share;
    share.file_name = "n";
    share.kind = 1;
    // This needs more than 32 bits, so a copy that narrowed the size would show up.
    share.file_size = 5000000000LL;
    share.is_mark = true;
    share.code = "c";
    // One hundred characters do not fit the small buffer inside the usual std::string, so the text
    // lives on the heap and losing it would be a leak.
    share.time = std::string(100, 't');
    pro::CShareFileModel copy(share);
    EXPECT_EQ(Describe(copy), Describe(share));
    pro::CShareFileModel assigned;
    assigned = share;
    EXPECT_EQ(Describe(assigned), Describe(share));

    // Deleting through the base pointer is only defined when the base has a virtual destructor.
    pro::CObjectModel* base = new pro::CShareFileModel(share);
    delete base;  // the address sanitizer sees the derived texts freed
    base = new pro::CFolderModel;
    static_cast<pro::CFolderModel*>(base)->category_desc = std::string(100, 'd');
    delete base;
}

TEST(WebApiParser, EmptyItemGivesConstructionValuesAndItsKind)
{
    const Json::Value empty = Parsed("{}");
    std::unique_ptr<pro::CFileModel> file(pro::CNetdiskParser::ParseFileModelFromJsonData(empty));
    std::unique_ptr<pro::CFolderModel> folder(pro::CNetdiskParser::ParseFolderModelFromJsonData(empty));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(folder, nullptr);
    // The file parser sets kind to 1 by itself, even when the item has no keys. The folder parser
    // leaves the construction value.
    EXPECT_EQ(Describe(*file), Set(kBlankFile, {{"kind", "1"}}));
    EXPECT_EQ(Describe(*folder), kBlankFolder);

    // An item of another kind reads as an empty object.
    for (const char* text : {"null", "[{\"file_name\":\"x\"}]", "\"file_name\"", "7", "true"}) {
        // JsonCpp refuses a lookup by name on a text, a number or a list, so the parser has to
        // check for an object before reading keys. The text "file_name" and the list holding that
        // key must not yield a name either.
        std::unique_ptr<pro::CFileModel> f(pro::CNetdiskParser::ParseFileModelFromJsonData(Parsed(text)));
        std::unique_ptr<pro::CFolderModel> d(pro::CNetdiskParser::ParseFolderModelFromJsonData(Parsed(text)));
        EXPECT_EQ(Describe(*f), Set(kBlankFile, {{"kind", "1"}})) << text;
        EXPECT_EQ(Describe(*d), kBlankFolder) << text;
    }
}

TEST(WebApiParser, FlagsNumbersAndTexts)
{
    struct Case {
        const char* isShare;
        const char* expected;
    };
    // Each flag value is raw JSON. A text is true when it is not empty, so "0" is true while the
    // number 0 is false. A list or an object is true when it has an element: [] is false, {"a":0}
    // is true.
    const Case flags[] = {{"\"0\"", "true"}, {"0", "false"}, {"true", "true"}, {"false", "false"},
                          {"\"\"", "false"}, {"2", "true"},  {"[]", "false"},  {"{\"a\":0}", "true"}};
    for (const Case& c : flags) {
        const Json::Value item = Parsed(std::string("{\"is_share\":") + c.isShare + "}");
        std::unique_ptr<pro::CFileModel> file(pro::CNetdiskParser::ParseFileModelFromJsonData(item));
        std::unique_ptr<pro::CFolderModel> folder(pro::CNetdiskParser::ParseFolderModelFromJsonData(item));
        EXPECT_EQ(Describe(*file), Set(kBlankFile, {{"kind", "1"}, {"is_share", c.expected}})) << c.isShare;
        EXPECT_EQ(Describe(*folder), Set(kBlankFolder, {{"is_share", c.expected}})) << c.isShare;
    }

    // Integers are cut to 32 bits where the field is an int: 4294967297 is 2^32 + 1 and gives 1,
    // its negative gives -1, and the text "2147483648" is 2^31 and wraps to -2147483648. Numeric
    // texts are read up to the first other character, so "7x" gives 7. Read as a text, 1.9 loses
    // its fraction and false becomes "false".
    const Json::Value numbers = Parsed(
        "{\"file_size\":5000000000,\"download_count\":4294967297,\"file_status\":\"7x\",\"file_name\":123,"
        "\"sha1\":1.9,\"pick_code\":false,\"category_file_count\":-4294967297,\"category_order\":\"2147483648\"}");
    std::unique_ptr<pro::CFileModel> file(pro::CNetdiskParser::ParseFileModelFromJsonData(numbers));
    // The two category numbers are in the item too, but they are folder keys and leave no trace in
    // the file. file_size is wide enough to keep 5000000000 whole.
    EXPECT_EQ(Describe(*file), Set(kBlankFile, {{"file_name", "123"},
                                                {"pick_code", "false"},
                                                {"kind", "1"},
                                                {"sha1", "1"},
                                                {"file_size", "5000000000"},
                                                {"file_status", "7"},
                                                {"download_count", "1"}}));
    // The same item read as a folder takes the shared name and pick code and its own two numbers,
    // and passes over the file keys such as sha1 and file_size.
    std::unique_ptr<pro::CFolderModel> folder(pro::CNetdiskParser::ParseFolderModelFromJsonData(numbers));
    EXPECT_EQ(Describe(*folder), Set(kBlankFolder, {{"file_name", "123"},
                                                    {"pick_code", "false"},
                                                    {"category_file_count", "-1"},
                                                    {"category_order", "-2147483648"}}));

    std::unique_ptr<pro::CFileModel> text(
        pro::CNetdiskParser::ParseFileModelFromJsonData(Parsed("{\"file_size\":\"1048576\"}")));
    EXPECT_EQ(text->file_size, 1048576);
}

TEST(WebApiParser, FileAndFolderShareTheBaseFields)
{
    const Json::Value item = Parsed(
        "{\"file_name\":\"a\",\"category_id\":\"b\",\"area_id\":\"c\",\"dtime\":\"d\",\"user_id\":\"e\",\"id\":\"f\","
        "\"pick_code\":\"g\",\"kind\":5}");
    std::unique_ptr<pro::CFileModel> file(pro::CNetdiskParser::ParseFileModelFromJsonData(item));
    std::unique_ptr<pro::CFolderModel> folder(pro::CNetdiskParser::ParseFolderModelFromJsonData(item));
    // The item says kind 5, yet that key is not listed here: neither parser takes kind from the
    // item. The file gets 1 and the folder keeps its blank value.
    const std::string base = Set(kBlankObject, {{"file_name", "a"},
                                                {"category_id", "b"},
                                                {"area_id", "c"},
                                                {"dtime", "d"},
                                                {"user_id", "e"},
                                                {"id", "f"},
                                                {"pick_code", "g"}});
    // The cast picks the Describe overload for the base, so just the shared fields are compared.
    // Casting to a reference avoids making a sliced copy.
    EXPECT_EQ(Describe(static_cast<const pro::CObjectModel&>(*file)), Set(base, {{"kind", "1"}}));
    EXPECT_EQ(Describe(static_cast<const pro::CObjectModel&>(*folder)), base);
}

}  // namespace
