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

// The process environment, handed on unchanged to the spawned installer.
extern char** environ;

namespace ksd::platform {
namespace {

std::filesystem::path config_dir() {
    // XDG_CONFIG_HOME counts only when absolute; otherwise ~/.config is used, with "/" standing in
    // for an unset or empty HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

ks::Result<void> ensure_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // Unlike ensure_private_dir, this leaves the folder's mode as created or found.
    std::filesystem::create_directories(dir, ec);
    if (ec) return ks::fail("no se pudo crear la carpeta " + dir.string() + ": " + ec.message());
    return {};
}

// Only a bus that already exists is used: with no address GIO would start one of its own.
bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // Otherwise the bus counts as present only when its socket exists in an absolute
    // XDG_RUNTIME_DIR.
    return runtime && *runtime == '/' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::string file_uri(const std::filesystem::path& path) {
    // An empty string marks a path GLib could not turn into a URI; reveal_in_folder checks for it.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// The file managers' common D-Bus interface selects the item in a window of its folder.
bool show_with_file_manager(const std::string& item_uri) {
    if (!session_bus_present()) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", item_uri.c_str());
    // The call blocks for at most 5000 ms; any failure, including no file manager answering,
    // returns false and the caller opens the folder instead.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The connection reference is dropped before the answer is checked, so both outcomes release
    // it.
    g_object_unref(bus);
    if (!answer) return false;
    g_variant_unref(answer);
    return true;
}

}  // namespace

std::string_view installer_type() {
    // The installer type this build expects in the feed; installer_file_name changes the name only
    // for "nsis".
    return "run";
}

ks::Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    // /proc/self/exe links to the running program's file, whatever path or link it was started
    // through.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ks::fail("no se encontró la ruta del programa: " + ec.message());
    return path;
}

ks::Result<void> open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // A failure without a GError still gets a message.
        std::string message = error ? error->message : "error desconocido";
        g_clear_error(&error);
        return ks::fail("no se pudo abrir " + url + ": " + message);
    }
    return {};
}

ks::Result<void> reveal_in_folder(const std::filesystem::path& item,
                                  const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status is used, so a link whose target is gone still counts as existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec)))
        return ks::fail("no existe el archivo: " + item.string());
    const std::string item_uri = file_uri(item);
    const std::string folder_uri = file_uri(folder);
    if (item_uri.empty() || folder_uri.empty())
        return ks::fail("la ruta del archivo no es válida: " + item.string());
    // The file manager is asked first so the item is selected; only if that fails is the folder
    // opened, with nothing selected.
    if (show_with_file_manager(item_uri)) return {};
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "error desconocido";
        g_clear_error(&error);
        return ks::fail("no se pudo mostrar " + item.string() + " en su carpeta: " + message);
    }
    return {};
}

ks::Result<void> start_installer(const std::filesystem::path& path) {
    const std::string program = path.string();
    char passive[] = "--passive";
    // argv[0] is the program path and --passive its only argument; the entries are non-const
    // because posix_spawn's signature takes char*.
    char* argv[] = {const_cast<char*>(program.c_str()), passive, nullptr};
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `path` is used as given; it returns its error code
    // instead of setting errno, which is why rc goes into the message. The child is not waited
    // for.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return ks::fail("no se pudo iniciar " + program + ": " + std::strerror(rc), rc);
    return {};
}

ks::Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
    // The desktop entry is written first, since mimeapps.list names it by this id.
    const std::string desktop_id = std::string(constants::identifier) + ".desktop";
    const auto apps = user_data_dir() / "applications";
    if (auto ok = ensure_dir(apps); !ok) return ok;
    const auto entry = desktop_entry_text(exe.string(), scheme);
    // Mode 0644, so the desktop can read the entry.
    if (auto ok = write_file_atomic(apps / desktop_id, entry, 0644); !ok) return ok;

    const auto config = config_dir();
    if (auto ok = ensure_dir(config); !ok) return ok;
    const auto mimeapps = config / "mimeapps.list";
    std::string current;
    std::error_code ec;
    // A missing mimeapps.list starts from empty text.
    if (std::filesystem::exists(mimeapps, ec)) {
        // Other handlers live in this file too: never rewrite it from a partial read.
        std::ifstream in(mimeapps, std::ios::binary);
        if (!in) return ks::fail("no se pudo leer " + mimeapps.string());
        current.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto updated = set_default_handler(current, scheme, desktop_id);
    // When the scheme already points at this entry, the file is left untouched.
    if (updated == current) return {};
    return write_file_atomic(mimeapps, updated, 0644);
}

}  // namespace ksd::platform
