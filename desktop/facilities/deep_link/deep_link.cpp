/*
 * Keeps the latest deep-link URL found in command-line arguments. A mutex guards it, so writes
 * from apply_args and reads by the command handler do not race.
 */
#include "facilities/deep_link/deep_link.h"

#include "core/command_line.h"

namespace ksd {

DeepLink::DeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::optional<std::vector<std::string>> DeepLink::apply_args(const std::vector<std::string>& args) {
    // Schemes are tried in order and the first match wins; only a match replaces the stored list.
    for (const auto& scheme : schemes_) {
        if (auto url = deep_link_from_args(args, scheme)) {
            std::vector<std::string> urls{*url};
            std::lock_guard lock(mutex_);
            current_ = urls;
            return urls;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> DeepLink::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void register_deep_link_commands(CommandTable& table, const DeepLink& deep_link) {
    table.add_sync("deep_link.get_current", [&deep_link](const nlohmann::json&, const Caller&) {
        const auto urls = deep_link.current();
        return ks::Result<nlohmann::json>(urls ? nlohmann::json(*urls) : nlohmann::json(nullptr));
    });
}

}  // namespace ksd
