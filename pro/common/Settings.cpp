/*
 * Keeps the process-wide settings as strings in one table indexed by Key, filled from the default
 * macros on first use. Get and Set copy strings under a single mutex, so callers never hold a
 * reference into the table. The numeric readers parse that text on each call and fall back when it
 * does not start with a number.
 */
#include "pro/common/Settings.h"

#include <cstdlib>
#include <string>

#include "SettingsDefaults.h"
#include "pro/common/thread/Mutex.h"

namespace Settings {
namespace {

// KeyCount sizes both arrays and so is not itself a valid index. The mutex guards values; builtIn
// is written only while the store is being set up.
struct Store {
    Mutex mutex;
    std::string values[static_cast<int>(Key::KeyCount)];
    std::string builtIn[static_cast<int>(Key::KeyCount)];  // as configured
};

// Never destroyed: detached threads read settings until the process ends.
Store& TheStore()
{
    // The initializer runs once, before any caller gets the store, so it needs no lock. A key
    // without a put line here would read as an empty string.
    static Store* store = [] {
        Store* s = new Store;
        auto put = [s](Key k, const char* v) { s->values[static_cast<int>(k)] = s->builtIn[static_cast<int>(k)] = v; };
        put(Key::ApiHostUrl, KIV_DEFAULT_API_HOST_URL);
        put(Key::ClientVersion, KIV_DEFAULT_CLIENT_VERSION);
        put(Key::SigninSigningKey, KIV_DEFAULT_SIGNIN_SIGNING_KEY);
        put(Key::ShareLinkHost, KIV_DEFAULT_SHARE_LINK_HOST);
        put(Key::ApplicationId, KIV_DEFAULT_APPLICATION_ID);
        put(Key::SignatureFiller, KIV_DEFAULT_SIGNATURE_FILLER);
        put(Key::PickCodeEndpointUrl, KIV_DEFAULT_PICK_CODE_ENDPOINT_URL);
        put(Key::PickCodeKey, KIV_DEFAULT_PICK_CODE_KEY);
        put(Key::SecureStringLength, KIV_DEFAULT_SECURE_STRING_LENGTH);
        put(Key::ProxyTestAddress, KIV_DEFAULT_PROXY_TEST_ADDRESS);
        put(Key::ConnectTimeoutMs, KIV_DEFAULT_CONNECT_TIMEOUT_MS);
        put(Key::ReceiveTimeoutMs, KIV_DEFAULT_RECEIVE_TIMEOUT_MS);
        put(Key::RequestTimeoutMs, KIV_DEFAULT_REQUEST_TIMEOUT_MS);
        put(Key::ResolveTimeoutMs, KIV_DEFAULT_RESOLVE_TIMEOUT_MS);
        put(Key::LowSpeedBytesPerSec, KIV_DEFAULT_LOW_SPEED_BYTES_PER_SEC);
        put(Key::LowSpeedWindowMs, KIV_DEFAULT_LOW_SPEED_WINDOW_MS);
        put(Key::MaxReplyBodyBytes, KIV_DEFAULT_MAX_REPLY_BODY_BYTES);
        put(Key::ExtraCaFile, KIV_DEFAULT_EXTRA_CA_FILE);
        put(Key::TransferIdleLimitMs, KIV_DEFAULT_TRANSFER_IDLE_LIMIT_MS);
        put(Key::DownloadSourceFailures, KIV_DEFAULT_DOWNLOAD_SOURCE_FAILURES);
        return s;
    }();
    return *store;
}

// Parses a leading decimal number and ignores what follows: "12ms" gives 12, "abc" gives the
// fallback. A number out of range is clamped by strtoll to the nearest limit.
long long ToInt(const std::string& text, long long fallback)
{
    if (text.empty()) return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return fallback;
    return value;
}

}  // namespace

std::string Get(Key key)
{
    Store& s = TheStore();
    MutexLocker lock(s.mutex);
    return s.values[static_cast<int>(key)];
}

// Changes only the current value and does not check it; text that is not a number shows up later,
// as the fallback in GetInt.
void Set(Key key, const std::string& value)
{
    Store& s = TheStore();
    MutexLocker lock(s.mutex);
    s.values[static_cast<int>(key)] = value;
}

long long GetInt(Key key, long long fallback) { return ToInt(Get(key), fallback); }

long long GetInt(Key key)
{
    Store& s = TheStore();
    std::string builtIn;
    {
        // The inner scope releases the mutex before GetInt locks it again through Get.
        MutexLocker lock(s.mutex);
        builtIn = s.builtIn[static_cast<int>(key)];
    }
    // With "abc" set and "30" built in, the result is 30; if neither parses, it is 0.
    return GetInt(key, ToInt(builtIn, 0));
}

}  // namespace Settings
