/*
 * Shared request checks: a control-byte scan and the decode error's wrapping.
 */
#include "net/request_checks.h"

namespace ks::net {

bool has_control_char(std::string_view text) {
    for (char ch : text) {
        // Unsigned, so UTF-8 bytes of 0x80 and above are not flagged.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

Error decode_error(Error reader_error) {
    return std::move(reader_error).context(kDecodeText);
}

}  // namespace ks::net
