#pragma once

// What every request and response of the web-API catalogue shares: the
// service endpoints, a writer for the parameter maps, the only way the
// catalogue reads reply data, field tables for records and owning record
// lists.

#include <json/json.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pro/HttpRequest.h"

namespace pro {
namespace webapi {

// ---------------------------------------------------------------- endpoints

// The service endpoints of the catalogue. Defaults: the API host is the
// client's API host setting (shared with sign-in), the app API base is the
// API host followed by "/app", the others come from CMake cache variables.
// Tests point them at the loopback service with SetEndpointUrl.
enum class Endpoint {
    ApiHost,             // scheme and host, no trailing slash
    AppApiBase,          // API host + "/app"
    NotesApi,            // used as it is, no path added
    CirclesApiBase,      // ends in "/proapi/"
    FriendsApiBase,      // ends in "/proapi", no trailing slash
    MessageServiceBase,  // scheme and host, no trailing slash
    Count
};

std::string EndpointUrl(Endpoint which);
// Replaces the default; an empty text puts the default back.
void SetEndpointUrl(Endpoint which, const std::string& url);

inline std::string ApiHostUrl() { return EndpointUrl(Endpoint::ApiHost); }
inline std::string AppApiBaseUrl() { return EndpointUrl(Endpoint::AppApiBase); }
inline std::string NotesApiUrl() { return EndpointUrl(Endpoint::NotesApi); }
inline std::string CirclesApiBaseUrl() { return EndpointUrl(Endpoint::CirclesApiBase); }
inline std::string FriendsApiBaseUrl() { return EndpointUrl(Endpoint::FriendsApiBase); }
inline std::string MessageServiceBaseUrl() { return EndpointUrl(Endpoint::MessageServiceBase); }

// ---------------------------------------------------------------- parameters

using pro::ParamMap;

// Fills what buildParameters hands over: the URL, the method and plain
// (unencoded) values by key. Writing a key again keeps the last value;
// nothing is ever removed from the map.
class ParamWriter {
public:
    ParamWriter(std::string& url, HttpMethod& method, ParamMap& params)
        : m_url(url), m_method(method), m_params(params)
    {
    }

    ParamWriter& Post(const std::string& url)
    {
        m_url = url;
        m_method = HTTP_POST;
        return *this;
    }
    ParamWriter& Get(const std::string& url)
    {
        m_url = url;
        m_method = HTTP_GET;
        return *this;
    }
    // Always written, also when empty.
    ParamWriter& Put(const char* key, const std::string& value)
    {
        m_params[key] = value;
        return *this;
    }
    // Decimal text of the value widened with its sign.
    ParamWriter& PutNumber(const char* key, long long value);
    // Absent, not sent empty, when the value is empty.
    ParamWriter& PutIfNotEmpty(const char* key, const std::string& value)
    {
        if (!value.empty()) m_params[key] = value;
        return *this;
    }
    // Absent when the value is `absent` (most often -1).
    ParamWriter& PutNumberUnless(const char* key, long long value, long long absent)
    {
        if (value != absent) PutNumber(key, value);
        return *this;
    }

private:
    std::string& m_url;
    HttpMethod& m_method;
    ParamMap& m_params;
};

// ---------------------------------------------------------------- reading replies
// Reply data comes from the network. Every read of the catalogue goes
// through these: none throws, whatever the kind of node. A member of a
// non-object and an element of a non-array are null; the length of a
// non-array is 0; a non-object has no member names.

const Json::Value& Member(const Json::Value& node, const char* key);
// For names taken from a reply, which may hold any byte.
const Json::Value& Member(const Json::Value& node, const std::string& key);
// node[outer][inner]
const Json::Value& Member(const Json::Value& node, const char* outer, const char* inner);
const Json::Value& Element(const Json::Value& node, unsigned int index);
unsigned int Length(const Json::Value& node);
std::vector<std::string> MemberNames(const Json::Value& node);

// Text of any scalar: numbers as decimal text (reals truncated), true and
// false as "true" and "false", null, arrays and objects as "".
std::string Text(const Json::Value& node);
// Only what is text already: a text itself, null "", true and false
// "true" and "false"; numbers, arrays and objects read as "".
std::string StrictText(const Json::Value& node);
// Numbers, booleans and leading decimal numbers of texts; 0 otherwise.
long long Int64(const Json::Value& node);
// The low 32 bits of Int64 (4294967297 reads 1).
int Int32(const Json::Value& node);
// The truth rule of replies: true, a non-zero number, a non-empty text,
// array or object are true; false, 0, null and "" are false. The text "0"
// is true.
bool Truth(const Json::Value& node);
// Int64 of the node compared with 0: the text "0" is false.
bool NonZero(const Json::Value& node);
// The elements of an array, each read as Text; empty for anything else.
std::vector<std::string> TextList(const Json::Value& node);

inline std::string Text(const Json::Value& node, const char* key) { return Text(Member(node, key)); }
inline long long Int64(const Json::Value& node, const char* key) { return Int64(Member(node, key)); }
inline int Int32(const Json::Value& node, const char* key) { return Int32(Member(node, key)); }
inline bool Truth(const Json::Value& node, const char* key) { return Truth(Member(node, key)); }

// ---------------------------------------------------------------- field tables
// One line per field: the key it is read from and how. A response reads a
// record with the table of its own column, so where responses fill one
// record from different keys each has a table of its own.

enum class FlagRule {
    Truth,   // the truth rule ("0" is true)
    NonZero  // the number compared with 0 ("0" is false)
};

template <class Model>
struct Field {
    enum Kind { TEXT, INT64, INT32, FLAG_TRUTH, FLAG_NONZERO, TEXT_LIST };

    Field(const char* k, std::string Model::*m) : key(k), kind(TEXT), text(m) {}
    Field(const char* k, long long Model::*m) : key(k), kind(INT64), int64(m) {}
    Field(const char* k, int Model::*m) : key(k), kind(INT32), int32(m) {}
    Field(const char* k, bool Model::*m, FlagRule rule)
        : key(k), kind(rule == FlagRule::Truth ? FLAG_TRUTH : FLAG_NONZERO), flag(m)
    {
    }
    Field(const char* k, std::vector<std::string> Model::*m) : key(k), kind(TEXT_LIST), list(m) {}

    const char* key;
    Kind kind;
    std::string Model::*text = nullptr;
    long long Model::*int64 = nullptr;
    int Model::*int32 = nullptr;
    bool Model::*flag = nullptr;
    std::vector<std::string> Model::*list = nullptr;
};

// Sets every field of the table from `item`. An item that is not an object
// reads as an empty one: every field gets "", 0, false or an empty list.
template <class Model, std::size_t N>
void ReadFields(const Json::Value& item, const Field<Model> (&table)[N], Model& record)
{
    for (const Field<Model>& field : table) {
        const Json::Value& node = Member(item, field.key);
        switch (field.kind) {
        case Field<Model>::TEXT:
            record.*field.text = Text(node);
            break;
        case Field<Model>::INT64:
            record.*field.int64 = Int64(node);
            break;
        case Field<Model>::INT32:
            record.*field.int32 = Int32(node);
            break;
        case Field<Model>::FLAG_TRUTH:
            record.*field.flag = Truth(node);
            break;
        case Field<Model>::FLAG_NONZERO:
            record.*field.flag = NonZero(node);
            break;
        case Field<Model>::TEXT_LIST:
            record.*field.list = TextList(node);
            break;
        }
    }
}

// ---------------------------------------------------------------- lists

// A list of records by value: for each element of `array` (its length taken
// again before each one) a fresh record, filled by fill(element, record),
// appended in reply order. Anything but an array gives no records.
template <class Model, class Fill>
void ReadList(const Json::Value& array, std::vector<Model>& out, Fill fill)
{
    for (unsigned int i = 0; i < Length(array); ++i) {
        Model record;
        fill(Element(array, i), record);
        out.push_back(record);
    }
}

// The records of the array under `key`, each filled from `table`.
template <class Model, std::size_t Count>
void ReadRecords(const Json::Value& root, const char* key, const Field<Model> (&table)[Count], std::vector<Model>& out)
{
    ReadList(Member(root, key), out, [&table](const Json::Value& item, Model& record) { ReadFields(item, table, record); });
}

// Collects records that a response will own. Until they are handed over
// they belong to the builder, so a read that fails half way frees them.
template <class Base>
class RecordBuilder {
public:
    void Add(Base* record)
    {
        std::unique_ptr<Base> owned(record);
        if (owned) m_records.push_back(std::move(owned));
    }
    // Appends every record to `out` (which owns them from then on).
    template <class Target>
    void HandOver(std::vector<Target*>& out)
    {
        out.reserve(out.size() + m_records.size());
        for (std::unique_ptr<Base>& record : m_records) out.push_back(record.release());
        m_records.clear();
    }

private:
    std::vector<std::unique_ptr<Base>> m_records;
};

// Deletes every record in list order and empties the list.
template <class Record>
void DeleteRecords(std::vector<Record*>& list)
{
    for (Record* record : list) delete record;
    list.clear();
}

}  // namespace webapi
}  // namespace pro
