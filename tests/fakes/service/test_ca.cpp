/*
 * Builds a P-256 certificate authority and a server certificate signed by it, in memory, with
 * OpenSSL. make() signs the self-issued CA first and then the server certificate with the CA key.
 * It turns both certificates and the server key into PEM and writes only the CA certificate into
 * the given folder, for clients to trust. The server's PEM holds its own certificate followed by
 * the CA's, so a server loading it presents the whole chain. Every OpenSSL step that is checked
 * reports failure through check(), which throws std::runtime_error.
 */
#include "fakes/service/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace ks::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    check(key != nullptr, "keygen");
    return key;
}

// The context names both issuer and subject so that extensions such as the subject and authority
// key identifiers can be derived from them. X509_add_ext stores its own copy, so the local
// extension is freed afterwards.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const char* cn, long serial) {
    CertPtr cert(X509_new(), &X509_free);
    // Version value 2 marks an X.509 v3 certificate, which extensions need. Validity runs from one
    // hour before now to two days after, so a verifier whose clock lags slightly still accepts it.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 2);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    return cert;
}

std::string cert_pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy, which
    // is taken before the BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TestCa TestCa::make(const std::filesystem::path& dir) {
    KeyPtr ca_key = new_key();
    CertPtr ca = new_cert(ca_key.get(), "Korin Selden test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // This must come before the server's authority key identifier below, because with keyid:always
    // that extension fails unless the CA carries a subject key identifier.
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    KeyPtr server_key = new_key();
    CertPtr server = new_cert(server_key.get(), "localhost", 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(server.get(), ca.get(), NID_subject_alt_name,
            "DNS:localhost,IP:127.0.0.1,IP:::1,DNS:listas.test,DNS:api.test");
    add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    TestCa out;
    out.ca_pem = cert_pem(ca.get());
    out.server_cert_pem = cert_pem(server.get()) + out.ca_pem;
    out.server_key_pem = key_pem(server_key.get());
    std::filesystem::create_directories(dir);
    out.ca_file = dir / "test-ca.pem";
    std::ofstream(out.ca_file, std::ios::binary) << out.ca_pem;
    return out;
}

}  // namespace ks::test
