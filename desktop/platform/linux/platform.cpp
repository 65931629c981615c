// The Linux backend: a desktop entry plus the user's mimeapps.list for the URL scheme, GIO's
// default-handler lookup for the opener, and a direct spawn (no shell) for the installer.
#include "platform/platform.h"

#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/constants.h"
#include "core/desktop_entry.h"
#include "facilities/files.h"

extern char** environ;

namespace ksd::platform {
namespace {

std::filesystem::path config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

ks::Result<void> ensure_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ks::fail("no se pudo crear la carpeta " + dir.string() + ": " + ec.message());
    return {};
}

}  // namespace

std::string_view installer_type() { return "run"; }

ks::Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ks::fail("no se encontró la ruta del programa: " + ec.message());
    return path;
}

ks::Result<void> open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "error desconocido";
        g_clear_error(&error);
        return ks::fail("no se pudo abrir " + url + ": " + message);
    }
    return {};
}

ks::Result<void> start_installer(const std::filesystem::path& path) {
    const std::string program = path.string();
    char passive[] = "--passive";
    char* argv[] = {const_cast<char*>(program.c_str()), passive, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return ks::fail("no se pudo iniciar " + program + ": " + std::strerror(rc), rc);
    return {};
}

ks::Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
    const std::string desktop_id = std::string(constants::identifier) + ".desktop";
    const auto apps = user_data_dir() / "applications";
    if (auto ok = ensure_dir(apps); !ok) return ok;
    const auto entry = desktop_entry_text(exe.string(), scheme);
    if (auto ok = write_file_atomic(apps / desktop_id, entry, 0644); !ok) return ok;

    const auto config = config_dir();
    if (auto ok = ensure_dir(config); !ok) return ok;
    const auto mimeapps = config / "mimeapps.list";
    std::string current;
    std::error_code ec;
    if (std::filesystem::exists(mimeapps, ec)) {
        // Other handlers live in this file too: never rewrite it from a partial read.
        std::ifstream in(mimeapps, std::ios::binary);
        if (!in) return ks::fail("no se pudo leer " + mimeapps.string());
        current.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto updated = set_default_handler(current, scheme, desktop_id);
    if (updated == current) return {};
    return write_file_atomic(mimeapps, updated, 0644);
}

}  // namespace ksd::platform
