// The deep-link facility's record of the current URLs of the application's scheme.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"

namespace ksd {

class DeepLink {
  public:
    explicit DeepLink(std::vector<std::string> schemes);

    /// Applies the command-line rule; on a match the current URLs are replaced (before the
    /// caller sends the new-URL event) and the new one-element list is answered.
    std::optional<std::vector<std::string>> apply_args(const std::vector<std::string>& args);

    /// The current URLs, or nullopt when none has arrived; reading never clears them.
    std::optional<std::vector<std::string>> current() const;

  private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

/// The start-URL query: null, or the current URLs.
void register_deep_link_commands(CommandTable& table, const DeepLink& deep_link);

}  // namespace ksd
