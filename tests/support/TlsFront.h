#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TcpServer.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_ctx_st SSL_CTX;

namespace kivtest {

// A certificate with its private key, made at run time (P-256, SHA-256).
struct TlsCredential {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    bool Valid() const { return cert && key; }
};

// How a server certificate is made.
struct CertShape {
    // An RSA-2048 key in place of P-256: only with it can a server do the
    // RSA key exchange that a TLS 1.0/1.1 client at the default security
    // level still accepts (it refuses the SHA-1 signatures of the others).
    bool rsa = false;
    // False: the first name goes in the subject CN only, with no
    // subjectAltName.
    bool subjectAltName = true;
};

// A certificate authority made in memory for one test.
class TestCa {
public:
    explicit TestCa(const std::string& name);

    // A server certificate signed by this CA for the names and IPv4
    // addresses given (subjectAltName; the first name is also the subject
    // CN), valid from `fromDays` to `toDays` days from now (both negative:
    // expired).
    TlsCredential Issue(const std::vector<std::string>& names, const std::vector<std::string>& addresses,
                        int fromDays = -1, int toDays = 30, const CertShape& shape = CertShape()) const;
    // Writes the CA certificate as PEM; false on failure.
    bool WritePem(const std::string& path) const;
    bool Valid() const { return m_self.Valid(); }

private:
    TlsCredential m_self;
};

// How the front speaks TLS.
struct TlsFrontOptions {
    int minVersion = 0;  // TLS1_2_VERSION ...; 0: the library's floor
    int maxVersion = 0;  // 0: the newest
    // Security level 0 and every cipher, so versions the system's policy
    // refuses (TLS 1.0, 1.1) can be offered at all; the RSA key exchange
    // comes first when the certificate has an RSA key, so that a client
    // without a version floor of its own would take the old version.
    bool legacy = false;
    // Accept and read, never answer the handshake (the connection is held).
    bool silent = false;
};

// What the front saw of one connection.
struct TlsConnection {
    std::string wire;        // every byte the client sent, as it came
    std::string plain;       // what the client sent inside TLS
    bool handshakeDone = false;
    std::string serverName;  // SNI the client sent ("" for none)
    std::string version;     // "TLSv1.3" ...
    std::string failure;     // why the handshake failed
};

// A TLS server on 127.0.0.1 (port from the system) in front of a plain
// loopback service: every connection's handshake is run with the front's
// certificate, then the decrypted stream goes to 127.0.0.1:backendPort and
// the backend's bytes come back encrypted. A backend's close ends the
// session with close_notify. Records every connection once it ends.
class TlsFront {
public:
    TlsFront();
    ~TlsFront();

    bool Start(const TlsCredential& credential, int backendPort, const TlsFrontOptions& options = TlsFrontOptions());
    void Stop();
    int Port() const { return m_server.Port(); }
    // "https://127.0.0.1:<port>"
    std::string BaseUrl() const;

    // Connections accepted so far, and those that ended.
    int Accepted() const;
    std::vector<TlsConnection> Connections() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    bool WaitForAccepted(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

private:
    void Serve(int fd);
    void Silent(int fd, TlsConnection& log);
    void Finish(const TlsConnection& log);

    TcpServer m_server;
    SSL_CTX* m_context;
    int m_backendPort;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_accepted;
    bool m_silent;
    std::vector<TlsConnection> m_connections;
};

}  // namespace kivtest
