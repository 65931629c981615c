#include "facilities/updater/updater.h"

#include "core/constants.h"
#include "core/minisign.h"
#include "platform/files.h"

namespace ksd {
namespace {

ks::Result<HttpResponse> get(const std::string& url, const ClientOptions& options) {
    static const std::atomic<bool> never{false};
    HttpRequest request;
    request.url = url;
    request.headers = {{"user-agent", std::string(constants::kPackageName) + "-updater/" +
                                          std::string(constants::kVersion)}};
    auto response = perform_http(
        std::move(request), options, [](const std::string&) { return ks::Result<void>(); }, nullptr,
        never);
    if (!response) return response;
    if (response->status < 200 || response->status > 299)
        return ks::fail("el servidor respondió con el estado " + std::to_string(response->status));
    return response;
}

// The installer's file name: the URL's last path segment, kept to safe characters.
std::string installer_name(const std::string& url) {
    std::string path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    std::string name = path.substr(path.rfind('/') + 1);
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            safe += c;
    if (safe.empty() || safe.front() == '.') safe = "korin-selden-setup";
    return safe;
}

}  // namespace

Updater::Updater(const Configuration& config, UiDispatcher& ui, WorkerPool& workers,
                 ClientOptions options, InstallerLauncher launch,
                 std::function<void()> on_installed)
    : config_(config),
      ui_(ui),
      workers_(workers),
      options_(std::move(options)),
      launch_(std::move(launch)),
      on_installed_(std::move(on_installed)) {}

void Updater::check(Reply reply) {
    workers_.submit([this, reply = std::move(reply)]() mutable {
        auto answer = [&]() -> ks::Result<std::optional<Release>> {
            auto response = get(config_.facilities.updater.endpoints.front(), options_);
            if (!response)
                return std::move(response).error().context(
                    "no se pudo consultar las actualizaciones");
            const std::string body(response->body.begin(), response->body.end());
            return read_release(body, config_.version, config_.platform_key,
                                config_.installer_type);
        }();
        ui_.post([this, reply = std::move(reply), answer = std::move(answer)]() mutable {
            if (!answer) return reply(std::move(answer).error());
            std::lock_guard lock(mutex_);
            found_ = answer.value();
            if (!found_) return reply(nlohmann::json(nullptr));
            reply(nlohmann::json{
                {"version", found_->version},
                {"currentVersion", config_.version},
                {"date", found_->pub_date ? nlohmann::json(*found_->pub_date) : nlohmann::json()},
                {"body", found_->notes ? nlohmann::json(*found_->notes) : nlohmann::json()},
                {"rawJson", found_->raw}});
        });
    });
}

ks::Result<std::filesystem::path> Updater::fetch_verified(const PlatformEntry& entry,
                                                          const MinisignKey& key,
                                                          const ClientOptions& options,
                                                          const std::filesystem::path& tmp) {
    auto response = get(entry.url, options);
    if (!response)
        return std::move(response).error().context("no se pudo descargar la actualización");
    if (auto ok = verify_minisign(key, entry.signature, response->body); !ok)
        return std::move(ok).error();
    auto dir = platform::make_private_temp_dir(tmp, "korin-selden-update-");
    if (!dir) return std::move(dir).error().context("carpeta temporal de la actualización");
    const auto path = dir.value() / installer_name(entry.url);
    const auto& body = response->body;
    if (auto ok = write_file_atomic(path, {reinterpret_cast<const char*>(body.data()), body.size()},
                                    platform::FileAccess::owner_executable);
        !ok)
        return std::move(ok).error();
    return path;
}

void Updater::download_and_install(Reply reply) {
    std::optional<PlatformEntry> entry;
    {
        std::lock_guard lock(mutex_);
        if (found_) entry = found_->entry;
    }
    if (!entry) return reply(ks::fail("no hay ninguna actualización pendiente: compruebe antes"));
    workers_.submit([this, entry = *entry, reply = std::move(reply)]() mutable {
        auto path = fetch_verified(entry, config_.facilities.updater.key, options_,
                                   std::filesystem::temp_directory_path());
        ui_.post([this, reply = std::move(reply), path = std::move(path)]() mutable {
            if (!path) return reply(std::move(path).error());
            if (auto ok = launch_(path.value()); !ok)
                return reply(std::move(ok).error().context("no se pudo iniciar el instalador"));
            on_installed_();
        });
    });
}

void register_updater_commands(CommandTable& table, Updater& updater) {
    table.add("updater.check", [&updater](const nlohmann::json&, const Caller&, Reply reply) {
        updater.check(std::move(reply));
    });
    table.add("updater.download_and_install",
              [&updater](const nlohmann::json&, const Caller&, Reply reply) {
                  updater.download_and_install(std::move(reply));
              });
}

}  // namespace ksd
