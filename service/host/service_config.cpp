#include "host/service_config.h"

#include "host/service_host.h"

namespace ks {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so the quote still closes.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

platform::ServiceConfig protection_service_config(const std::filesystem::path& executable) {
    platform::ServiceConfig config;
    config.service_name = kServiceName;
    config.display_name = kServiceDisplayName;
    config.service_type = platform::kServiceWin32OwnProcess;
    config.start_type = platform::kServiceAutoStart;
    config.error_control = platform::kServiceErrorNormal;
    // The path as UTF-8 text: the ANSI form would fail on characters the code page lacks.
    const std::u8string path = executable.u8string();
    config.binary_path_name =
        quote_windows_argument(std::string(path.begin(), path.end())) + " service";
    return config;
}

platform::FailureActions protection_failure_actions() {
    platform::FailureActions actions;
    actions.reset_period_s = kFailureResetPeriodS;
    actions.actions = {{platform::kScActionRestart, 5000},
                       {platform::kScActionRestart, 5000},
                       {platform::kScActionRestart, 30000}};
    // A service that stops itself with an error (its agent failed, its runtime could not be
    // built) is restarted like one that crashed; an agent that ends cleanly stays stopped.
    actions.on_non_crash_failures = true;
    return actions;
}

}  // namespace ks
