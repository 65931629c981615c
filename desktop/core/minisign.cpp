/*
 * Verifies minisign signatures with libsodium's Ed25519. Key text and signature text both arrive
 * as base64 of the file contents; they are decoded, split into lines, and their payload lines
 * decoded again into fixed byte layouts. verify_minisign checks the key id, then the signature
 * over the data (hashed first for the prehashed algorithm), then the global signature over the
 * trusted comment, and reports the first check that fails.
 */
#include "core/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base64.h"

namespace ksd {
namespace {

// Accepts LF or CRLF endings; a trailing newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

ks::Result<MinisignKey> parse_minisign_key_file(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || lines[0].substr(0, 19) != "untrusted comment: ")
        return ks::fail("clave pública no válida: formato desconocido");
    const auto raw = base64_decode(lines[1]);
    // 42 bytes: the two algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return ks::fail("clave pública no válida: no es una clave Ed25519 de minisign");
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
    return key;
}

ks::Result<MinisignKey> parse_minisign_key(std::string_view base64_text) {
    const auto text = base64_decode(base64_text);
    if (!text) return ks::fail("clave pública no válida: base64 incorrecto");
    return parse_minisign_key_file(as_text(*text));
}

ks::Result<void> verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                                 std::span<const std::uint8_t> data) {
    // libsodium must be initialised before its functions are used; calling this again after
    // success is allowed.
    if (sodium_init() < 0) return ks::fail("no se pudo iniciar la verificación de firmas");
    const auto file = base64_decode(signature_base64);
    if (!file) return ks::fail("firma no válida: base64 incorrecto");
    const std::string text = as_text(*file);
    const auto lines = lines_of(text);
    if (lines.size() < 4 || lines[0].substr(0, 19) != "untrusted comment: " ||
        lines[2].substr(0, 17) != "trusted comment: ")
        return ks::fail("firma no válida: formato desconocido");
    const auto sig = base64_decode(lines[1]);
    // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature at offset 10.
    if (!sig || sig->size() != 74) return ks::fail("firma no válida: longitud incorrecta");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return ks::fail("firma no válida: algoritmo desconocido");
    // A signature made with another key is rejected by its id before any cryptographic check runs.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return ks::fail("la firma se hizo con otra clave (identificador distinto)");
    const std::uint8_t* signature = sig->data() + 10;

    std::vector<std::uint8_t> message;
    if (prehashed) {
        // The prehashed form signs the 64-byte unkeyed BLAKE2b digest of the data rather than the
        // data itself.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
    } else {
        message.assign(data.begin(), data.end());
    }
    if (crypto_sign_verify_detached(signature, message.data(), message.size(), key.public_key.data()) != 0)
        return ks::fail("la firma del paquete no es válida");

    // The global signature binds the trusted comment to this signature, so the comment cannot be
    // swapped even after the data signature has passed.
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return ks::fail("firma no válida: firma global incorrecta");
    std::vector<std::uint8_t> signed_comment(signature, signature + 64);
    const auto comment = lines[2].substr(17);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0)
        return ks::fail("la firma del comentario de confianza no es válida");
    return {};
}

}  // namespace ksd
