// Who may call the local API: the desktop application's web-view origins (compared byte for byte)
// and browser-extension origins (by prefix), and the prefix of the device tokens the remote API
// server issues. Written once here; the desktop side checks the same literal values.
#pragma once

#include <array>
#include <string_view>

namespace ks::localapi {

/// The web-view shell's custom host in its "http://" and "https://" forms, and the shell's
/// custom-protocol origin.
inline constexpr std::string_view kAppOriginHttp = "http://korin.localhost";
inline constexpr std::string_view kAppOriginHttps = "https://korin.localhost";
inline constexpr std::string_view kAppOriginScheme = "korin://localhost";
/// The web interface's development server.
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:5173";

/// The four application origins, the development origin included.
inline constexpr std::array<std::string_view, 4> kApplicationOrigins = {
    kAppOriginHttp, kAppOriginHttps, kAppOriginScheme, kDevOrigin};

/// Browser-extension origin prefixes, tested in this order.
inline constexpr std::array<std::string_view, 3> kExtensionOriginPrefixes = {
    "chrome-extension://", "moz-extension://", "extension://"};

/// The four characters every device token begins with.
inline constexpr std::string_view kDeviceTokenPrefix = "ksd_";

/// True when `origin` is exactly one of the application origins.
constexpr bool is_application_origin(std::string_view origin) {
    for (auto o : kApplicationOrigins)
        if (origin == o) return true;
    return false;
}

/// True when `origin` begins with an extension prefix (case-sensitive).
constexpr bool is_extension_origin(std::string_view origin) {
    for (auto p : kExtensionOriginPrefixes)
        if (origin.starts_with(p)) return true;
    return false;
}

/// Origins that get the CORS headers.
constexpr bool is_cors_allowed(std::string_view origin) {
    return is_application_origin(origin) || is_extension_origin(origin);
}

}  // namespace ks::localapi
