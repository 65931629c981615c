// A throwaway certificate authority and server certificate, made at test time with OpenSSL.
//
// The CA file is handed to the code under test through its client options; nothing of the
// machine's trust store is touched.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks::test {

// Owns a temporary folder holding ca.pem, server.pem and server.key. The constructor fills the
// folder and the destructor removes it with everything in it, ignoring errors; copying is disabled
// so only one object owns the folder.
class TestCa {
  public:
    /// Makes a CA and a server certificate for the given DNS names (127.0.0.1 and ::1 are
    /// always included), written as PEM files into a fresh temporary folder.
    explicit TestCa(const std::vector<std::string>& dns_names = {"localhost"}) {
        std::random_device rd;
        // Two random_device draws in the name keep folders made by separate processes apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("ks-test-ca-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // The raw keys and certificates are owned here and freed once the three PEM files are
        // written. The server certificate names the CA as issuer and is signed with the CA key.
        EVP_PKEY* ca_key = make_key();
        X509* ca = make_cert(ca_key, nullptr, ca_key, "Korin Selden test CA", true, {});
        EVP_PKEY* server_key = make_key();
        X509* server = make_cert(server_key, ca, ca_key, "test server", false, dns_names);
        write_cert(ca_file(), ca);
        write_cert(cert_file(), server);
        write_key(key_file(), server_key);
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(server_key);
        EVP_PKEY_free(ca_key);
    }
    ~TestCa() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::string cert_file() const { return (dir_ / "server.pem").string(); }
    std::string key_file() const { return (dir_ / "server.key").string(); }

  private:
    static void check(bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
    }

    // Returns a key the caller must free with EVP_PKEY_free; failure throws.
    static EVP_PKEY* make_key() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        check(key != nullptr, "key");
        return key;
    }

    static void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // A null issuer means a self-issued certificate, so the certificate itself serves as
        // issuer context for deriving key identifiers.
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        check(ext != nullptr, "extension");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    static X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const std::string& cn,
                           bool is_ca, const std::vector<std::string>& dns_names) {
        // A serial is the running counter plus a random offset below 100000. For example, counter
        // 1 and draw 123456 give 1 + 23456 = 23457.
        static long serial = 1;
        X509* cert = X509_new();
        check(cert != nullptr, "certificate");
        // Value 2 selects X.509 v3, which the extensions below require. Validity runs from one
        // hour back to seven days ahead.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + std::random_device{}() % 100000);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
        if (is_ca) {
            add_ext(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
            add_ext(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
            add_ext(cert, issuer, NID_subject_key_identifier, "hash");
        } else {
            std::string san = "IP:127.0.0.1,IP:::1";
            for (const auto& dns : dns_names)
                san += ",DNS:" + dns;
            add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
            add_ext(cert, issuer, NID_subject_alt_name, san);
            add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
            // keyid copies the issuer's subject key identifier, which the CA branch adds as hash.
            add_ext(cert, issuer, NID_authority_key_identifier, "keyid");
        }
        check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "sign");
        return cert;
    }

    static void write_cert(const std::string& path, X509* cert) {
        FILE* f = std::fopen(path.c_str(), "wb");
        check(f != nullptr, "write");
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
    static void write_key(const std::string& path, EVP_PKEY* key) {
        FILE* f = std::fopen(path.c_str(), "wb");
        check(f != nullptr, "write");
        // The key is written unencrypted: no cipher and no passphrase.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }

    std::filesystem::path dir_;
};

}  // namespace ks::test
