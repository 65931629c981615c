// A throwaway certificate authority made at test time, and a server certificate it signs for
// 127.0.0.1 and localhost. The CA file goes to the code under test through its client options.
#pragma once

#include <filesystem>
#include <string>

namespace ks::test {

struct TestCa {
    std::string ca_pem;             ///< the CA certificate
    std::string server_cert_pem;    ///< the server certificate, then the CA (a chain)
    std::string server_key_pem;     ///< the server's private key
    std::filesystem::path ca_file;  ///< ca_pem written to a temporary file

    /// Makes a new CA and server certificate (EC P-256) and writes the CA file under `dir`.
    static TestCa make(const std::filesystem::path& dir);
};

}  // namespace ks::test
