/*
 * Holds the service addresses and the reply readers that the web API requests and responses share.
 * EndpointUrl looks for an override first and falls back to a setting, a derived address or a
 * built-in default. SetEndpointUrl writes the same mutex-guarded table, so an address may change
 * while other threads build requests. The readers pass the JSON work to Utils and add the rules
 * for strict text, 32-bit numbers and lists on top.
 */
#include "pro/WebApiSupport.h"

#include <cstdint>

#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/common/thread/Mutex.h"

#ifndef KIV_DEFAULT_NOTES_API_URL
// Each default stands behind #ifndef, so a definition given by the build takes its place.
#define KIV_DEFAULT_NOTES_API_URL "http://note.kiv.invalid/api"
#endif
#ifndef KIV_DEFAULT_CIRCLES_API_BASE_URL
#define KIV_DEFAULT_CIRCLES_API_BASE_URL "http://circle.kiv.invalid/proapi/"
#endif
#ifndef KIV_DEFAULT_FRIENDS_API_BASE_URL
#define KIV_DEFAULT_FRIENDS_API_BASE_URL "http://friend.kiv.invalid/proapi"
#endif
#ifndef KIV_DEFAULT_MESSAGE_SERVICE_BASE_URL
#define KIV_DEFAULT_MESSAGE_SERVICE_BASE_URL "http://msg.kiv.invalid"
#endif

namespace pro {
namespace webapi {
namespace {

struct EndpointTable {
    Mutex mutex;
    // Indexed by the enum's value, so Count must stay the last enumerator.
    std::string overrides[static_cast<int>(Endpoint::Count)];
};

// Never destroyed: requests may be built on detached threads until the
// process ends.
EndpointTable& Endpoints()
{
    static EndpointTable* table = new EndpointTable;
    return *table;
}

// Returns a copy made under the lock, since a reference could be read while SetEndpointUrl changes
// the string.
std::string Override(Endpoint which)
{
    EndpointTable& table = Endpoints();
    MutexLocker lock(table.mutex);
    return table.overrides[static_cast<int>(which)];
}

}  // namespace

std::string EndpointUrl(Endpoint which)
{
    // Count is no endpoint; as an index it would lie one past the end of the overrides.
    if (which == Endpoint::Count) return std::string();
    std::string url = Override(which);
    if (!url.empty()) return url;
    switch (which) {
    case Endpoint::ApiHost:
        return Settings::ApiHostUrl();
    case Endpoint::AppApiBase:
        return EndpointUrl(Endpoint::ApiHost) + "/app";
    case Endpoint::NotesApi:
        return KIV_DEFAULT_NOTES_API_URL;
    case Endpoint::CirclesApiBase:
        return KIV_DEFAULT_CIRCLES_API_BASE_URL;
    case Endpoint::FriendsApiBase:
        return KIV_DEFAULT_FRIENDS_API_BASE_URL;
    case Endpoint::MessageServiceBase:
        return KIV_DEFAULT_MESSAGE_SERVICE_BASE_URL;
    case Endpoint::Count:
        break;
    }
    return std::string();
}

void SetEndpointUrl(Endpoint which, const std::string& url)
{
    if (which == Endpoint::Count) return;
    EndpointTable& table = Endpoints();
    MutexLocker lock(table.mutex);
    table.overrides[static_cast<int>(which)] = url;
}

ParamWriter& ParamWriter::PutNumber(const char* key, long long value)
{
    m_params[key] = Utils::StringI2S(value);
    return *this;
}

const Json::Value& Member(const Json::Value& node, const char* key) { return Utils::GetJsonMember(node, key); }

const Json::Value& Member(const Json::Value& node, const std::string& key) { return Utils::GetJsonMember(node, key); }

const Json::Value& Member(const Json::Value& node, const char* outer, const char* inner)
{
    // A missing outer member reads as null, and a member of null is null again, so no check is
    // needed between the two steps.
    return Member(Member(node, outer), inner);
}

const Json::Value& Element(const Json::Value& node, unsigned int index) { return Utils::GetJsonElement(node, index); }

unsigned int Length(const Json::Value& node) { return Utils::GetJsonArraySize(node); }

std::vector<std::string> MemberNames(const Json::Value& node)
{
    // getMemberNames accepts only objects and null, so other kinds must be turned away first.
    if (!node.isObject()) return std::vector<std::string>();
    return node.getMemberNames();
}

std::string Text(const Json::Value& node) { return Utils::GetStringFromJsonValue(node); }

std::string StrictText(const Json::Value& node)
{
    switch (node.type()) {
    case Json::stringValue:
        return node.asString();
    case Json::booleanValue:
        return node.asBool() ? "true" : "false";
    default:  // null, numbers, arrays and objects
        return std::string();
    }
}

long long Int64(const Json::Value& node) { return Utils::GetIntFromJsonValue(node); }

int Int32(const Json::Value& node)
{
    // Keep the low 32 bits, written out so that no conversion is left to
    // the compiler's choice.
    const std::uint32_t low = static_cast<std::uint32_t>(static_cast<unsigned long long>(Int64(node)));
    // Up to 2147483647 the value fits an int as it is.
    if (low <= 0x7FFFFFFFu) return static_cast<int>(low);
    // Above that the sign bit is set, so 2^32 is taken off: -1 has the low bits 4294967295 and
    // comes back as -1, while 2147483648 becomes -2147483648.
    return static_cast<int>(static_cast<long long>(low) - 4294967296LL);
}

bool Truth(const Json::Value& node) { return Utils::GetBoolFromJsonValue(node); }

bool NonZero(const Json::Value& node) { return Int64(node) != 0; }

std::vector<std::string> TextList(const Json::Value& node)
{
    std::vector<std::string> list;
    // Length is 0 for anything but an array, so the loop needs no check of the node's kind.
    for (unsigned int i = 0; i < Length(node); ++i) list.push_back(Text(Element(node, i)));
    return list;
}

}  // namespace webapi
}  // namespace pro
