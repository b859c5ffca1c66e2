/*
 * Makes certificates in memory and relays TLS connections to a plain loopback service. A TestCa
 * signs itself once and then signs the server certificates; Start loads one of them into a context
 * that the connections share and hands Serve to the TcpServer as its handler. Serve keeps OpenSSL
 * away from the sockets: bytes pass through two memory BIOs and two pending strings, driven by one
 * poll loop per connection. Counts and finished records are shared with the test's thread under
 * m_mutex, and m_changed wakes whoever waits for them.
 */
#include "TlsFront.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kivtest {
namespace {

// The header only forward-declares the OpenSSL types, so the deleter is bound here. Copies of a
// TlsCredential then share one object, freed with the last copy.
std::shared_ptr<X509> OwnCert(X509* cert) { return std::shared_ptr<X509>(cert, X509_free); }
std::shared_ptr<EVP_PKEY> OwnKey(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are computed from the certificates in this context,
    // so the subject must have its public key before it comes here.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so ours is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `name`, signed by `issuerKey` (itself when
// `issuer` is null).
X509* MakeCert(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuerKey, int fromDays, int toDays,
               const std::vector<std::pair<int, std::string>>& extensions)
{
    X509* cert = X509_new();
    if (cert == nullptr) return nullptr;
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // With the top bit cleared (0xFF becomes 0x7F) the serial encodes in 16 bytes; otherwise DER
    // needs a leading zero byte to keep it positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are seconds from now: -1 day gives -86400, so a certificate is already valid when it
    // is made, and 30 days gives 2592000.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(toDays) * 86400);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(cert, key);
    bool ok = true;
    for (const auto& e : extensions) ok = ok && AddExtension(cert, issuer ? issuer : cert, e.first, e.second);
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(cert, issuerKey, EVP_sha256()) <= 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool SetNonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TestCa::TestCa(const std::string& name)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) return;
    m_self.key = OwnKey(key);
    // The subject key identifier is what Issue's "keyid:always" copies into each server
    // certificate. If this step fails, the key is set without a certificate and Valid() stays
    // false.
    X509* cert = MakeCert(key, name, nullptr, key, -1, 30,
                          {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                           {NID_subject_key_identifier, "hash"}});
    if (cert) m_self.cert = OwnCert(cert);
}

TlsCredential TestCa::Issue(const std::vector<std::string>& names, const std::vector<std::string>& addresses,
                            int fromDays, int toDays, const CertShape& shape) const
{
    TlsCredential out;
    if (!Valid()) return out;
    EVP_PKEY* key = shape.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    if (key == nullptr) return out;
    out.key = OwnKey(key);
    std::string alt;
    for (const std::string& n : names) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + n;
    for (const std::string& a : addresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + a;
    // An RSA key also gets keyEncipherment, since in the RSA key exchange the client encrypts its
    // secret to the certificate's key.
    std::vector<std::pair<int, std::string>> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                           {NID_key_usage, shape.rsa ? "critical,digitalSignature,keyEncipherment"
                                                                                     : "critical,digitalSignature"},
                                                           {NID_ext_key_usage, "serverAuth"},
                                                           {NID_authority_key_identifier, "keyid:always"}};
    if (!alt.empty() && shape.subjectAltName) extensions.emplace_back(NID_subject_alt_name, alt);
    X509* cert = MakeCert(key, names.empty() ? "server" : names[0], m_self.cert.get(), m_self.key.get(), fromDays,
                          toDays, extensions);
    if (cert) out.cert = OwnCert(cert);
    return out;
}

bool TestCa::WritePem(const std::string& path) const
{
    if (!Valid()) return false;
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = PEM_write_X509(file, m_self.cert.get()) == 1;
    // fclose stands first so the file is closed even after a failed write; its result also reports
    // bytes that could not be flushed.
    return fclose(file) == 0 && ok;
}

// ---------------------------------------------------------------- front

TlsFront::TlsFront() : m_context(nullptr), m_backendPort(0), m_accepted(0), m_silent(false) {}

TlsFront::~TlsFront()
{
    // Joins the handler threads first, as they use the context, the mutex and the records until
    // they end.
    Stop();
    if (m_context) SSL_CTX_free(m_context);
}

bool TlsFront::Start(const TlsCredential& credential, int backendPort, const TlsFrontOptions& options)
{
    // m_context stays set after Stop, so a front starts only once.
    if (!credential.Valid() || m_context) return false;
    m_context = SSL_CTX_new(TLS_server_method());
    if (m_context == nullptr) return false;
    if (options.legacy) {
        SSL_CTX_set_security_level(m_context, 0);
        SSL_CTX_set_cipher_list(m_context, "kRSA:ALL:@SECLEVEL=0");
        // Without this the client's order would choose the cipher, and listing kRSA first would
        // not matter.
        SSL_CTX_set_options(m_context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    if (options.minVersion) SSL_CTX_set_min_proto_version(m_context, options.minVersion);
    if (options.maxVersion) SSL_CTX_set_max_proto_version(m_context, options.maxVersion);
    if (SSL_CTX_use_certificate(m_context, credential.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(m_context, credential.key.get()) != 1)
        return false;
    // Handler threads read both values without the lock, so they are set before the server starts.
    m_backendPort = backendPort;
    m_silent = options.silent;
    return m_server.Start([this](int fd) { Serve(fd); });
}

void TlsFront::Stop() { m_server.Stop(); }

std::string TlsFront::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(Port()); }

int TlsFront::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

std::vector<TlsConnection> TlsFront::Connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool TlsFront::WaitForConnections(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts ended connections only; one still open does not satisfy the wait. On timeout the
    // result is the condition's last value.
    return m_changed.wait_for(lock, limit, [&] { return m_connections.size() >= count; });
}

bool TlsFront::WaitForAccepted(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Serve counts a connection before its handshake, so this also works for a silent front that
    // holds its clients.
    return m_changed.wait_for(lock, limit, [&] { return m_accepted >= count; });
}

void TlsFront::Finish(const TlsConnection& log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.push_back(log);
    m_changed.notify_all();
}

void TlsFront::Silent(int fd, TlsConnection& log)
{
    char buffer[4096];
    for (;;) {
        long got = m_server.Receive(fd, buffer, sizeof(buffer));
        if (got <= 0) return;
        log.wire.append(buffer, static_cast<size_t>(got));
    }
}

void TlsFront::Serve(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_accepted;
        m_changed.notify_all();
    }
    TlsConnection log;
    if (m_silent) {
        Silent(fd, log);
        Finish(log);
        return;
    }
    SSL* ssl = SSL_new(m_context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl == nullptr || in == nullptr || out == nullptr || !SetNonblocking(fd)) {
        if (in) BIO_free(in);
        if (out) BIO_free(out);
        if (ssl) SSL_free(ssl);
        Finish(log);
        return;
    }
    // From here the session owns both BIOs and SSL_free releases them; until here they had to be
    // freed one by one.
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
    const int wake = m_server.WakeDescriptor();
    int backend = -1;
    std::string toClient;   // encrypted bytes waiting for the client
    std::string toBackend;  // plain bytes waiting for the backend
    bool clientGone = false, backendGone = false, ending = false;
    std::vector<char> buffer(64 * 1024);

    for (;;) {
        // Drive the session with what came in.
        if (!log.handshakeDone && !ending) {
            // An empty input BIO yields WANT_READ, so the first pass, before any byte has come,
            // simply falls through to the poll.
            int rc = SSL_do_handshake(ssl);
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            if (name) log.serverName = name;
            if (rc == 1) {
                log.handshakeDone = true;
                log.version = SSL_get_version(ssl);
                backend = ConnectLoopback(m_backendPort);
                if (backend == -1 || !SetNonblocking(backend)) ending = true;
            } else if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
                unsigned long code = ERR_get_error();
                char text[256] = "handshake failed";
                if (code) ERR_error_string_n(code, text, sizeof(text));
                log.failure = text;
                ERR_clear_error();
                ending = true;  // the alert still goes out below
            }
        }
        // Tested again in the same pass, because application data may arrive together with the
        // client's last handshake message. Left in the BIO, it would not wake the poll.
        if (log.handshakeDone && !ending) {
            for (;;) {
                int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (got > 0) {
                    log.plain.append(buffer.data(), static_cast<size_t>(got));
                    toBackend.append(buffer.data(), static_cast<size_t>(got));
                    continue;
                }
                int error = SSL_get_error(ssl, got);
                // WANT_READ only means that no full record is there yet; anything else, such as
                // the client's close_notify, ends its side.
                if (error != SSL_ERROR_WANT_READ) clientGone = true;
                ERR_clear_error();
                break;
            }
        }
        // Handshake messages, alerts and encrypted replies all gather in `out`; this moves them to
        // where send can take them in parts.
        char chunk[16384];
        int pending;
        while ((pending = BIO_read(out, chunk, sizeof(chunk))) > 0) toClient.append(chunk, static_cast<size_t>(pending));

        // Put out what is waiting.
        while (!toClient.empty()) {
            ssize_t sent = send(fd, toClient.data(), toClient.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                toClient.erase(0, static_cast<size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // The socket is full: the rest stays queued and the poll below asks for POLLOUT.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            clientGone = true;
            toClient.clear();
        }
        while (backend != -1 && !toBackend.empty()) {
            ssize_t sent = send(backend, toBackend.data(), toBackend.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                toBackend.erase(0, static_cast<size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            backendGone = true;
            toBackend.clear();
        }
        if (m_server.Stopping()) break;
        // Checked after the sends, so a queued alert or close_notify leaves before the loop ends;
        // likewise a departed client's data first reaches the backend.
        if ((ending || backendGone) && toClient.empty()) break;
        if (clientGone && toBackend.empty()) break;

        // Wait for the next thing to do.
        struct pollfd fds[3];
        int count = 0;
        fds[count++] = {wake, POLLIN, 0};
        // POLLOUT is asked for only while bytes wait, since an idle socket is nearly always
        // writable and poll would return at once.
        short clientEvents = static_cast<short>((clientGone ? 0 : POLLIN) | (toClient.empty() ? 0 : POLLOUT));
        fds[count++] = {fd, clientEvents, 0};
        // Slots are 0 for the wake descriptor, 1 for the client and 2 for the backend. Without a
        // backend, count stays 2 and the `backendSlot < count` test below fails.
        const int backendSlot = count;
        if (backend != -1 && !backendGone)
            fds[count++] = {backend, static_cast<short>(POLLIN | (toBackend.empty() ? 0 : POLLOUT)), 0};
        int rc = poll(fds, static_cast<nfds_t>(count), -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[0].revents & POLLIN)) break;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                log.wire.append(buffer.data(), static_cast<size_t>(got));
                BIO_write(in, buffer.data(), static_cast<int>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                clientGone = true;
                if (!log.handshakeDone) ending = true;
            }
        }
        if (backendSlot < count && (fds[backendSlot].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = recv(backend, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                // `out` grows as needed, so a slow client never blocks this write; the next pass
                // sends the result.
                SSL_write(ssl, buffer.data(), static_cast<int>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                backendGone = true;
                // Puts close_notify into `out`; the next pass sends it and then leaves without
                // waiting for the client's own.
                SSL_shutdown(ssl);
            }
            ERR_clear_error();
        }
    }
    if (backend != -1) close(backend);
    SSL_free(ssl);
    // Recorded last, so a test that wakes sees the complete log. `fd` is left to TcpServer, which
    // closes it when the handler returns.
    Finish(log);
}

}  // namespace kivtest
