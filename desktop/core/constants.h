// The desktop application's fixed identity and the hosts it talks to, written once.
//
// The scheme and origin must match what the protection service's local API admits; the
// account server is the only host the HTTP facility may reach.
#pragma once

#include <string_view>

#include "build_settings.h"

namespace ksd::constants {

inline constexpr std::string_view kProductName = "Korin Selden";
inline constexpr std::string_view kVersion = "0.7.0";
inline constexpr std::string_view kIdentifier = "com.korinsw.selden";
inline constexpr std::string_view kPackageName = "korin-selden";
inline constexpr std::string_view kDescription = "Korin Selden para Windows";
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:5173/";
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:5173";

/// The shell's own scheme on WebKitGTK and the origin of the pages it serves on it.
inline constexpr std::string_view kScheme = "korin";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kLinuxOrigin = "korin://localhost";
/// WebView2 serves the pages under a ".localhost" host of plain http, answered by the shell's
/// resource filter (nothing listens there).
inline constexpr std::string_view kWindowsOrigin = "http://korin.localhost";
/// The origin of this build's pages: the application's own.
inline constexpr std::string_view kOrigin = build::kWindowsPages ? kWindowsOrigin : kLinuxOrigin;

/// The URL scheme that the account server and links use to reach the application.
inline constexpr std::string_view kUrlScheme = "com.korinsw.selden";

inline constexpr std::string_view kAccountServer = "https://id.korinselden.app";
inline constexpr std::string_view kUpdateFeed =
    "https://updates.korinselden.app/windows/latest.json";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr int kWindowWidth = 440;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 360;
inline constexpr int kWindowMinHeight = 600;

/// Exit code of a fatal start-up error.
inline constexpr int kExitFatal = 101;

}  // namespace ksd::constants
