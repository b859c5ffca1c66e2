#include "pro/http/sockets/TlsSession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pro/common/thread/Mutex.h"
#include "pro/http/sockets/SimpleSocket.h"

namespace {

// ---- the BIO that carries records over the socket's guarded calls ----

CTlsSession* SessionOf(BIO* bio) { return static_cast<CTlsSession*>(BIO_get_data(bio)); }

int SocketWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    CTlsSession* session = SessionOf(bio);
    if (session == nullptr || length <= 0) return 0;
    int sent = session->Socket().CSimpleSocket::Send(reinterpret_cast<const unsigned char*>(data),
                                                    static_cast<size_t>(length));
    if (sent <= 0) {
        session->NoteSocketFailed();
        return -1;
    }
    return sent;
}

int SocketRead(BIO* bio, char* into, int size)
{
    BIO_clear_retry_flags(bio);
    CTlsSession* session = SessionOf(bio);
    if (session == nullptr || size <= 0) return 0;
    long got = session->Socket().ReceiveStream(reinterpret_cast<unsigned char*>(into), static_cast<size_t>(size));
    if (got == 0) {
        session->NotePeerClosed();
        return 0;
    }
    if (got < 0) {
        session->NoteSocketFailed();
        return -1;
    }
    return static_cast<int>(got);
}

int SocketPuts(BIO* bio, const char* text) { return SocketWrite(bio, text, static_cast<int>(strlen(text))); }

long SocketCtrl(BIO*, int command, long, void*)
{
    // Writes go out as they are made; there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int SocketDestroy(BIO* bio) { return bio != nullptr ? 1 : 0; }

// Made once and kept: connections on detached threads use it until the end.
BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kiv socket");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, SocketWrite);
        BIO_meth_set_read(m, SocketRead);
        BIO_meth_set_puts(m, SocketPuts);
        BIO_meth_set_ctrl(m, SocketCtrl);
        BIO_meth_set_create(m, SocketCreate);
        BIO_meth_set_destroy(m, SocketDestroy);
        return m;
    }();
    return method;
}

// ---- one client context per trust setting ----

// Loading the system store is costly, so the context is kept while the
// extra CA file and the store's environment stay the same. Held under the
// lock, never destroyed (see above); a context replaced lives on in the
// sessions that still hold it.
struct ContextCache {
    Mutex mutex;
    std::string key;
    SSL_CTX* context = nullptr;
    bool usable = false;
};

ContextCache& TheCache()
{
    static ContextCache* cache = new ContextCache;
    return *cache;
}

std::string EnvText(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

SSL_CTX* MakeContext(const std::string& extraCaFile, bool& usable)
{
    usable = false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The default paths read SSL_CERT_FILE and SSL_CERT_DIR when set.
    SSL_CTX_set_default_verify_paths(context);
    usable = extraCaFile.empty() || SSL_CTX_load_verify_locations(context, extraCaFile.c_str(), nullptr) == 1;
    ERR_clear_error();
    return context;
}

// A referenced context for a new session, or null.
SSL_CTX* ClientContext(const std::string& extraCaFile, std::string& reason)
{
    const std::string key = extraCaFile + '\n' + EnvText(X509_get_default_cert_file_env()) + '\n' +
                            EnvText(X509_get_default_cert_dir_env());
    ContextCache& cache = TheCache();
    MutexLocker lock(cache.mutex);
    if (cache.context == nullptr || cache.key != key) {
        bool usable = false;
        SSL_CTX* fresh = MakeContext(extraCaFile, usable);
        if (fresh == nullptr) {
            reason = "no TLS context";
            return nullptr;
        }
        if (cache.context) SSL_CTX_free(cache.context);
        cache.context = fresh;
        cache.key = key;
        cache.usable = usable;
    }
    if (!cache.usable) {
        reason = "the extra CA file cannot be read: " + extraCaFile;
        return nullptr;
    }
    SSL_CTX_up_ref(cache.context);
    return cache.context;
}

bool IsIPv4Text(const std::string& host)
{
    in_addr address;
    return CSimpleSocket::ParseIPv4(host.c_str(), address);
}

}  // namespace

CTlsSession::CTlsSession(CSimpleSocket& socket)
    : m_socket(socket), m_pSsl(nullptr), m_bSocketFailed(false), m_bPeerClosed(false), m_bBroken(false)
{
}

CTlsSession::~CTlsSession()
{
    if (m_pSsl) SSL_free(m_pSsl);
}

void CTlsSession::NoteError(const char* where)
{
    unsigned long code = ERR_peek_last_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    m_strReason = std::string(where) + (text[0] ? std::string(": ") + text : std::string());
    ERR_clear_error();
}

CTlsSession::Result CTlsSession::Handshake(const std::string& host, const std::string& extraCaFile)
{
    m_strReason.clear();
    m_bSocketFailed = m_bPeerClosed = m_bBroken = false;
    if (m_pSsl) {
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    ERR_clear_error();
    SSL_CTX* context = ClientContext(extraCaFile, m_strReason);
    if (context == nullptr) return TLS_REFUSED;
    m_pSsl = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (m_pSsl == nullptr || bio == nullptr || host.empty()) {
        if (bio) BIO_free(bio);
        NoteError("TLS setup");
        return TLS_REFUSED;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(m_pSsl, bio, bio);

    // An address is matched against the certificate's IP entries and goes
    // without SNI, which carries names only. A name is matched against the
    // DNS entries only: a subject CN is no name the certificate vouches for.
    bool named;
    if (IsIPv4Text(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(m_pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        named = SSL_set1_host(m_pSsl, host.c_str()) == 1 && SSL_set_tlsext_host_name(m_pSsl, host.c_str()) == 1;
    }
    if (!named) {
        NoteError("TLS host name");
        m_bBroken = true;
        return TLS_REFUSED;
    }

    if (SSL_connect(m_pSsl) == 1) return TLS_OK;
    m_bBroken = true;
    long verify = SSL_get_verify_result(m_pSsl);
    if (m_bSocketFailed) {
        NoteError("TLS handshake, socket");
        return TLS_IO;
    }
    if (verify != X509_V_OK) {
        m_strReason = std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
        ERR_clear_error();
    } else {
        NoteError(m_bPeerClosed ? "TLS handshake, closed by the server" : "TLS handshake");
    }
    return TLS_REFUSED;
}

int CTlsSession::Read(unsigned char* into, int size)
{
    if (m_pSsl == nullptr || m_bBroken || into == nullptr || size <= 0) return -1;
    int got = SSL_read(m_pSsl, into, size);
    if (got > 0) return got;
    int error = SSL_get_error(m_pSsl, got);
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    m_bBroken = true;
    NoteError(m_bPeerClosed ? "TLS read, closed without close_notify" : "TLS read");
    return -1;
}

int CTlsSession::Write(const unsigned char* data, size_t length)
{
    if (m_pSsl == nullptr || m_bBroken) return -1;
    size_t done = 0;
    while (done < length) {
        size_t left = length - done;
        int piece = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        int sent = SSL_write(m_pSsl, data + done, piece);
        if (sent <= 0) {
            m_bBroken = true;
            NoteError("TLS write");
            return -1;
        }
        done += static_cast<size_t>(sent);
    }
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

void CTlsSession::Close()
{
    if (m_pSsl == nullptr) return;
    // Only a whole session says goodbye: a broken or cut one just goes.
    if (!m_bBroken && !m_bSocketFailed && SSL_is_init_finished(m_pSsl) && m_socket.IsSocketValid())
        SSL_shutdown(m_pSsl);
    ERR_clear_error();
    SSL_free(m_pSsl);
    m_pSsl = nullptr;
}
