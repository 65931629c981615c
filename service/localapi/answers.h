// The local API's JSON forms: the status record, the extension's policy, the request bodies, and
// the fixed answer bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/policy.h"
#include "shared/protection_status.h"

namespace ks::localapi {

inline constexpr std::string_view kBodyOk = R"({"ok":true})";
inline constexpr std::string_view kBodyNotFound = R"({"error":"no_encontrado"})";
inline constexpr std::string_view kBodyBadEvent = R"({"error":"datos_invalidos"})";
inline constexpr std::string_view kBodyUnreadablePairing =
    R"({"error":"cuerpo_invalido","message":"El servicio de protección no entendió los datos de vinculación."})";
inline constexpr std::string_view kBodyBadPairing =
    R"({"error":"datos_invalidos","message":"Los datos de vinculación no son válidos."})";
inline constexpr std::string_view kBodyAlreadyLinked =
    R"({"error":"ya_vinculado","message":"Este equipo ya está vinculado a una cuenta. Retíralo desde la app para volver a vincularlo."})";

/// {"error":"no_guardado","message":<text>}.
std::string not_saved_body(std::string_view message);

/// GET /status: compact, keys in the record's order.
std::string status_to_json(const ProtectionStatus& s);

/// GET /extension/policy: allowlist, blockAds, configured, level (0 sent as 1).
std::string extension_policy_to_json(const Policy& policy, const ProtectionStatus& status);

/// The pairing body.
struct ConfigureBody {
    std::string api_url;
    std::string device_token;
    std::optional<std::int64_t> device_id;
};

/// The browser extension's block report.
struct EventBody {
    std::string category;
    std::string domain;
};

/// Reads the pairing body from a whole request text (object or [apiUrl, deviceToken, deviceId?]).
/// The error's text is for logs of tests only; answers never show it.
Result<ConfigureBody> parse_configure_body(std::string_view text);

/// Reads the extension's report from a whole request text (object or [category, domain]).
Result<EventBody> parse_event_body(std::string_view text);

/// Normalizes and checks a reported domain: trimmed, trailing dots removed, lower-cased, 1-253
/// bytes with at least one dot and labels of 1-63 letters, digits or hyphens; none otherwise.
std::optional<std::string> normalize_event_domain(std::string_view domain);

}  // namespace ks::localapi
