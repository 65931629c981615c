// The URL scheme's registration on Linux: a desktop entry for the program and the user's
// mimeapps.list naming it the scheme's handler.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/constants.h"
#include "core/desktop_entry.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"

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

ks::Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
    const std::string desktop_id = std::string(constants::kIdentifier) + ".desktop";
    const auto apps = user_data_dir() / "applications";
    if (auto ok = ensure_dir(apps); !ok) return ok;
    const auto entry = desktop_entry_text(exe.string(), scheme);
    if (auto ok = write_file_atomic(apps / desktop_id, entry, FileAccess::readable_by_all); !ok)
        return ok;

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
    return write_file_atomic(mimeapps, updated, FileAccess::readable_by_all);
}

}  // namespace ksd::platform
