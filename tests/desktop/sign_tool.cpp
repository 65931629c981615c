// Test helper: makes minisign key pairs and signatures with libsodium, so tests never depend on
// a stored secret key.
//
//   ksd_sign_tool keygen <secret-key-out> <public-key-file-out> [<base64-key-out>]
//   ksd_sign_tool sign <secret-key> <file> <signature-out> [prehashed|legacy] [trusted comment]
#include <sodium.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base64.h"

namespace {

// Command-line test helper that writes minisign-format key files and signatures with libsodium.
// keygen makes an Ed25519 key pair plus a random 8-byte key id and stores the id and secret key
// together as one base64 line. It also writes the public key file and prints that file
// base64-encoded, optionally saving it too. sign reads the secret line back, signs the file or its
// BLAKE2b hash, and signs that signature plus the trusted comment again for the global signature.
// Wrong arguments print usage and return 2; an unusable secret file returns 1.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Prints the 8 id bytes from the last to the first, two uppercase hex digits each: bytes 01 02 …
// 08 give "0807060504030201".
std::string hex_id(const std::uint8_t* id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "keygen") {
        std::uint8_t pk[32], sk[64], id[8];
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
        // The secret file holds the id followed by the 64-byte libsodium secret key, 72 bytes in
        // all, which sign checks for.
        std::vector<std::uint8_t> secret(id, id + 8);
        secret.insert(secret.end(), sk, sk + 64);
        std::ofstream(args[1], std::ios::binary) << ksd::base64_encode(secret) << "\n";
        // The public key payload is a two-byte algorithm tag, then the id, then the 32-byte public
        // key.
        std::vector<std::uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), id, id + 8);
        raw.insert(raw.end(), pk, pk + 32);
        const std::string file =
            "untrusted comment: minisign public key " + hex_id(id) + "\n" + ksd::base64_encode(raw) + "\n";
        std::ofstream(args[2], std::ios::binary) << file;
        std::cout << ksd::base64_encode(bytes(file)) << "\n";
        if (args.size() == 4) std::ofstream(args[3], std::ios::binary) << ksd::base64_encode(bytes(file)) << "\n";
        return 0;
    }
    if (args.size() >= 4 && args[0] == "sign") {
        std::string secret_text = read_file(args[1]);
        // Trailing CR and LF are stripped so base64 decoding sees only the key line.
        while (!secret_text.empty() && (secret_text.back() == '\n' || secret_text.back() == '\r'))
            secret_text.pop_back();
        const auto secret = ksd::base64_decode(secret_text);
        if (!secret || secret->size() != 72) return 1;
        const std::uint8_t* id = secret->data();
        const std::uint8_t* sk = secret->data() + 8;
        const auto data = bytes(read_file(args[2]));
        // No fifth argument, or any fifth argument other than "legacy", selects the prehashed
        // form.
        const bool prehashed = args.size() < 5 || args[4] != "legacy";
        const std::string comment = args.size() >= 6 ? args[5] : "timestamp:0\tfile:installer";
        std::vector<std::uint8_t> message = data;
        if (prehashed) {
            // The prehashed form signs the 64-byte unkeyed BLAKE2b hash of the file from
            // crypto_generichash, instead of the file bytes themselves.
            message.assign(crypto_generichash_BYTES_MAX, 0);
            crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
        }
        std::uint8_t sig[64];
        crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
        // The second tag byte tells the verifier which form was signed: 'D' for prehashed, 'd' for
        // legacy.
        std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), id, id + 8);
        line.insert(line.end(), sig, sig + 64);
        // The global signature covers the 64-byte file signature followed by the trusted comment
        // text, which binds the comment to that signature.
        std::vector<std::uint8_t> global_msg(sig, sig + 64);
        global_msg.insert(global_msg.end(), comment.begin(), comment.end());
        std::uint8_t global[64];
        crypto_sign_detached(global, nullptr, global_msg.data(), global_msg.size(), sk);
        const std::string file = "untrusted comment: signature from minisign secret key\n" +
                                 ksd::base64_encode(line) + "\ntrusted comment: " + comment + "\n" +
                                 ksd::base64_encode(std::vector<std::uint8_t>(global, global + 64)) + "\n";
        std::ofstream(args[3], std::ios::binary) << file;
        return 0;
    }
    std::cerr << "uso: ksd_sign_tool keygen <secreta> <publica> | sign <secreta> <archivo> <firma> [prehashed|legacy] [comentario]\n";
    return 2;
}
