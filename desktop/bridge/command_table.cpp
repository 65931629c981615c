/*
 * Registers command handlers by name in a sorted map and routes page calls through it.
 * parse_bridge_message turns JSON text into a command name and an argument object. dispatch checks
 * the caller's window and origin with check_command before it looks up the handler.
 * check_command_table compares the table with a list of granted names at start-up. text_arg and
 * id_arg give handlers typed arguments, or an error that names the missing key.
 */
#include "bridge/command_table.h"

#include <algorithm>

#include "core/permissions.h"

namespace ksd {

// emplace never replaces an entry, so the first handler registered under a name is kept; each
// later one is dropped and the name is recorded in duplicates_ for check_command_table to report.
void CommandTable::add(std::string_view name, CommandHandler handler) {
    if (!handlers_.emplace(std::string(name), std::move(handler)).second)
        duplicates_.emplace_back(name);
}

void CommandTable::add_sync(std::string_view name, SyncCommandHandler handler) {
    // The wrapper calls reply once, synchronously inside dispatch, with whatever Result the
    // handler returns, error included.
    add(name, [handler = std::move(handler)](const nlohmann::json& args, const Caller& caller,
                                             Reply reply) { reply(handler(args, caller)); });
}

// std::map iterates in key order, so the list comes out sorted; check_command_table's
// binary_search depends on that.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_)
        out.push_back(name);
    return out;
}

void CommandTable::dispatch(const Caller& caller, const BridgeMessage& message, Reply reply) const {
    // Checked here, not only in the injected script: a page of another origin gets nothing.
    if (auto ok = check_command(caller.window, caller.origin, message.command); !ok)
        return reply(std::move(ok).error());
    const auto it = handlers_.find(message.command);
    if (it == handlers_.end()) return reply(ks::fail("comando no permitido: " + message.command));
    it->second(message.args, caller, std::move(reply));
}

ks::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    // allow_exceptions is false, so malformed text yields a discarded value instead of throwing.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("command") ||
        !message["command"].is_string())
        return ks::fail("mensaje no válido");
    BridgeMessage out{message["command"].get<std::string>(), nlohmann::json::object()};
    // A missing or non-object "args" leaves the empty object in place, so handlers always receive
    // an object.
    if (const auto args = message.find("args"); args != message.end() && args->is_object())
        out.args = *args;
    return out;
}

ks::Result<void> check_command_table(const CommandTable& table,
                                     std::span<const std::string_view> granted) {
    const auto names = table.names();
    std::string problems;
    const auto note = [&](const std::string& what) {
        problems += problems.empty() ? what : "; " + what;
    };
    // Granted names are found by binary search in the sorted names; the reverse check is a linear
    // find over granted; each mismatch is joined with "; ".
    for (const auto command : granted)
        if (!std::binary_search(names.begin(), names.end(), command, std::less<>()))
            note("permitido sin función: " + std::string(command));
    for (const auto& name : names)
        if (std::find(granted.begin(), granted.end(), name) == granted.end())
            note("función sin permiso: " + name);
    for (const auto& name : table.duplicates())
        note("registrado dos veces: " + name);
    if (!problems.empty()) return ks::fail("tabla de comandos incoherente: " + problems);
    return {};
}

ks::Result<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return ks::fail("falta el argumento " + std::string(key));
    return it->get<std::string>();
}

ks::Result<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    // nlohmann stores non-negative integer literals as unsigned, so 42 passes while -1, 4.0 and
    // "42" are refused.
    if (it == args.end() || !it->is_number_unsigned())
        return ks::fail("falta el argumento " + std::string(key));
    return it->get<std::uint64_t>();
}

}  // namespace ksd
