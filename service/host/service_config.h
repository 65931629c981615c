// The registration of the protection service: its fixed configuration on the service manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/service_manager.h"

namespace ks {

inline constexpr const char* kServiceDisplayName = "Korin Selden — Protección";
inline constexpr const char* kServiceDescription =
    "Filtro DNS local de Korin Selden. Si se detiene, tu aliado recibe un aviso.";
/// How long the manager waits before it counts failures from zero again (one day).
inline constexpr std::uint32_t kFailureResetPeriodS = 86400;

/// Quotes one argument by the Windows command-line rules, only when it needs quoting (empty,
/// or holding a blank or a quote); backslashes are doubled only where they precede a quote.
std::string quote_windows_argument(std::string_view arg);

/// The configuration `install` registers: own process, automatic start, normal error control,
/// command line `"<exe>" service`, the display name.
platform::ServiceConfig protection_service_config(const std::filesystem::path& executable);

/// Restart after 5 s, 5 s and 30 s; count reset after one day.
platform::FailureActions protection_failure_actions();

}  // namespace ks
