// The application facility's commands (who the application is, and the page's application
// listeners) and the event facility's (listeners of shell events, and events the page sends).
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "facilities/app/events.h"

namespace ksd {

struct AppInfo {
    std::string version, name, identifier, installer_type;
    std::string framework_version;  ///< the web view's name and version, e.g. "webkitgtk-2.44.0"
};

/// Delivers an event to the listening page of the window `main`.
using EventEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

void register_app_commands(CommandTable& table, AppInfo info, EventListeners& app_listeners);

/// `main_label` is the only window an event may be sent to.
void register_event_commands(CommandTable& table, EventListeners& listeners, std::string main_label,
                             EventEmitter emit);

}  // namespace ksd
