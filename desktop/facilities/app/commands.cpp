/*
 * Registers synchronous command handlers that answer the page with fixed application facts. Other
 * handlers pass listener registration and event sending on to EventListeners registries and an
 * emitter the caller supplies. The handlers capture those registries by reference, so they must
 * outlive the command table.
 */
#include "facilities/app/commands.h"

namespace ksd {
namespace {

using nlohmann::json;

// Answers the new listener's id as a JSON number; a missing or invalid event argument is passed
// back as the error.
ks::Result<json> listen(EventListeners& registry, const json& args) {
    auto event = text_arg(args, "event");
    if (!event) return std::move(event).error();
    return json(registry.listen(event.value()));
}

ks::Result<json> unlisten(EventListeners& registry, const json& args) {
    auto event = text_arg(args, "event");
    if (!event) return std::move(event).error();
    auto id = id_arg(args, "id");
    if (!id) return std::move(id).error();
    // An unknown event or id is not an error; the page gets null back either way.
    registry.unlisten(event.value(), id.value());
    return json(nullptr);
}

}  // namespace

void register_app_commands(CommandTable& table, AppInfo info, EventListeners& app_listeners) {
    // Each value is moved into its handler at registration, so every call answers that same JSON
    // without touching info again.
    const auto constant = [&table](std::string_view name, json value) {
        table.add_sync(name, [value = std::move(value)](const json&, const Caller&) {
            return ks::Result<json>(value);
        });
    };
    constant("app.version", info.version);
    constant("app.name", info.name);
    constant("app.identifier", info.identifier);
    constant("app.installer_type", info.installer_type);
    constant("app.framework_version", info.framework_version);
    constant("app.supports_multiple_windows", false);
    // Application events (the platform's own, such as a back button) have no source on the
    // desktop; the registry still answers so that a page written for every platform works.
    table.add_sync("app.register_listener", [&app_listeners](const json& args, const Caller&) {
        return listen(app_listeners, args);
    });
    table.add_sync("app.remove_listener", [&app_listeners](const json& args, const Caller&) {
        return unlisten(app_listeners, args);
    });
}

void register_event_commands(CommandTable& table, EventListeners& listeners, std::string main_label,
                             EventEmitter emit) {
    table.add_sync("event.listen", [&listeners](const json& args, const Caller&) {
        return listen(listeners, args);
    });
    table.add_sync("event.unlisten", [&listeners](const json& args, const Caller&) {
        return unlisten(listeners, args);
    });
    // The page sends an event to every window ("event.emit") or to one by label; this
    // application has the one window `main`.
    const auto send = [emit](const json& args, bool to_main) -> ks::Result<json> {
        auto event = text_arg(args, "event");
        if (!event) return std::move(event).error();
        if (to_main)
            emit(event.value(), args.contains("payload") ? args["payload"] : json(nullptr));
        return json(nullptr);
    };
    table.add_sync("event.emit",
                   [send](const json& args, const Caller&) { return send(args, true); });
    // Only a string target equal to main_label delivers. Any other or absent target is accepted
    // but sends nothing.
    table.add_sync("event.emit_to", [send, main_label = std::move(main_label)](const json& args,
                                                                               const Caller&) {
        const auto target = args.find("target");
        return send(args, target != args.end() && target->is_string() && *target == main_label);
    });
}

}  // namespace ksd
