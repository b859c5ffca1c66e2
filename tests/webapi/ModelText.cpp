/*
 * Turns model records into text, one name=value line per field, so that whole records can be
 * compared as strings. Each Describe overload fills a local Lines writer and returns its text;
 * records built on the object or file model pass through Base or File first, so the shared lines
 * come out first and in one order. The blank texts spell out the same layout by hand for a newly
 * built record, and Set edits such a text into an expected value. Field names and their order must
 * therefore agree between a Describe overload and its blank text.
 */
#include "ModelText.h"

#include <gtest/gtest.h>

#include <sstream>

namespace webapitest {
namespace {

// Each call operator returns the writer itself, so calls chain, and the type of the field picks
// the overload. That type also decides how a blank field looks: nothing for text, 0 for a number,
// false for a flag.
class Lines {
public:
    // Values go in unescaped, so a text with a line break would spread over two lines. Pass a
    // std::string: a plain char pointer converts to bool more readily and would print true.
    Lines& operator()(const char* name, const std::string& value)
    {
        m_out << name << '=' << value << '\n';
        return *this;
    }
    Lines& operator()(const char* name, long long value)
    {
        m_out << name << '=' << value << '\n';
        return *this;
    }
    // An int converts equally well to long long and to bool, so without this overload a call with
    // an int would be ambiguous. The cast selects the long long version.
    Lines& operator()(const char* name, int value) { return (*this)(name, static_cast<long long>(value)); }
    Lines& operator()(const char* name, bool value)
    {
        // Writes words because a stream prints a bool as 1 or 0 by default, which would look like
        // a number field.
        m_out << name << '=' << (value ? "true" : "false") << '\n';
        return *this;
    }
    std::string str() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

// Takes the base class by reference, so a derived record can be passed without a copy and only the
// eight shared fields are read.
void Base(Lines& lines, const pro::CObjectModel& r)
{
    lines("file_name", r.file_name)("category_id", r.category_id)("area_id", r.area_id)("dtime", r.dtime)(
        "user_id", r.user_id)("id", r.id)("pick_code", r.pick_code)("kind", r.kind);
}

// The share file overload of Describe reuses this, so a field added here needs a line at the same
// place in both kBlankFile and kBlankShareFile.
void File(Lines& lines, const pro::CFileModel& r)
{
    Base(lines, r);
    lines("pick_time", r.pick_time)("user_ptime", r.user_ptime)("real_user_ptime", r.real_user_ptime)("sha1", r.sha1)(
        "ico", r.ico)("file_id", r.file_id)("file_tag", r.file_tag)("file_description", r.file_description)(
        "file_type", r.file_type)("user_ip", r.user_ip)("user_utime", r.user_utime)("pick_code_old", r.pick_code_old)(
        "file_name_sort", r.file_name_sort)("file_question", r.file_question)("file_answer", r.file_answer)(
        "file_size", r.file_size)("file_status", r.file_status)("download_count", r.download_count)(
        "is_share", r.is_share)("is_mark", r.is_mark)("has_pass", r.has_pass)("has_desc", r.has_desc)(
        "is_collect", r.is_collect)("pick_expire", r.pick_expire);
}

}  // namespace

// The extern declarations in the header give these arrays external linkage; a const array at
// namespace scope would otherwise be local to this file.
const char kBlankObject[] =
    "file_name=\n"
    "category_id=\n"
    "area_id=\n"
    "dtime=\n"
    "user_id=\n"
    "id=\n"
    "pick_code=\n"
    "kind=0\n";
const char kBlankFile[] =
    "file_name=\n"
    "category_id=\n"
    "area_id=\n"
    "dtime=\n"
    "user_id=\n"
    "id=\n"
    "pick_code=\n"
    "kind=0\n"
    "pick_time=\n"
    "user_ptime=\n"
    "real_user_ptime=\n"
    "sha1=\n"
    "ico=\n"
    "file_id=\n"
    "file_tag=\n"
    "file_description=\n"
    "file_type=\n"
    "user_ip=\n"
    "user_utime=\n"
    "pick_code_old=\n"
    "file_name_sort=\n"
    "file_question=\n"
    "file_answer=\n"
    "file_size=0\n"
    "file_status=0\n"
    "download_count=0\n"
    "is_share=false\n"
    "is_mark=false\n"
    "has_pass=false\n"
    "has_desc=false\n"
    "is_collect=false\n"
    "pick_expire=false\n";
// is_share and has_pass also occur in the file text, but here they are the folder's own fields,
// written after the two numbers and not by Base.
const char kBlankFolder[] =
    "file_name=\n"
    "category_id=\n"
    "area_id=\n"
    "dtime=\n"
    "user_id=\n"
    "id=\n"
    "pick_code=\n"
    "kind=0\n"
    "parent_id=\n"
    "category_name=\n"
    "category_cover=\n"
    "category_desc=\n"
    "password=\n"
    "ptime=\n"
    "utime=\n"
    "category_file_count=0\n"
    "category_order=0\n"
    "is_share=false\n"
    "has_pass=false\n"
    "can_delete=false\n";
const char kBlankShareFile[] =
    "file_name=\n"
    "category_id=\n"
    "area_id=\n"
    "dtime=\n"
    "user_id=\n"
    "id=\n"
    "pick_code=\n"
    "kind=0\n"
    "pick_time=\n"
    "user_ptime=\n"
    "real_user_ptime=\n"
    "sha1=\n"
    "ico=\n"
    "file_id=\n"
    "file_tag=\n"
    "file_description=\n"
    "file_type=\n"
    "user_ip=\n"
    "user_utime=\n"
    "pick_code_old=\n"
    "file_name_sort=\n"
    "file_question=\n"
    "file_answer=\n"
    "file_size=0\n"
    "file_status=0\n"
    "download_count=0\n"
    "is_share=false\n"
    "is_mark=false\n"
    "has_pass=false\n"
    "has_desc=false\n"
    "is_collect=false\n"
    "pick_expire=false\n"
    "user_name=\n"
    "share_id=\n"
    "from_mobile=\n"
    "code=\n"
    "time=\n";
const char kBlankNote[] =
    "nid=\n"
    "title=\n"
    "mark=false\n"
    "create_time=\n"
    "update_time=\n"
    "cid=\n"
    "name=\n";
const char kBlankNoteDetail[] =
    "nid=\n"
    "uid=\n"
    "title=\n"
    "content=\n"
    "original_content=\n"
    "mark=false\n"
    "create_time=\n"
    "update_time=\n"
    "archive_month=\n"
    "archive_day=\n"
    "cid=\n"
    "type=\n"
    "from=\n"
    "crond=\n"
    "attachment=\n"
    "ext1=\n"
    "name=\n"
    "tips_time=\n";
// count is empty and not 0 because the field is text; the same goes for total and hasnext in the
// search text below.
const char kBlankNoteCategory[] =
    "cid=\n"
    "name=\n"
    "count=\n";
const char kBlankNoteSearch[] =
    "state=\n"
    "message=\n"
    "total=\n"
    "hasnext=\n";

// Works on a copy and applies the pairs in order, so a name given twice keeps the last value.
// Values are inserted as they are: a flag has to be given as "true" or "false" to match what
// Describe writes.
std::string Set(const std::string& text, std::initializer_list<std::pair<const char*, std::string>> values)
{
    std::string out = text;
    for (const auto& value : values) {
        const std::string head = std::string(value.first) + "=";
        std::string::size_type at = 0;
        // The first line has no line break before it, so it is tested here and the search below
        // covers the others.
        if (out.compare(0, head.size(), head) != 0) {
            // The leading line break ties the match to a whole name. Without it, "id=" would be
            // found inside "category_id=" in the blank object text.
            at = out.find("\n" + head);
            if (at == std::string::npos) {
                // Marks the test as failed without stopping it, so the remaining pairs are still
                // applied.
                ADD_FAILURE() << "no field " << value.first;
                continue;
            }
            // Steps over the line break to the name. Setting id in kBlankObject finds the break at
            // 48, so the line starts at 49 and its value at 52.
            ++at;
        }
        const std::string::size_type start = at + head.size();
        const std::string::size_type end = out.find('\n', start);
        // Replaces only what lies between the equals sign and the line break. For a blank field
        // both positions are equal, and this is a plain insertion.
        out.replace(start, end - start, value.second);
    }
    return out;
}

// The overload follows the static type, so a file record seen through a CObjectModel reference
// yields only the base lines. Cast it first when its other fields matter.
std::string Describe(const pro::CObjectModel& record)
{
    Lines lines;
    Base(lines, record);
    return lines.str();
}

std::string Describe(const pro::CFileModel& record)
{
    Lines lines;
    File(lines, record);
    return lines.str();
}

std::string Describe(const pro::CFolderModel& r)
{
    Lines lines;
    Base(lines, r);
    lines("parent_id", r.parent_id)("category_name", r.category_name)("category_cover", r.category_cover)(
        "category_desc", r.category_desc)("password", r.password)("ptime", r.ptime)("utime", r.utime)(
        "category_file_count", r.category_file_count)("category_order", r.category_order)("is_share", r.is_share)(
        "has_pass", r.has_pass)("can_delete", r.can_delete);
    return lines.str();
}

std::string Describe(const pro::CShareFileModel& r)
{
    Lines lines;
    File(lines, r);
    lines("user_name", r.user_name)("share_id", r.share_id)("from_mobile", r.from_mobile)("code", r.code)("time",
                                                                                                          r.time);
    return lines.str();
}

// The note records share no base part: none of their overloads calls Base, and each text starts
// directly with its own fields.
std::string Describe(const pro::CNoteBookModel& r)
{
    Lines lines;
    lines("nid", r.nid)("title", r.title)("mark", r.mark)("create_time", r.create_time)("update_time", r.update_time)(
        "cid", r.cid)("name", r.name);
    return lines.str();
}

std::string Describe(const pro::CNoteBookDetailModel& r)
{
    Lines lines;
    lines("nid", r.nid)("uid", r.uid)("title", r.title)("content", r.content)("original_content", r.original_content)(
        "mark", r.mark)("create_time", r.create_time)("update_time", r.update_time)("archive_month", r.archive_month)(
        "archive_day", r.archive_day)("cid", r.cid)("type", r.type)("from", r.from)("crond", r.crond)(
        "attachment", r.attachment)("ext1", r.ext1)("name", r.name)("tips_time", r.tips_time);
    return lines.str();
}

std::string Describe(const pro::CNoteBookCategoryModel& r)
{
    Lines lines;
    lines("cid", r.cid)("name", r.name)("count", r.count);
    return lines.str();
}

std::string Describe(const pro::CNoteBookSearchModel& r)
{
    Lines lines;
    lines("state", r.state)("message", r.message)("total", r.total)("hasnext", r.hasnext);
    return lines.str();
}

}  // namespace webapitest
