// The bridge's one table of commands: every facility registers its commands here by name, the
// window's permission set is compared with it at start-up, and each page call is checked and
// routed through it. Nothing here knows which web view carries the calls.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "facilities/runtime.h"

namespace ksd {

/// What a command learns about the page that called it.
struct Caller {
    std::string window;  ///< the window's label
    std::string origin;  ///< the page's origin, e.g. "korin://localhost"
};

/// Runs one command; `reply` is called exactly once, on the user-interface thread.
using CommandHandler =
    std::function<void(const nlohmann::json& args, const Caller& caller, Reply reply)>;

/// A command that answers at once.
using SyncCommandHandler =
    std::function<ks::Result<nlohmann::json>(const nlohmann::json& args, const Caller& caller)>;

/// A page call as it arrives: the command's name and its arguments (always an object).
struct BridgeMessage {
    std::string command;
    nlohmann::json args;
};

class CommandTable {
  public:
    void add(std::string_view name, CommandHandler handler);
    void add_sync(std::string_view name, SyncCommandHandler handler);

    /// The registered names, sorted.
    std::vector<std::string> names() const;

    /// Names registered more than once (a fault the start-up check reports).
    const std::vector<std::string>& duplicates() const { return duplicates_; }

    /// Checks the call against the window's permission set, then runs its handler. A command
    /// that is not granted, or has no handler, is refused with "comando no permitido: <name>".
    void dispatch(const Caller& caller, const BridgeMessage& message, Reply reply) const;

  private:
    std::map<std::string, CommandHandler, std::less<>> handlers_;
    std::vector<std::string> duplicates_;
};

/// Reads a page call from its JSON text; "mensaje no válido" when it is not one.
ks::Result<BridgeMessage> parse_bridge_message(std::string_view text);

/// Compares the table with the granted commands: every granted command has a handler and every
/// handler is granted, each registered once. The error names every mismatch.
ks::Result<void> check_command_table(const CommandTable& table,
                                     std::span<const std::string_view> granted);

/// The text argument `key` of `args`, or "falta el argumento <key>".
ks::Result<std::string> text_arg(const nlohmann::json& args, std::string_view key);

/// The unsigned integer argument `key` of `args`, or "falta el argumento <key>".
ks::Result<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view key);

}  // namespace ksd
