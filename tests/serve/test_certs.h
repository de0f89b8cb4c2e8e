// Certificates for the TLS tests, made with OpenSSL: a CA, and servers'
// certificates signed by it or by themselves, for chosen names and dates,
// written as PEM files (POSIX).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace snaplog::test {

struct TestCert {
    std::filesystem::path cert;
    std::filesystem::path key;
};

struct CertSpec {
    std::string alt_names = "DNS:localhost,IP:127.0.0.1"; // subjectAltName
    long from_days = -1;   // valid from this many days from now
    long until_days = 30;  // to this many
    bool ca = false;
};

// Makes `name`.crt and `name`.key in `dir` as `spec` says, signed by
// `issuer` (self-signed when null).
inline TestCert make_test_cert(const std::filesystem::path& dir, const std::string& name,
                               const CertSpec& spec, const TestCert* issuer = nullptr) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    X509_time_adj_ex(X509_getm_notBefore(cert), static_cast<int>(spec.from_days), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(spec.until_days), 0, nullptr);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509* signer_cert = cert;
    EVP_PKEY* signer_key = key;
    if (issuer) {
        FILE* f = std::fopen(issuer->cert.c_str(), "r");
        signer_cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        f = std::fopen(issuer->key.c_str(), "r");
        signer_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    X509_set_issuer_name(cert, X509_get_subject_name(signer_cert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer_cert, cert, nullptr, nullptr, 0);
    const auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) {
            throw std::runtime_error("bad extension " + value);
        }
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add(NID_key_usage, spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!spec.ca) {
        add(NID_subject_alt_name, spec.alt_names);
    }
    X509_sign(cert, signer_key, EVP_sha256());
    TestCert out{dir / (name + ".crt"), dir / (name + ".key")};
    FILE* f = std::fopen(out.cert.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(out.key.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (issuer) {
        X509_free(signer_cert);
        EVP_PKEY_free(signer_key);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

} // namespace snaplog::test
