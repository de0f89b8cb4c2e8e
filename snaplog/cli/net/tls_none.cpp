// TLS where the build has no TLS library: every entry says so.
#include "net/tls.h"

namespace snaplog::cli {

// Lets the program build without a TLS library. Whatever would make a certificate, a server
// context or a session throws TlsError through no_tls, and tls_built lets a caller ask beforehand.
// The session methods that report by return value answer with failure instead of throwing, and
// failure() gives the same text as the exception.
struct TlsContextData {};

namespace {

// The noreturn mark lets callers that must return a value end with this call and no return
// statement.
[[noreturn]] void no_tls() {
    throw TlsError("this build of snaplog has no TLS");
}

} // namespace

bool tls_built() {
    return false;
}

CertificateNames this_pc_names() {
    // Empty lists rather than a throw: asking for the names needs no TLS.
    return {};
}

void make_self_signed(const std::filesystem::path&, const std::filesystem::path&,
                      const CertificateNames&, int) {
    no_tls();
}

std::string certificate_fingerprint(std::string_view) {
    no_tls();
}

TlsServerContext TlsServerContext::load(const std::filesystem::path&, const std::filesystem::path&) {
    no_tls();
}

std::string TlsServerContext::expiry() const {
    no_tls();
}

TlsSession::TlsSession(const TlsServerContext&, SocketHandle, std::string_view) {
    no_tls();
}

TlsSession TlsSession::connect(SocketHandle, const std::string&, const TlsTrust&,
                               std::chrono::milliseconds) {
    no_tls();
}

TlsSession::~TlsSession() = default;
TlsSession::TlsSession(TlsSession&&) noexcept = default;
TlsSession& TlsSession::operator=(TlsSession&&) noexcept = default;

TlsSession::Step TlsSession::handshake() {
    return Step::failed;
}

std::string TlsSession::failure() const {
    return "this build of snaplog has no TLS";
}

long TlsSession::read(char*, std::size_t) {
    return io_failed;
}

long TlsSession::write(const char*, std::size_t) {
    return io_failed;
}

std::size_t TlsSession::pending() const {
    return 0;
}

bool TlsSession::write_all(std::string_view, std::chrono::milliseconds, const std::atomic<bool>&) {
    return false;
}

void TlsSession::close_notify() {}

} // namespace snaplog::cli
