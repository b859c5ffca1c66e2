// Protection of the remembered credential hash: the desktop's secret service
// when it answers, else a sealed box under a per-user key file.
#include "pro/login/CredentialProtector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>

#include "pro/common/Utils.h"

namespace login {
namespace {

const char kServiceMarker[] = "ss1:";
const char kSealedMarker[] = "sb1:";
const size_t kMarkerLength = 4;
const char kKeyFileName[] = "credential.key";
// Domain of the sealed form; the account follows, so a value copied to
// another account does not open.
const char kSealContext[] = "kiv.credential.sb1\n";
const char kSchemaName[] = "org.kiv.backup.Credential";
const char kApplication[] = "kiv";
const char kItemLabel[] = "Kiv网盘云备份 ";
const size_t kHashLength = 40;
// Whole budget of one secret-service operation (connect, open a session,
// look up or write). A healthy service answers in milliseconds.
const int kServiceTimeoutMs = 5000;
const int kSealVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
const size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
const size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kSealedBytes = kNonceBytes + kHashLength + crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::atomic<bool> g_serviceEnabled{true};

// One secret-service operation at a time; callers queue with a deadline.
// (A condition rather than std::timed_mutex, whose timed lock the thread
// sanitizer cannot follow.)
struct ServiceGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool busy = false;
};

// Both made on first use and live for ever: an abandoned secret-service
// worker may outlive main.
std::mutex& KeyMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

ServiceGate& TheServiceGate()
{
    static ServiceGate* const gate = new ServiceGate;
    return *gate;
}
// Workers whose caller stopped waiting and that have not ended yet; while
// one is stuck, the service counts as unreachable.
std::atomic<int> g_stuckWorkers{0};

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// ---- key file ----

std::string KeyFolder()
{
    std::string data = Env("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/') return WithSlash(data) + "kiv/";
    std::string home = Env("HOME");
    if (home.empty() || home[0] != '/') return std::string();
    return WithSlash(home) + ".local/share/kiv/";
}

// Creates the missing folders of path with mode 0700 and makes sure the
// last one is ours and closed to others.
bool MakePrivateFolder(const std::string& folder)
{
    return Utils::TakePrivateFolder(folder) == Utils::PrivateFolder::Own;
}

enum class KeyState { Ok, Missing, Invalid };

KeyState ReadKey(const std::string& path, unsigned char* key)
{
    // Never waits at the open: a FIFO in the key's place would hold the
    // start (and a sign-in) for ever. Only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? KeyState::Missing : KeyState::Invalid;
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                  info.st_size == static_cast<off_t>(kKeyBytes);
    // A key whose mode was loosened since it was made is closed again before
    // it is used; one that cannot be closed is not used.
    if (usable && (info.st_mode & 07777) != 0600) usable = fchmod(fd, 0600) == 0;
    size_t got = 0;
    while (usable && got < kKeyBytes) {
        ssize_t n = read(fd, key + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) usable = false;
        else got += static_cast<size_t>(n);
    }
    close(fd);
    if (!usable) sodium_memzero(key, kKeyBytes);
    return usable ? KeyState::Ok : KeyState::Invalid;
}

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a fresh key in a private temporary file and moves it into place:
// linked when there is no key yet (a key another process made meanwhile
// wins and is read), renamed over a key file that cannot be used.
bool MakeKey(const std::string& folder, const std::string& path, bool replace, unsigned char* key)
{
    std::string pattern = folder + kKeyFileName + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    crypto_aead_xchacha20poly1305_ietf_keygen(key);
    bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, key, kKeyBytes) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    bool placed = false;
    bool raced = false;
    if (written) {
        if (replace) {
            placed = rename(temp.data(), path.c_str()) == 0;
        } else {
            placed = link(temp.data(), path.c_str()) == 0;
            raced = !placed && errno == EEXIST;
        }
    }
    if (!placed || !replace) unlink(temp.data());
    if (placed) return true;
    sodium_memzero(key, kKeyBytes);
    return raced && ReadKey(path, key) == KeyState::Ok;
}

bool GetKey(bool create, unsigned char* key)
{
    std::string folder = KeyFolder();
    if (folder.empty()) return false;
    std::string path = folder + kKeyFileName;
    std::lock_guard<std::mutex> lock(KeyMutex());
    KeyState state = ReadKey(path, key);
    if (state == KeyState::Ok) {
        // Its folder too; a key in a folder that is not ours, or that
        // cannot be closed, is not used.
        if (MakePrivateFolder(folder)) return true;
        sodium_memzero(key, kKeyBytes);
        return false;
    }
    if (!create || !MakePrivateFolder(folder)) return false;
    if (state == KeyState::Invalid) Utils::OutputDebugStringEx("credential: key file unusable, making a new one");
    return MakeKey(folder, path, state == KeyState::Invalid, key);
}

std::string SealContext(const std::string& account)
{
    return std::string(kSealContext) + account;
}

std::string Seal(const std::string& account, const std::string& hash)
{
    if (!SodiumReady()) return std::string();
    unsigned char key[kKeyBytes];
    if (!GetKey(true, key)) {
        Utils::OutputDebugStringEx("credential: no key file, the credential is not kept");
        return std::string();
    }
    std::string context = SealContext(account);
    std::vector<unsigned char> box(kSealedBytes);
    randombytes_buf(box.data(), kNonceBytes);
    unsigned long long sealedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        box.data() + kNonceBytes, &sealedLength, reinterpret_cast<const unsigned char*>(hash.data()),
        hash.size(), reinterpret_cast<const unsigned char*>(context.data()), context.size(), nullptr,
        box.data(), key);
    sodium_memzero(key, sizeof key);
    std::vector<char> text(sodium_base64_encoded_len(box.size(), kSealVariant));
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), kSealVariant);
    return std::string(kSealedMarker) + text.data();
}

std::string Open(const std::string& account, const std::string& text)
{
    if (!SodiumReady() || text.empty()) return std::string();
    std::vector<unsigned char> box(text.size());
    size_t boxLength = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxLength,
                          &end, kSealVariant) != 0 ||
        end != text.data() + text.size() || boxLength != kSealedBytes)
        return std::string();
    unsigned char key[kKeyBytes];
    if (!GetKey(false, key)) return std::string();
    std::string context = SealContext(account);
    unsigned char plain[kHashLength];
    unsigned long long plainLength = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plain, &plainLength, nullptr, box.data() + kNonceBytes, boxLength - kNonceBytes,
        reinterpret_cast<const unsigned char*>(context.data()), context.size(), box.data(), key);
    sodium_memzero(key, sizeof key);
    std::string hash;
    if (rc == 0 && plainLength == kHashLength)
        hash.assign(reinterpret_cast<const char*>(plain), kHashLength);
    sodium_memzero(plain, sizeof plain);
    if (!CredentialProtector::IsLegacyPlain(hash)) return std::string();
    return hash;
}

// ---- secret service ----

const SecretSchema* Schema()
{
    static const SecretSchema* schema = [] {
        SecretSchema* made = new SecretSchema;
        std::memset(made, 0, sizeof *made);
        made->name = kSchemaName;
        made->flags = SECRET_SCHEMA_NONE;
        made->attributes[0].name = "application";
        made->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        made->attributes[1].name = "account";
        made->attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return schema;
}

GHashTable* Attributes(const std::string& account)
{
    return secret_attributes_build(Schema(), "application", kApplication, "account",
                                   account.c_str(), nullptr);
}

// A session bus we may talk to without GLib starting one of its own.
bool SessionBusKnown()
{
    if (!Env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    struct stat info;
    return stat((WithSlash(runtime) + "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

enum class ServiceOp { Store, Lookup, Clear };

struct ServiceJob {
    ServiceOp op = ServiceOp::Lookup;
    std::string account;
    std::string hash;  // in for Store
    GCancellable* cancel = g_cancellable_new();

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    bool ok = false;
    std::string found;  // out of Lookup

    ~ServiceJob()
    {
        sodium_memzero(&hash[0], hash.size());
        sodium_memzero(&found[0], found.size());
        g_object_unref(cancel);
    }
};

void DropError(GError** error, const char* what)
{
    if (*error == nullptr) return;
    Utils::OutputDebugStringEx(std::string("credential: secret service ") + what + ": " +
                               (*error)->message);
    g_clear_error(error);
}

std::vector<SecretItem*> Search(SecretService* service, const std::string& account,
                                SecretSearchFlags flags, GCancellable* cancel)
{
    GError* error = nullptr;
    GHashTable* attributes = Attributes(account);
    // Without SECRET_SEARCH_UNLOCK: a locked item stays locked, no prompt.
    GList* found = secret_service_search_sync(
        service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), cancel, &error);
    g_hash_table_unref(attributes);
    DropError(&error, "search");
    std::vector<SecretItem*> items;
    for (GList* at = found; at != nullptr; at = at->next)
        items.push_back(static_cast<SecretItem*>(at->data));
    g_list_free(found);
    return items;
}

void Release(std::vector<SecretItem*>& items)
{
    for (SecretItem* item : items) g_object_unref(item);
    items.clear();
}

bool StoreItem(SecretService* service, const std::string& account, const std::string& hash,
               GCancellable* cancel)
{
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error);
    DropError(&error, "default collection");
    if (collection == nullptr) return false;
    bool ok = false;
    // Unlocking would need a prompt; a locked keyring counts as unreachable.
    if (!secret_collection_get_locked(collection)) {
        GHashTable* attributes = Attributes(account);
        SecretValue* value = secret_value_new(hash.data(), static_cast<gssize>(hash.size()), "text/plain");
        std::string label = std::string(kItemLabel) + account;
        SecretItem* item = secret_item_create_sync(collection, Schema(), attributes, label.c_str(),
                                                   value, SECRET_ITEM_CREATE_REPLACE, cancel, &error);
        DropError(&error, "store");
        ok = item != nullptr;
        if (item != nullptr) g_object_unref(item);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
    }
    g_object_unref(collection);
    return ok;
}

bool LookupItem(SecretService* service, const std::string& account, std::string& found,
                GCancellable* cancel)
{
    std::vector<SecretItem*> items = Search(service, account, SECRET_SEARCH_LOAD_SECRETS, cancel);
    for (SecretItem* item : items) {
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) continue;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string text(data, length);
        secret_value_unref(value);
        if (CredentialProtector::IsLegacyPlain(text)) {
            found = text;
            break;
        }
        sodium_memzero(&text[0], text.size());
    }
    Release(items);
    return !found.empty();
}

bool ClearItems(SecretService* service, const std::string& account, GCancellable* cancel)
{
    std::vector<SecretItem*> items = Search(service, account, SECRET_SEARCH_NONE, cancel);
    bool ok = true;
    for (SecretItem* item : items) {
        if (secret_item_get_locked(item)) continue;  // deleting it could prompt
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, cancel, &error)) ok = false;
        DropError(&error, "delete");
    }
    Release(items);
    return ok;
}

bool RunJob(ServiceJob& job, std::string& found)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, job.cancel, &error);
    DropError(&error, "bus");
    if (bus == nullptr) return false;
    // GLib's shared bus connection ends the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, job.cancel, &error);
    DropError(&error, "open");
    bool ok = false;
    if (service != nullptr) {
        switch (job.op) {
        case ServiceOp::Store: ok = StoreItem(service, job.account, job.hash, job.cancel); break;
        case ServiceOp::Lookup: ok = LookupItem(service, job.account, found, job.cancel); break;
        case ServiceOp::Clear: ok = ClearItems(service, job.account, job.cancel); break;
        }
        g_object_unref(service);
    }
    g_object_unref(bus);
    return ok;
}

unsigned long _ServiceThread(void* raw)
{
    std::shared_ptr<ServiceJob> job = std::move(*static_cast<std::shared_ptr<ServiceJob>*>(raw));
    delete static_cast<std::shared_ptr<ServiceJob>*>(raw);
    std::string found;
    bool ok = RunJob(*job, found);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->ok = ok;
        job->found.swap(found);
        job->done = true;
        if (job->abandoned) --g_stuckWorkers;
    }
    sodium_memzero(&found[0], found.size());
    job->finished.notify_all();
    return 0;
}

struct GateTurn {
    explicit GateTurn(std::chrono::steady_clock::time_point deadline)
    {
        ServiceGate& gate = TheServiceGate();
        std::unique_lock<std::mutex> lock(gate.mutex);
        taken = gate.opened.wait_until(lock, deadline, [&gate] { return !gate.busy; });
        if (taken) gate.busy = true;
    }
    ~GateTurn()
    {
        if (!taken) return;
        {
            std::lock_guard<std::mutex> lock(TheServiceGate().mutex);
            TheServiceGate().busy = false;
        }
        TheServiceGate().opened.notify_one();
    }
    GateTurn(const GateTurn&) = delete;
    GateTurn& operator=(const GateTurn&) = delete;
    bool taken = false;
};

// Runs one operation on a worker thread and waits for it until the budget
// is spent; a late worker is cancelled and left to end on its own.
bool RunBounded(ServiceOp op, const std::string& account, const std::string& hash, std::string* found)
{
    if (!g_serviceEnabled.load() || !SessionBusKnown()) return false;
    // D-Bus texts must be UTF-8 without NUL bytes.
    if (!g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceTimeoutMs);
    GateTurn turn(deadline);
    if (!turn.taken || g_stuckWorkers.load() > 0) return false;

    auto job = std::make_shared<ServiceJob>();
    job->op = op;
    job->account = account;
    job->hash = hash;
    auto* arg = new std::shared_ptr<ServiceJob>(job);
    if (Utils::CreateThreadEx(_ServiceThread, arg) != 0) {
        delete arg;
        return false;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    if (!job->finished.wait_until(lock, deadline, [&] { return job->done; })) {
        job->abandoned = true;
        ++g_stuckWorkers;
        lock.unlock();
        g_cancellable_cancel(job->cancel);
        Utils::OutputDebugStringEx("credential: secret service did not answer in time");
        return false;
    }
    if (found != nullptr) *found = job->found;
    return job->ok;
}

}  // namespace

bool CredentialProtector::IsLegacyPlain(const std::string& stored)
{
    if (stored.size() != kHashLength) return false;
    for (char c : stored) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string CredentialProtector::Protect(const std::string& account, const std::string& hash)
{
    // Only a hash is ever kept: a typed password never reaches the store.
    if (!IsLegacyPlain(hash)) return std::string();
    if (RunBounded(ServiceOp::Store, account, hash, nullptr)) return kServiceMarker;
    return Seal(account, hash);
}

bool CredentialProtector::IsInSecretService(const std::string& stored) { return stored == kServiceMarker; }

std::string CredentialProtector::Unprotect(const std::string& account, const std::string& stored)
{
    if (IsLegacyPlain(stored)) return stored;
    if (stored == kServiceMarker) {
        std::string hash;
        if (!RunBounded(ServiceOp::Lookup, account, std::string(), &hash)) return std::string();
        return hash;
    }
    if (StartsWith(stored, kSealedMarker)) return Open(account, stored.substr(kMarkerLength));
    return std::string();
}

void CredentialProtector::Forget(const std::string& account)
{
    RunBounded(ServiceOp::Clear, account, std::string(), nullptr);
}

std::string CredentialProtector::KeyFilePath()
{
    std::string folder = KeyFolder();
    return folder.empty() ? std::string() : folder + kKeyFileName;
}

void CredentialProtector::SetSecretServiceEnabledForTest(bool enabled)
{
    g_serviceEnabled.store(enabled);
}

}  // namespace login
