// The updater: reads the release document on request, and on request downloads the chosen
// package, verifies its minisign signature and starts the installer from a private folder.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "bridge/command_table.h"
#include "core/config.h"
#include "core/release.h"
#include "facilities/http/client.h"
#include "facilities/runtime.h"

namespace ksd {

/// Starts the verified installer at `path` in passive mode; the platform layer implements it.
using InstallerLauncher = std::function<ks::Result<void>(const std::filesystem::path& path)>;

class Updater {
  public:
    /// `on_installed` runs on the user-interface thread once the installer has started (the
    /// application then ends with exit code 0).
    Updater(const Configuration& config, UiDispatcher& ui, WorkerPool& workers,
            ClientOptions options, InstallerLauncher launch, std::function<void()> on_installed);

    /// Answers null or {version, currentVersion, date, body, rawJson}.
    void check(Reply reply);

    /// Downloads, verifies and starts the release found by the last check.
    void download_and_install(Reply reply);

    /// Downloads and verifies `entry`, then writes it to a new owner-only folder under `tmp`;
    /// answers the written file's path. Nothing is written when the signature fails.
    static ks::Result<std::filesystem::path> fetch_verified(const PlatformEntry& entry,
                                                            const MinisignKey& key,
                                                            const ClientOptions& options,
                                                            const std::filesystem::path& tmp);

  private:
    const Configuration& config_;
    UiDispatcher& ui_;
    WorkerPool& workers_;
    ClientOptions options_;
    InstallerLauncher launch_;
    std::function<void()> on_installed_;
    std::mutex mutex_;
    std::optional<Release> found_;
};

void register_updater_commands(CommandTable& table, Updater& updater);

}  // namespace ksd
