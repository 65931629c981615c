// Minisign verification with keys and signatures made here with libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/minisign.h"

namespace ksd {
namespace {

// Copies each char as one byte, so text and binary strings such as "\0\xff\x10" turn into the same
// bytes with no encoding step.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each instance makes its own key pair and random 8-byte key id, then writes minisign public-key
// and signature files, each wrapped as one base64 string, the form the verifier is given.
struct Signer {
    // Sizes follow libsodium's Ed25519: a 32-byte public key, a 64-byte secret key, and the 8-byte
    // key id that minisign places before the key and the signature.
    std::uint8_t pk[32], sk[64], id[8];
    Signer() {
        // sodium_init returns 1 when already set up, so >= 0 accepts the second and later Signer
        // in a test.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string public_key_b64() const {
        // The key payload is the two algorithm bytes, the id and the key: 2 + 8 + 32 = 42 bytes,
        // which base64 to 56 characters.
        std::vector<std::uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), id, id + 8);
        raw.insert(raw.end(), pk, pk + 32);
        // The file is 56 + 56 + 1 = 113 bytes, and the outer base64 of 113 bytes is 38 * 4 = 152
        // characters, the size checked in ProjectKeyAndMalformedKeys.
        return base64_encode(bytes("untrusted comment: minisign public key 0000000000000000\n" + base64_encode(raw) + "\n"));
    }
    // A signature file; `alg` "ED" (prehashed) or "Ed" (legacy).
    std::string sign(const std::string& data, const std::string& alg = "ED",
                     const std::string& comment = "timestamp:1\tfile:setup.run", const std::uint8_t* key_id = nullptr,
                     const std::string& claimed_comment = "") const {
        // Any alg other than "ED" signs the raw data, so "XX" yields a valid signature whose only
        // fault is its algorithm bytes.
        std::vector<std::uint8_t> message = bytes(data);
        if (alg == "ED") {
            // "ED" signs the 64-byte unkeyed BLAKE2b hash of the data, not the data itself.
            message.assign(crypto_generichash_BYTES_MAX, 0);
            crypto_generichash(message.data(), message.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               data.size(), nullptr, 0);
        }
        std::uint8_t sig[64];
        crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
        std::vector<std::uint8_t> line = bytes(alg);
        // key_id replaces only the id written in the file; the signature still comes from sk, so
        // that case can fail only on the id check.
        line.insert(line.end(), key_id ? key_id : id, (key_id ? key_id : id) + 8);
        line.insert(line.end(), sig, sig + 64);
        // The global signature covers the data signature followed by the trusted comment, which
        // binds that comment to this signature.
        std::vector<std::uint8_t> global_msg(sig, sig + 64);
        global_msg.insert(global_msg.end(), comment.begin(), comment.end());
        std::uint8_t global[64];
        crypto_sign_detached(global, nullptr, global_msg.data(), global_msg.size(), sk);
        // A non-empty claimed_comment is displayed while the originally signed comment stays under
        // the global signature, giving the altered-comment case.
        const std::string shown = claimed_comment.empty() ? comment : claimed_comment;
        const std::string file = "untrusted comment: signature\n" + base64_encode(line) + "\ntrusted comment: " + shown +
                                 "\n" + base64_encode(std::vector<std::uint8_t>(global, global + 64)) + "\n";
        return base64_encode(bytes(file));
    }
};

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
    const Signer signer;
    const auto key = parse_minisign_key(signer.public_key_b64());
    ASSERT_TRUE(key.ok()) << key.error().full();
    const std::string package = "#!/bin/sh\necho instalador\n";
    EXPECT_TRUE(verify_minisign(key.value(), signer.sign(package, "ED"), bytes(package)).ok());
    EXPECT_TRUE(verify_minisign(key.value(), signer.sign(package, "Ed"), bytes(package)).ok());
}

TEST(Minisign, RefusesEveryForgery) {
    const Signer signer, other;
    const auto key = parse_minisign_key(signer.public_key_b64()).value();
    const std::string package = "paquete";
    std::uint8_t wrong_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::string signature;
        std::string data;
        const char* fragment;
    } cases[] = {
        {"altered package", signer.sign(package), "paquete!", "no es válida"},
        {"other key, same id", [&] {
             // The copy keeps the other signer's keys and takes this signer's id, so the id
             // matches and only the signature check can refuse it.
             Signer forger = other;
             std::copy(signer.id, signer.id + 8, forger.id);
             return forger.sign(package);
         }(), package, "no es válida"},
        {"other key id", signer.sign(package, "ED", "c", wrong_id), package, "otra clave"},
        {"altered trusted comment", signer.sign(package, "ED", "timestamp:1", nullptr, "timestamp:2"), package,
         "comentario"},
        {"unknown algorithm", signer.sign(package, "XX"), package, "algoritmo"},
        {"not base64", "@@@@", package, "base64"},
        {"not a signature file", base64_encode(bytes("hola\n")), package, "formato"},
    };
    // Each case must fail, and its full error text must contain the Spanish fragment that names
    // the cause.
    for (const auto& c : cases) {
        const auto result = verify_minisign(key, c.signature, bytes(c.data));
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_NE(result.error().full().find(c.fragment), std::string::npos) << c.what << ": " << result.error().full();
    }
}

TEST(Minisign, ProjectKeyAndMalformedKeys) {
    // The form of the configured key: 152 base64 characters of two 56-character lines.
    const Signer signer;
    EXPECT_EQ(signer.public_key_b64().size(), 152u);
    // Each of these three inputs must be refused by parse_minisign_key.
    for (const char* bad : {"", "!!!!", "YWJj"}) EXPECT_FALSE(parse_minisign_key(bad).ok()) << bad;
    // 42 bytes keep the payload's length but put "XX" where "Ed" goes, so only the algorithm check
    // can refuse it.
    const std::string wrong_alg =
        base64_encode(bytes("untrusted comment: x\n" + base64_encode(std::vector<std::uint8_t>(42, 'X')) + "\n"));
    EXPECT_FALSE(parse_minisign_key(wrong_alg).ok());
}

TEST(Base64, RoundTripAndStrictness) {
    // Lengths 0 to 4 cover every padding case (none, one or two '='), and the last string adds the
    // bytes 0 and 0xff.
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(bytes(s))), bytes(s));
    // Refused: a length that is not a multiple of 4, '=' before data, three '=', a space, padding
    // only, and data after a padded group.
    for (const char* bad : {"a", "abc", "ab=c", "a===", "ab c", "====", "YQ==YQ=="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace ksd
