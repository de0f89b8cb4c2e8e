// TLS for serve and collect on OpenSSL 3 (libssl, libcrypto).
#include "net/tls.h"

#include "net/fingerprint.h"
#include "net/token.h"

// The system's headers first: OpenSSL's take back the names that
// Windows' wincrypt.h gives to macros (X509_NAME and others).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace snaplog::cli {

// Runs TLS over sockets the caller owns, and makes and reads the certificates for it.
// TlsServerContext::load checks a certificate and key pair and keeps them in a shared
// TlsContextData, which each session made from it holds too, so the SSL_CTX lasts as long as
// either needs it. A server session is driven by its caller through handshake, read and write,
// while connect runs the client's handshake to its end and checks the server's certificate before
// it returns. OpenSSL's error queue belongs to the thread, so it is emptied around calls whose
// result is judged by it.
struct TlsContextData {
    SSL_CTX* ctx = nullptr;
    ~TlsContextData() { SSL_CTX_free(ctx); }
};

namespace {

// The free function is a template argument, so the deleter has no state and a null pointer is
// skipped by unique_ptr itself.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;

// The last error OpenSSL queued, in its words, and the queue emptied.
std::string openssl_reason() {
    unsigned long last = 0;
    // The queue gives its oldest entry first, so the value left after the loop is the newest.
    while (const unsigned long e = ERR_get_error()) {
        last = e;
    }
    if (last == 0) {
        return "unknown error";
    }
    // Null for a code with no text of its own; the number is shown then.
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : "error " + std::to_string(last);
}

// The bytes of `file`, or TlsError "FILE: missing" / "unreadable".
std::string read_file(const std::filesystem::path& file) {
    std::error_code ec;
    // With `ec` given, a failed lookup returns false instead of throwing, so it is reported as a
    // missing file too.
    if (!std::filesystem::exists(file, ec)) {
        throw TlsError(file.string() + ": no such file");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    // Inserting a buffer that yields no characters sets failbit, so an empty file also ends here
    // as one that cannot be read.
    if (!in || !(bytes << in.rdbuf())) {
        throw TlsError(file.string() + ": cannot be read");
    }
    return bytes.str();
}

// The BIO reads straight from `bytes` without copying them, so the text must outlive it. Callers
// keep the PEM string in a local declared before the BIO.
Bio memory_bio(std::string_view bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string fingerprint_of(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest is taken over the certificate's DER form, so line ends or extra text in a PEM
    // file do not change the fingerprint.
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) {
        throw TlsError("the certificate's SHA-256 cannot be taken: " + openssl_reason());
    }
    return fingerprint_text(digest, size);
}

// A certificate time as "YYYY-MM-DD".
std::string day_of(const ASN1_TIME* t) {
    tm parts{};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1) {
        return "?";
    }
    // tm counts years from 1900 and months from 0: tm_year 125, tm_mon 0, tm_mday 9 gives
    // "2025-01-09", in UTC.
    return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// The settings both sides share: TLS 1.2 and 1.3, forward-secret AEAD
// suites, no renegotiation nor compression, buffers let go of when idle.
SSL_CTX* new_context(const SSL_METHOD* method) {
#ifndef _WIN32
    // OpenSSL writes to its sockets without MSG_NOSIGNAL: a peer gone must
    // end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The caller owns the result; both callers put it in a TlsContextData at once, so a later
    // throw still frees it.
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (!ctx) {
        throw TlsError("TLS cannot be set up: " + openssl_reason());
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Partial writes let SSL_write return after one record instead of holding out for the whole
    // buffer. The moving buffer mode lets a retry pass the same bytes from another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Two lists are needed: the first rules TLS 1.2 only, the second TLS 1.3 only.
    if (SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!SHA1") != 1 ||
        SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                      "TLS_CHACHA20_POLY1305_SHA256") != 1 ||
        SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") != 1) {
        // Nothing else owns the context yet, so it must be freed before the throw.
        SSL_CTX_free(ctx);
        throw TlsError("TLS cannot be set up: " + openssl_reason());
    }
    return ctx;
}

bool is_ip_address(const std::string& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    ERR_clear_error();
    if (!ip) {
        return false;
    }
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// Why a certificate did not verify, in the collector's words.
std::string verify_reason(long result, const std::string& host, X509* cert) {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the server's certificate has expired (valid until " +
               day_of(cert ? X509_get0_notAfter(cert) : nullptr) + ")";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the server's certificate is not yet valid (from " +
               day_of(cert ? X509_get0_notBefore(cert) : nullptr) + ")";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the server's certificate is not for " + host + " (wrong name)";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "the server's certificate has an unknown issuer (not signed by a certificate in "
               "--tls-ca; pin it with --tls-fingerprint, or copy it to --tls-ca)";
    default:
        return std::string("the server's certificate does not verify: ") +
               X509_verify_cert_error_string(result);
    }
}

// Dates of a pinned certificate: it is trusted only while valid.
std::string date_problem(X509* cert) {
    // The comparison is positive for a time still to come and negative for one past, so a start
    // above 0 has not been reached and an end below 0 is over. Neither message uses the host,
    // hence the empty one.
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
        return verify_reason(X509_V_ERR_CERT_NOT_YET_VALID, "", cert);
    }
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
        return verify_reason(X509_V_ERR_CERT_HAS_EXPIRED, "", cert);
    }
    return {};
}

// Keeps letters, digits, '-' and '.', so "lab_pc,1" becomes "labpc1". A comma left in would start
// a new entry in the alternative name list that make_self_signed builds.
std::string sanitised_dns(std::string name) {
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char c) {
                                  // The cast matters: isalnum is undefined for a negative char.
                                  return !(std::isalnum(static_cast<unsigned char>(c)) ||
                                           c == '-' || c == '.');
                              }),
               name.end());
    return name;
}

// On false the reason stays in OpenSSL's queue, for the caller to put in its message.
bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (!ext) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; -1
    // appends it.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

bool tls_built() {
    return true;
}

// The order counts: "localhost" is always first, and the machine's own name, if known, second,
// where make_self_signed looks for the common name. Whatever lookup fails is left out, so the
// least result is "localhost" with the two loopback addresses.
CertificateNames this_pc_names() {
    CertificateNames names;
    names.dns.push_back("localhost");
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // name was cut. On Windows the call needs Winsock started; otherwise it fails and no host name
    // is added.
    if (gethostname(host, sizeof host - 1) == 0) {
        const std::string h = sanitised_dns(host);
        if (!h.empty() && h != "localhost") {
            names.dns.push_back(h);
        }
    }
    names.addresses = {"127.0.0.1", "::1"};
    const auto add = [&](const sockaddr* address, socklen_t size) {
        if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
            return;
        }
        char text[NI_MAXHOST];
        // NI_NUMERICHOST turns the address into digits without asking a name server.
        if (getnameinfo(address, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
            return;
        }
        const std::string numeric = text;
        if (numeric.find('%') != std::string::npos) {
            return; // a link-local address with its zone: not for a certificate
        }
        if (std::find(names.addresses.begin(), names.addresses.end(), numeric) ==
            names.addresses.end()) {
            names.addresses.push_back(numeric);
        }
    };
#ifdef _WIN32
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // A buffer too small makes the call store the needed size in `size`, which the next turn
    // allocates. The list can grow between two calls, so there are up to three tries, the first
    // with 16384 bytes.
    for (int i = 0; i < 3 && result == ERROR_BUFFER_OVERFLOW; ++i) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC,
                                      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                          GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
    }
    if (result == NO_ERROR) {
        // The entries and the addresses they point to lie inside `buffer`, which must stay
        // unchanged during the walk.
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                add(u->Address.lpSockaddr, u->Address.iSockaddrLength);
            }
        }
    }
#else
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            // An interface may be listed with no address at all.
            if (a->ifa_addr) {
                // Other families get the IPv6 size too, but `add` turns them away before using it.
                add(a->ifa_addr, a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                                   : sizeof(sockaddr_in6));
            }
        }
        freeifaddrs(list);
    }
#endif
    return names;
}

// Builds the certificate in memory, signs it, and only then touches the disk, so a failure in
// OpenSSL leaves both files as they were. `names.dns` needs at least one entry, since each address
// is added to the list with a comma before it.
void make_self_signed(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                      const CertificateNames& names, int days) {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        throw TlsError("no key could be made: " + openssl_reason());
    }
    Cert cert(X509_new());
    // The field counts from 0, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the number needs no leading zero byte in DER, so it stays within 16
    // bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back lets a client whose clock runs a little behind accept a new
    // certificate. The end is counted from now, so `days` 30 is valid for 30 days and one hour in
    // all.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // With this_pc_names' order, entry 1 is the machine's own name and entry 0 "localhost".
    const std::string cn = names.dns.size() > 1 ? names.dns[1] : "localhost";
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("snaplog serve"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert.get(), subject);
    std::string alt;
    for (const std::string& d : names.dns) {
        alt += (alt.empty() ? "DNS:" : ",DNS:") + d;
    }
    for (const std::string& a : names.addresses) {
        alt += ",IP:" + a;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is its own issuer here. The "hash" key identifier below is computed from its
    // public key, so X509_set_pubkey has to come earlier.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Signing stands last in the chain because the signature covers all the fields and extensions;
    // a change after it would make the certificate invalid.
    if (!add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") ||
        !add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
        !add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash") ||
        !add_extension(cert.get(), &ctx, NID_subject_alt_name, alt) ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw TlsError("no certificate could be made: " + openssl_reason());
    }
    // Runs `write` on a growing memory BIO and copies the text out, as the BIO's own buffer goes
    // when `out` does.
    const auto pem = [](auto write) {
        Bio out(BIO_new(BIO_s_mem()));
        if (!write(out.get())) {
            throw TlsError("the PEM text cannot be written: " + openssl_reason());
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(out.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    };
    // No cipher and no pass phrase are given, so the key is plain PEM, which
    // TlsServerContext::load can read without asking.
    const std::string key_pem = pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    const std::string cert_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
    // The key goes first: where write_private_file refuses an existing file, the old certificate
    // is still untouched at that point.
    try {
        write_private_file(key_file, key_pem);
    } catch (const std::exception& e) {
        throw TlsError(key_file.string() + ": " + e.what());
    }
    try {
        std::ofstream out(cert_file, std::ios::binary | std::ios::trunc);
        out << cert_pem;
        if (!out.flush()) {
            throw std::runtime_error("cannot be written");
        }
    } catch (const std::exception& e) {
        std::error_code ec;
        // A key without its certificate is of no use, and left behind it could block the next
        // attempt. The error code overload keeps a failed removal from hiding the first error.
        std::filesystem::remove(key_file, ec);
        throw TlsError(cert_file.string() + ": " + e.what());
    }
}

// Takes the first certificate in the text, the same one that load serves, so both give the same
// fingerprint for one file. The message names no file, as only the caller knows it.
std::string certificate_fingerprint(std::string_view pem) {
    Bio in = memory_bio(pem);
    Cert cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        ERR_clear_error();
        throw TlsError("holds no PEM certificate");
    }
    return fingerprint_of(cert.get());
}

// Each failure names the file at fault. The context is filled only after all checks pass, so a
// caller never gets one half loaded.
TlsServerContext TlsServerContext::load(const std::filesystem::path& cert_file,
                                        const std::filesystem::path& key_file) {
    const std::string cert_pem = read_file(cert_file);
    const std::string key_pem = read_file(key_file);
    Bio cert_in = memory_bio(cert_pem);
    // The first certificate in the file must be the server's own; those after it are taken as its
    // chain.
    Cert cert(PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        ERR_clear_error();
        throw TlsError(cert_file.string() + ": holds no PEM certificate");
    }
    Bio key_in = memory_bio(key_pem);
    Key key(PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
    if (!key) {
        ERR_clear_error();
        throw TlsError(key_file.string() + ": holds no PEM private key (or one with a pass phrase)");
    }
    auto data = std::make_shared<TlsContextData>();
    data->ctx = new_context(TLS_server_method());
    if (SSL_CTX_use_certificate(data->ctx, cert.get()) != 1) {
        throw TlsError(cert_file.string() + ": the certificate is refused: " + openssl_reason());
    }
    // The rest of the file: the chain up to the plant's CA, if given.
    while (X509* extra = PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(data->ctx, extra) != 1) {
            X509_free(extra);
            throw TlsError(cert_file.string() + ": a chain certificate is refused: " +
                           openssl_reason());
        }
    }
    // Reaching the end of the PEM text queues a "no start line" error, which is expected and must
    // not show up in a later message.
    ERR_clear_error();
    // Checked before the key is installed, so that a mismatched pair gets a message naming both
    // files.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        throw TlsError(key_file.string() + ": is not the key of the certificate in " +
                       cert_file.string());
    }
    if (SSL_CTX_use_PrivateKey(data->ctx, key.get()) != 1) {
        throw TlsError(key_file.string() + ": the key is refused: " + openssl_reason());
    }
    TlsServerContext context;
    // The fingerprint is of the server's own certificate, not of the chain: the one a client
    // compares when it pins.
    context.fingerprint_ = fingerprint_of(cert.get());
    context.data_ = std::move(data);
    return context;
}

// Needs a context that load has filled; data_ is followed without a check.
std::string TlsServerContext::expiry() const {
    return day_of(X509_get0_notAfter(SSL_CTX_get0_certificate(data_->ctx)));
}

// `first_bytes` are bytes the caller already took off the socket, for instance to see whether the
// peer speaks TLS. They must be the very start of the stream, as OpenSSL reads them before
// anything from the socket. No handshake is done here.
TlsSession::TlsSession(const TlsServerContext& context, SocketHandle fd,
                       std::string_view first_bytes)
    : fd_(fd), context_(context.data_) {
    SSL* ssl = SSL_new(context_->ctx);
    if (!ssl) {
        throw TlsError("no TLS session: " + openssl_reason());
    }
    ssl_ = ssl;
    SSL_set_fd(ssl, static_cast<int>(fd));
    SSL_set_accept_state(ssl);
    if (!first_bytes.empty()) {
        // Read from memory first; the socket takes over once it is drained.
        BIO* memory = BIO_new(BIO_s_mem());
        if (!memory || BIO_write(memory, first_bytes.data(), static_cast<int>(first_bytes.size())) !=
                           static_cast<int>(first_bytes.size())) {
            BIO_free(memory);
            throw TlsError("no TLS session: " + openssl_reason());
        }
        BIO_set_mem_eof_return(memory, -1); // drained: "try again", not the end
        // Only the reading side is replaced, and the session now owns the memory BIO. Writes still
        // go to the socket set by SSL_set_fd.
        SSL_set0_rbio(ssl, memory);
        first_bytes_ = true;
    }
}

// Returns only with the handshake done and the certificate accepted, by pin or by CA, so the
// caller sends nothing to a server that failed the check. Any failure throws and frees the
// session, while the socket stays open for the caller to close. The timeout needs a non-blocking
// socket, since it is looked at between handshake steps.
TlsSession TlsSession::connect(SocketHandle fd, const std::string& host, const TlsTrust& trust,
                               std::chrono::milliseconds timeout) {
    TlsSession s;
    s.fd_ = fd;
    s.context_ = std::make_shared<TlsContextData>();
    s.context_->ctx = new_context(TLS_client_method());
    SSL_CTX* ctx = s.context_->ctx;
    const bool pinned = !trust.fingerprint.empty();
    if (!pinned) {
        const std::string ca = read_file(trust.ca_file);
        Bio in = memory_bio(ca);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        int count = 0;
        while (X509* c = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so this one is released straight after.
            X509_STORE_add_cert(store, c);
            X509_free(c);
            ++count;
        }
        ERR_clear_error();
        if (count == 0) {
            throw TlsError(trust.ca_file.string() + ": holds no PEM certificate");
        }
        // A server's own certificate copied over is an anchor of its own.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        // Verification happens inside the handshake, which then fails on a bad certificate.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        // A pinned certificate needs no known issuer, so OpenSSL must not stop at it; dates and
        // fingerprint are checked after the handshake instead.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    SSL* ssl = SSL_new(ctx);
    if (!ssl) {
        throw TlsError("no TLS session: " + openssl_reason());
    }
    s.ssl_ = ssl;
    SSL_set_fd(ssl, static_cast<int>(fd));
    SSL_set_connect_state(ssl);
    const bool ip = is_ip_address(host);
    // Server name indication carries host names only, not IP addresses.
    if (!ip) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    // Without this the chain alone would be checked, and a certificate for another host from the
    // same CA would pass. Addresses are matched against the certificate's IP entries, names
    // against its DNS ones.
    if (!pinned) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (ip) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        }
    }
    // One deadline for the whole handshake: each wait gets only what is left, so a slow peer
    // cannot restart the clock with every message.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Step step = s.handshake();
        if (step == Step::done) {
            break;
        }
        if (step == Step::failed) {
            const long result = SSL_get_verify_result(ssl);
            // A verify result other than OK tells more than the general handshake error, so it
            // comes first.
            if (!pinned && result != X509_V_OK) {
                Cert peer(SSL_get1_peer_certificate(ssl));
                throw TlsError(verify_reason(result, host, peer.get()));
            }
            throw TlsError(s.failure());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw TlsError("the TLS handshake took too long");
        }
        std::vector<PollItem> item(1);
        item[0].fd = fd;
        // TLS may need to write while it waits for the peer or the reverse, so the step decides
        // what to wait for.
        item[0].want_read = step == Step::want_read;
        item[0].want_write = step == Step::want_write;
        poll_sockets(item, static_cast<int>(left.count()));
    }
    Cert peer(SSL_get1_peer_certificate(ssl));
    if (!peer) {
        throw TlsError("the server showed no certificate");
    }
    if (pinned) {
        const std::string problem = date_problem(peer.get());
        if (!problem.empty()) {
            throw TlsError(problem);
        }
        const std::string got = fingerprint_of(peer.get());
        // An exact text comparison: the pin must already be in the form that fingerprint_text
        // gives.
        if (got != trust.fingerprint) {
            throw TlsError("the server's certificate fingerprint differs: " + got +
                           ", pinned " + trust.fingerprint);
        }
    } else if (SSL_get_verify_result(ssl) != X509_V_OK) {
        throw TlsError(verify_reason(SSL_get_verify_result(ssl), host, peer.get()));
    }
    return s;
}

// Frees the OpenSSL session, or nothing if it was moved away. The socket is not closed.
TlsSession::~TlsSession() {
    SSL_free(static_cast<SSL*>(ssl_));
}

TlsSession::TlsSession(TlsSession&& other) noexcept {
    *this = std::move(other);
}

TlsSession& TlsSession::operator=(TlsSession&& other) noexcept {
    // Without this test, assigning a session to itself would free the one it is to keep.
    if (this != &other) {
        SSL_free(static_cast<SSL*>(ssl_));
        // The source is left null, so its destructor frees nothing.
        ssl_ = std::exchange(other.ssl_, nullptr);
        fd_ = other.fd_;
        wants_write_ = other.wants_write_;
        failure_ = std::move(other.failure_);
        context_ = std::move(other.context_);
    }
    return *this;
}

// Does as much as it can without waiting. On want_read or want_write the caller waits for the
// socket and calls again; after failed, failure() holds the reason.
TlsSession::Step TlsSession::handshake() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    // SSL_get_error also looks at the thread's queue, so an old entry from another session would
    // be taken for a failure of this one.
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
        return Step::done;
    }
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        // An empty memory BIO would ask for more for ever, as nothing refills it. It is swapped
        // for the socket, and the call is repeated at once because the socket may already have
        // data.
        if (first_bytes_ && BIO_ctrl_pending(SSL_get_rbio(ssl)) == 0) {
            // The caller's bytes are taken: the rest comes from the socket.
            BIO* socket = BIO_new_socket(static_cast<int>(fd_), BIO_NOCLOSE);
            if (!socket) {
                failure_ = "no socket for TLS";
                return Step::failed;
            }
            SSL_set0_rbio(ssl, socket);
            // Cleared before the repeat, so the swap happens once and the recursion goes one level
            // deep.
            first_bytes_ = false;
            return handshake();
        }
        return Step::want_read;
    case SSL_ERROR_WANT_WRITE:
        return Step::want_write;
    case SSL_ERROR_SYSCALL:
        failure_ = "the connection ended during the TLS handshake";
        ERR_clear_error();
        return Step::failed;
    default: {
        // Only peeked at, since openssl_reason below still has to take it from the queue.
        const unsigned long e = ERR_peek_last_error();
        if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            // OpenSSL 3 reports the peer's end as an error of its own.
            failure_ = "the connection ended during the TLS handshake";
            ERR_clear_error();
            return Step::failed;
        }
        // OpenSSL gives this reason when the first bytes look like an HTTP request, such as "GET
        // ", instead of a TLS record.
        plain_http_ = ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_HTTP_REQUEST;
        failure_ = "the TLS handshake failed: " + openssl_reason();
        return Step::failed;
    }
    }
}

std::string TlsSession::failure() const {
    return failure_;
}

// Returns the bytes read, or io_would_block, io_closed or io_failed. After io_would_block,
// wants_write_ tells which way the socket must be waited for, as a read may first have to send
// something.
long TlsSession::read(char* into, std::size_t size) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    wants_write_ = false;
    ERR_clear_error();
    // SSL_read counts in int, so one call takes at most 1 << 30 bytes.
    const int n = SSL_read(ssl, into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) {
        return n;
    }
    switch (SSL_get_error(ssl, n)) {
    case SSL_ERROR_WANT_READ:
        return io_would_block;
    case SSL_ERROR_WANT_WRITE:
        wants_write_ = true;
        return io_would_block;
    // The peer ended the stream properly with close_notify. A connection cut without it comes out
    // as io_failed, so the two can be told apart.
    case SSL_ERROR_ZERO_RETURN:
        return io_closed;
    default:
        ERR_clear_error();
        return io_failed;
    }
}

// May take fewer bytes than offered. After io_would_block the next call must offer the same bytes
// again, and not fewer, because OpenSSL may already have encrypted them.
long TlsSession::write(const char* from, std::size_t size) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    wants_write_ = false;
    // SSL_write's behaviour for a length of 0 is undefined, so an empty write is answered here.
    if (size == 0) {
        return 0;
    }
    ERR_clear_error();
    const int n = SSL_write(ssl, from, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) {
        return n;
    }
    switch (SSL_get_error(ssl, n)) {
    case SSL_ERROR_WANT_WRITE:
        wants_write_ = true;
        return io_would_block;
    case SSL_ERROR_WANT_READ:
        return io_would_block;
    default:
        ERR_clear_error();
        return io_failed;
    }
}

// Bytes already decrypted and waiting in OpenSSL. Polling the socket does not show them, so a
// caller should look here before it waits.
std::size_t TlsSession::pending() const {
    return static_cast<std::size_t>(SSL_pending(static_cast<SSL*>(ssl_)));
}

// False may come after part of the bytes has gone out, so the stream cannot be taken up again from
// the start. The timeout covers all the bytes together and is tested only when a write would
// block.
bool TlsSession::write_all(std::string_view bytes, std::chrono::milliseconds timeout,
                           const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        if (stop) {
            return false;
        }
        const long n = write(bytes.data(), bytes.size());
        if (n == io_failed || n == io_closed) {
            return false;
        }
        if (n > 0) {
            // The view shrinks only by what was taken, so a retry after io_would_block offers the
            // same bytes, as write needs.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<PollItem> item(1);
        item[0].fd = fd_;
        item[0].want_write = wants_write_;
        item[0].want_read = !wants_write_;
        // Waits at most 100 ms at a time so that `stop` is noticed soon: with 5000 ms left it
        // waits up to 100, with 40 left up to 40.
        poll_sockets(item, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    return true;
}

void TlsSession::close_notify() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    // Null after a move, and OpenSSL does not allow a shutdown in the middle of a handshake. The
    // one call sends our close_notify without waiting for the peer's.
    if (ssl && SSL_is_init_finished(ssl)) {
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
}

} // namespace snaplog::cli
