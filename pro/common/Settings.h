#pragma once

#include <string>

// The values that the client builds in but whose contents are deployment
// choices: service endpoints, shared keys, time limits. Defaults come from
// CMake cache variables at configure time (no secret is committed); tests
// and tools replace them at run time through the setters. Every accessor
// is thread-safe.
namespace Settings {

enum class Key {
    ApiHostUrl,          // scheme and host of the service API, no path
    ClientVersion,       // "version" of sign-in
    SigninSigningKey,    // secret shared with the service; enters "sign" only
    ShareLinkHost,       // host of the service's share links
    ApplicationId,       // "appid" of the upload negotiation
    SignatureFiller,     // secret filler of the upload signatures
    PickCodeEndpointUrl, // pick-code resolver endpoint
    PickCodeKey,         // secret AES key of the pick-code exchange
    SecureStringLength,  // length of the pick-code secure string
    ProxyTestAddress,    // target of the proxy diagnostic
    ConnectTimeoutMs,    // time limit to connect a socket
    ReceiveTimeoutMs,    // longest wait for any one send or receive to move
    RequestTimeoutMs,    // one deadline for a whole request, redirect included
    ResolveTimeoutMs,    // time limit of a name lookup
    LowSpeedBytesPerSec, // a request must move at least this many bytes a second...
    LowSpeedWindowMs,    // ...measured over windows of this length
    MaxReplyBodyBytes,   // largest body of a web-API reply kept in memory
    ExtraCaFile,         // PEM CA file trusted for https besides the system's store
    TransferIdleLimitMs, // an upload retrying this long without a byte moving fails (0: never)
    DownloadSourceFailures,  // failed block requests in a row that drop a download source
    KeyCount
};

std::string Get(Key key);
void Set(Key key, const std::string& value);
// Integer settings; a value that is not a number reads as fallback.
long long GetInt(Key key, long long fallback);
// The same with the built-in value (the configured default) as fallback,
// and 0 when that is no number either.
long long GetInt(Key key);

// Convenience accessors for the common ones.
inline std::string ApiHostUrl() { return Get(Key::ApiHostUrl); }
inline std::string ClientVersion() { return Get(Key::ClientVersion); }
inline std::string SigninSigningKey() { return Get(Key::SigninSigningKey); }
inline std::string ShareLinkHost() { return Get(Key::ShareLinkHost); }
inline long long ConnectTimeoutMs() { return GetInt(Key::ConnectTimeoutMs); }
inline long long ReceiveTimeoutMs() { return GetInt(Key::ReceiveTimeoutMs); }
inline long long RequestTimeoutMs() { return GetInt(Key::RequestTimeoutMs); }
inline long long ResolveTimeoutMs() { return GetInt(Key::ResolveTimeoutMs); }
inline long long LowSpeedBytesPerSec() { return GetInt(Key::LowSpeedBytesPerSec); }
inline long long LowSpeedWindowMs() { return GetInt(Key::LowSpeedWindowMs); }
inline std::string ExtraCaFile() { return Get(Key::ExtraCaFile); }
inline long long MaxReplyBodyBytes() { return GetInt(Key::MaxReplyBodyBytes); }
inline long long TransferIdleLimitMs() { return GetInt(Key::TransferIdleLimitMs); }
inline long long DownloadSourceFailures() { return GetInt(Key::DownloadSourceFailures); }

}  // namespace Settings
