// The desktop application's fixed identity and the hosts it talks to, written once.
//
// The scheme and origin must match what the protection service's local API admits; the
// account server is the only host the HTTP facility may reach.
#pragma once

#include <string_view>

namespace ksd::constants {

inline constexpr std::string_view product_name = "Korin Selden";
inline constexpr std::string_view version = "0.7.0";
inline constexpr std::string_view identifier = "com.korinsw.selden";
inline constexpr std::string_view package_name = "korin-selden";
inline constexpr std::string_view description = "Korin Selden para Windows";
inline constexpr std::string_view dev_url = "http://127.0.0.1:5173/";
inline constexpr std::string_view dev_origin = "http://127.0.0.1:5173";

/// The shell's own scheme and the origin of the pages it serves on it.
inline constexpr std::string_view scheme = "korin";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view origin = "korin://localhost";

/// The URL scheme that the account server and links use to reach the application.
inline constexpr std::string_view url_scheme = "com.korinsw.selden";

inline constexpr std::string_view account_server = "https://id.korinselden.app";
inline constexpr std::string_view update_feed =
    "https://updates.korinselden.app/windows/latest.json";

inline constexpr std::string_view main_window = "main";
inline constexpr int window_width = 440;
inline constexpr int window_height = 860;
inline constexpr int window_min_width = 360;
inline constexpr int window_min_height = 600;

/// Exit code of a fatal start-up error.
inline constexpr int exit_fatal = 101;

}  // namespace ksd::constants
