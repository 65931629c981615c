// The updater: reads the release document on request, and on request downloads the chosen
// package, verifies its minisign signature and starts the installer from a folder of its own.
// Both run on the shell's workers with a limit each (the whole check; a download that stops
// moving) and end at once when the facility shuts down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "core/config.h"
#include "core/release.h"
#include "facilities/http/client.h"
#include "facilities/runtime.h"

namespace ksd {

/// Starts the verified installer at `path` in passive mode; the platform layer implements it.
using InstallerLauncher = std::function<ks::Result<void>(const std::filesystem::path& path)>;

/// The outcome of a check: the newer release the feed names, or nullopt when it names none.
/// Called once, on the user-interface thread.
using CheckDone = std::function<void(ks::Result<std::optional<Release>>)>;

/// Why a download and install failed. Called at most once, on the user-interface thread; once
/// the installer has started it is not called (the application ends instead).
using InstallFailed = std::function<void(ks::Error)>;

/// How long the updater's exchanges may take before they fail as network errors.
struct UpdaterLimits {
    long check_s = 30;           ///< the whole check of the feed, connection included
    long download_stall_s = 30;  ///< a download that moved no byte for this long
};

class Updater {
  public:
    /// `on_installed` runs on the user-interface thread once the installer has started (the
    /// application then ends with exit code 0).
    Updater(const Configuration& config, UiDispatcher& ui, WorkerPool& workers,
            ClientOptions options, InstallerLauncher launch, std::function<void()> on_installed,
            UpdaterLimits limits = {});
    /// Shuts down (see shutdown) and waits until no worker uses this facility any more. On the
    /// user-interface thread.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    /// Reads the feed and answers whether it names a newer release for this platform; an
    /// unreachable or silent feed, a bad document or no entry for this platform is an error.
    void check(CheckDone done);

    /// Downloads, verifies and starts the release found by the last check.
    void download_and_install(InstallFailed done);

    /// Cancels the check and the download in flight, without waiting: each ends at its next
    /// transfer callback, and every outcome from now on is dropped. For the shell's shutdown,
    /// before it stops the workers; on the user-interface thread.
    void shutdown();

    /// The running version, which the feed's version is compared with.
    const std::string& current_version() const { return config_.version; }

    /// Downloads and verifies `entry`, then writes it to a new folder under `tmp` that only the
    /// user and the system's administrators may enter, named by `installer_file_name`; answers
    /// the written file's path. Nothing is written when the signature fails.
    static ks::Result<std::filesystem::path> fetch_verified(const PlatformEntry& entry,
                                                            const MinisignKey& key,
                                                            const ClientOptions& options,
                                                            const std::filesystem::path& tmp,
                                                            std::string_view installer_type,
                                                            const std::atomic<bool>& cancelled);

  private:
    /// Runs `task` on a worker, counted until it has run or the pool dropped it.
    void submit(std::function<void()> task);

    const Configuration& config_;
    UiDispatcher& ui_;
    WorkerPool& workers_;
    ClientOptions check_options_;
    ClientOptions download_options_;
    InstallerLauncher launch_;
    std::function<void()> on_installed_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t working_ = 0;       ///< worker tasks not yet run or dropped, under `mutex_`
    std::optional<Release> found_;  ///< the last check's release, under `mutex_`
    /// False once the facility has shut down: an outcome posted later finds nobody to answer.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

/// The downloaded installer's file name: the last path segment of its URL, kept to safe
/// characters ("korin-selden-setup" when nothing is left), ending in ".exe" for an NSIS
/// installer, since Windows starts a program through its shell by that extension alone.
std::string installer_file_name(const std::string& url, std::string_view installer_type);

/// The answer of "updater.check" for a newer release: {version, currentVersion, date, body,
/// rawJson}.
nlohmann::json update_json(const Release& release, const std::string& current_version);

/// The facility's commands in the bridge's table: "updater.check" (null or the update_json
/// record) and "updater.download_and_install".
void register_updater_commands(CommandTable& table, Updater& updater);

}  // namespace ksd
