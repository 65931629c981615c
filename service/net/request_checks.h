// Checks and texts the service's jobs share when they build requests for the shared HTTPS
// client and read its answers.
#pragma once

#include <string_view>

#include "common/result.h"

namespace ks::net {

/// Outermost text of a request refused before it was built.
inline constexpr const char* kBadRequestText = "solicitud no válida";
/// Outermost text of an answer whose body does not read as the expected record.
inline constexpr const char* kDecodeText = "no se pudo decodificar el cuerpo de la respuesta";

/// True when the text holds a byte below 0x20 or 0x7f (tab, CR and LF included). Such a byte in
/// a URL or header value could end the line early and smuggle in headers of its own.
bool has_control_char(std::string_view text);

/// The decode error: `kDecodeText` with the reader's own message kept below it in the chain.
Error decode_error(Error reader_error);

}  // namespace ks::net
