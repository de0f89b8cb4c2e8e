// TLS for snaplog serve and collect, on OpenSSL 3: TLS 1.2 and 1.3 only,
// forward-secret AEAD cipher suites only, no renegotiation, no compression.
//
//   Server:  TlsServerContext ctx = TlsServerContext::load(cert, key);
//            TlsSession s(ctx, fd);           // fd non-blocking, accepted
//            s.handshake() until done;        // in the poll loop, never waits
//            s.read(...) / s.write(...)       // io_would_block as sockets do
//   Client:  TlsSession s = TlsSession::connect(fd, host, trust, timeout);
//            // verified (a CA file, or a pinned SHA-256), or TlsError why
//
// Where the build has no TLS (tls_built() false) every entry throws TlsError.
#pragma once

#include "net/socket.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether this build speaks TLS.
bool tls_built();

// The names and addresses a self-signed certificate is made for.
struct CertificateNames {
    std::vector<std::string> dns;       // "localhost", the PC's host name
    std::vector<std::string> addresses; // "127.0.0.1", "::1", the PC's addresses
};

// The names of this PC: "localhost", its host name, and the addresses of
// its interfaces (loopback included).
CertificateNames this_pc_names();

// Makes a P-256 private key and a certificate signed by it for `names`,
// valid from an hour ago for `days`, and writes them as PEM: `key` readable
// by its owner alone (made anew; it must not exist), `cert` beside it.
// Throws TlsError naming the file and the reason.
void make_self_signed(const std::filesystem::path& cert, const std::filesystem::path& key,
                      const CertificateNames& names, int days);

// A certificate's SHA-256 over its DER bytes, as "SHA256:AB:CD:...".
// `pem` holds the certificate; throws TlsError when it holds none.
std::string certificate_fingerprint(std::string_view pem);

struct TlsContextData;

// A server's certificate and key with the settings above.
class TlsServerContext {
public:
    // Loads `cert` (PEM, the certificate first, then any chain) and `key`
    // (PEM). Throws TlsError naming the file and the reason (missing,
    // unreadable, not PEM, the key not the certificate's).
    static TlsServerContext load(const std::filesystem::path& cert,
                                 const std::filesystem::path& key);
    const std::string& fingerprint() const { return fingerprint_; }
    std::string expiry() const; // the certificate's last day, "YYYY-MM-DD"

private:
    friend class TlsSession;
    std::shared_ptr<TlsContextData> data_;
    std::string fingerprint_;
};

// How a client trusts a server: against the certificates in `ca_file`
// (the plant's CA, or the server's own certificate copied over), the name
// checked too; or the certificate whose SHA-256 is `fingerprint` (dates
// checked, not its issuer nor its names).
struct TlsTrust {
    std::filesystem::path ca_file;
    std::string fingerprint; // net/fingerprint.h's form
};

// One TLS connection on a non-blocking socket; the socket stays the caller's.
class TlsSession {
public:
    // The server's side of an accepted connection; `first_bytes`, when
    // given, are what the client sent first (read by the caller), taken
    // before any byte of the socket.
    TlsSession(const TlsServerContext& context, SocketHandle fd,
               std::string_view first_bytes = {});
    // Connects over `fd` (connected, non-blocking) to `host` and checks
    // its certificate within `timeout`. Throws TlsError with the reason
    // ("the certificate has expired", "...is not for HOST", "...unknown
    // issuer", "the fingerprint differs: SHA256:..").
    static TlsSession connect(SocketHandle fd, const std::string& host, const TlsTrust& trust,
                              std::chrono::milliseconds timeout);
    ~TlsSession();
    TlsSession(TlsSession&& other) noexcept;
    TlsSession& operator=(TlsSession&& other) noexcept;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    enum class Step { done, want_read, want_write, failed };
    // Moves the handshake on as far as the socket lets it, never waiting.
    Step handshake();
    // Why the handshake or the connection failed, in words.
    std::string failure() const;
    // Whether the failed handshake met a plain HTTP request instead.
    bool plain_http() const { return plain_http_; }

    // As receive_some and send_some: bytes moved, io_closed, io_would_block
    // or io_failed. After io_would_block, wants_write() tells whether the
    // session waits for room to write (else for bytes to read).
    long read(char* into, std::size_t size);
    long write(const char* from, std::size_t size);
    bool wants_write() const { return wants_write_; }
    // Bytes decrypted and not yet read (no poll shows them).
    std::size_t pending() const;

    // Sends all of `bytes`, waiting for room at most `timeout` in all;
    // false when the time runs out, the connection breaks or `stop` is set.
    bool write_all(std::string_view bytes, std::chrono::milliseconds timeout,
                   const std::atomic<bool>& stop);
    // Sends the close alert, without waiting.
    void close_notify();

private:
    TlsSession() = default;
    void* ssl_ = nullptr;
    SocketHandle fd_ = invalid_socket;
    bool wants_write_ = false;
    bool plain_http_ = false;
    bool first_bytes_ = false; // reading the caller's bytes still
    std::string failure_;
    std::shared_ptr<TlsContextData> context_;
};

} // namespace snaplog::cli
