/*
 * Checks a release feed and installs a newer release. check runs one HTTP GET and read_release on
 * a worker, then posts the outcome to the user-interface thread, where the found release is kept
 * in found_. download_and_install takes that release and, on a worker, downloads it, verifies its
 * minisign signature and writes it to a fresh folder; it then starts the installer on the
 * user-interface thread. Every worker task is counted in working_ so the destructor can wait for
 * them, and each posted outcome tests the shared alive_ flag so none reaches a destroyed Updater.
 */
#include "facilities/updater/updater.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/constants.h"
#include "core/minisign.h"
#include "platform/files.h"

namespace ksd {
namespace {

// Passes the cancel flag through to perform_http so a shutdown ends the exchange, and turns every
// non-2xx status into an error.
ks::Result<HttpResponse> get(const std::string& url, const ClientOptions& options,
                             const std::atomic<bool>& cancelled) {
    HttpRequest request;
    request.url = url;
    // Every request names the package and its version in the user-agent.
    request.headers = {{"user-agent", std::string(constants::kPackageName) + "-updater/" +
                                          std::string(constants::kVersion)}};
    auto response = perform_http(
        std::move(request), options, [](const std::string&) { return ks::Result<void>(); }, nullptr,
        cancelled);
    if (!response) return response;
    // A 304 or a 404, for example, fails here, so callers only ever see a 2xx body.
    if (response->status < 200 || response->status > 299)
        return ks::fail("el servidor respondió con el estado " + std::to_string(response->status));
    return response;
}

// Case-insensitive suffix test: "Setup.EXE" is true, while ".exe" alone is false because the name
// must be longer than the suffix; only the name's character is lowered, so the lowercase literal
// decides.
bool ends_with_exe(const std::string& name) {
    constexpr std::string_view kExe = ".exe";
    return name.size() > kExe.size() &&
           std::equal(kExe.begin(), kExe.end(), name.end() - kExe.size(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::string installer_file_name(const std::string& url, std::string_view installer_type) {
    // find_first_of gives npos when there is no query or fragment, and std::min turns that into
    // the whole URL.
    std::string path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name.
    std::string name = path.substr(path.rfind('/') + 1);
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            safe += c;
    // The filter keeps dots, so a name such as ".." starts with a dot and falls back to the fixed
    // name, as does a name with nothing left.
    if (safe.empty() || safe.front() == '.') safe = "korin-selden-setup";
    // An NSIS installer is a Windows program, which the system starts only by that extension.
    if (installer_type == "nsis" && !ends_with_exe(safe)) safe += ".exe";
    return safe;
}

// check_options_ is declared before download_options_, so it copies `options` before
// download_options_ moves from it; swapping the declarations would leave the check with moved-from
// options.
Updater::Updater(const Configuration& config, UiDispatcher& ui, WorkerPool& workers,
                 ClientOptions options, InstallerLauncher launch,
                 std::function<void()> on_installed, UpdaterLimits limits)
    : config_(config),
      ui_(ui),
      workers_(workers),
      check_options_(options),
      download_options_(std::move(options)),
      launch_(std::move(launch)),
      on_installed_(std::move(on_installed)) {
    // The check gets a limit on the whole exchange and the download only a stall limit, so a large
    // package may take as long as it keeps moving.
    check_options_.timeout_s = limits.check_s;
    download_options_.stall_timeout_s = limits.download_stall_s;
}

Updater::~Updater() {
    shutdown();
    // Each task captures `this` and reads its members on a worker, so destruction must wait until
    // every submitted task has run or been dropped.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return working_ == 0; });
}

void Updater::shutdown() {
    *alive_ = false;
    // Each get receives this flag by reference, which lets the transfer in flight end.
    cancelled_ = true;
}

void Updater::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the pool sees the task, so the destructor cannot find zero while the task
        // is still queued.
        ++working_;
    }
    // Counts the task until it has run or the pool dropped it, whichever comes first.
    auto work = std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard lock(mutex_);
        --working_;
        idle_.notify_all();
    });
    workers_.submit([task = std::move(task), work = std::move(work)] { task(); });
}

void Updater::check(CheckDone done) {
    // The URL is copied now from the first configured endpoint; alive is a copy of the shared flag
    // so the posted outcome can test it after the Updater is gone.
    submit([this, url = config_.facilities.updater.endpoints.front(), alive = alive_,
            done = std::move(done)]() mutable {
        // Runs on the worker: a network failure gets context, otherwise the body is parsed against
        // the running version, platform key and installer type.
        auto found = [&]() -> ks::Result<std::optional<Release>> {
            auto response = get(url, check_options_, cancelled_);
            if (!response)
                return std::move(response).error().context(
                    "no se pudo consultar las actualizaciones");
            const std::string body(response->body.begin(), response->body.end());
            return read_release(body, config_.version, config_.platform_key,
                                config_.installer_type);
        }();
        // done and found_ are only touched on the user-interface thread.
        ui_.post([this, alive = std::move(alive), found = std::move(found),
                  done = std::move(done)]() mutable {
            // After shutdown the outcome is dropped and done is never called, since `this` may no
            // longer exist.
            if (!*alive) return;
            // A successful check stores its value even when it is nullopt, so a check that finds
            // nothing clears a release an earlier check found; a failed check leaves found_ as it
            // was.
            if (found) {
                std::lock_guard lock(mutex_);
                found_ = found.value();
            }
            done(std::move(found));
        });
    });
}

ks::Result<std::filesystem::path> Updater::fetch_verified(const PlatformEntry& entry,
                                                          const MinisignKey& key,
                                                          const ClientOptions& options,
                                                          const std::filesystem::path& tmp,
                                                          std::string_view installer_type,
                                                          const std::atomic<bool>& cancelled) {
    auto response = get(entry.url, options, cancelled);
    if (!response)
        return std::move(response).error().context("no se pudo descargar la actualización");
    // The signature is checked over the bytes in memory before any folder or file is made, so a
    // rejected package never reaches disk.
    if (auto ok = verify_minisign(key, entry.signature, response->body); !ok)
        return std::move(ok).error();
    // A new uniquely named folder for each download, so no file already on disk stands at the
    // installer's path.
    auto dir = platform::make_private_temp_dir(tmp, "korin-selden-update-",
                                               platform::FolderAccess::installer);
    if (!dir) return std::move(dir).error().context("carpeta temporal de la actualización");
    const auto path = dir.value() / installer_file_name(entry.url, installer_type);
    const auto& body = response->body;
    if (auto ok = write_file_atomic(path, {reinterpret_cast<const char*>(body.data()), body.size()},
                                    platform::FileAccess::installer);
        !ok)
        return std::move(ok).error();
    return path;
}

void Updater::download_and_install(InstallFailed done) {
    std::optional<PlatformEntry> entry;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, so the worker keeps using this entry even if a later check
        // replaces found_.
        if (found_) entry = found_->entry;
    }
    // With no stored release, done is called at once on the calling thread and nothing is
    // submitted.
    if (!entry) return done(ks::fail("no hay ninguna actualización pendiente: compruebe antes"));
    submit([this, entry = std::move(*entry), alive = alive_, done = std::move(done)]() mutable {
        auto path = fetch_verified(entry, config_.facilities.updater.key, download_options_,
                                   std::filesystem::temp_directory_path(), config_.installer_type,
                                   cancelled_);
        ui_.post([this, alive = std::move(alive), path = std::move(path),
                  done = std::move(done)]() mutable {
            if (!*alive) return;
            if (!path) return done(std::move(path).error());
            // On this (the user-interface) thread, which is what the Windows shell's start of
            // the installer needs.
            if (auto ok = launch_(path.value()); !ok)
                return done(std::move(ok).error().context("no se pudo iniciar el instalador"));
            // Reached only when the launcher succeeded; a launch failure reports through done
            // instead, so at most one of the two runs.
            on_installed_();
        });
    });
}

// An absent date or notes becomes JSON null.
nlohmann::json update_json(const Release& release, const std::string& current_version) {
    using nlohmann::json;
    return json{{"version", release.version},
                {"currentVersion", current_version},
                {"date", release.pub_date ? json(*release.pub_date) : json()},
                {"body", release.notes ? json(*release.notes) : json()},
                {"rawJson", release.raw}};
}

void register_updater_commands(CommandTable& table, Updater& updater) {
    using nlohmann::json;
    // Both commands capture the Updater by reference, so it must outlive the table's use of them.
    table.add("updater.check", [&updater](const json&, const Caller&, Reply reply) {
        // The running version is read when the command arrives and carried into the reply.
        updater.check([current = updater.current_version(),
                       reply = std::move(reply)](ks::Result<std::optional<Release>> found) {
            if (!found) return reply(std::move(found).error());
            // No newer release answers JSON null rather than an error.
            if (!found.value()) return reply(json(nullptr));
            reply(update_json(*found.value(), current));
        });
    });
    table.add("updater.download_and_install", [&updater](const json&, const Caller&, Reply reply) {
        // Only failures reply; once the installer starts, on_installed_ runs and this reply is
        // never called.
        updater.download_and_install(
            [reply = std::move(reply)](ks::Error error) { reply(std::move(error)); });
    });
}

}  // namespace ksd
