// The opener on Linux: GIO's default-handler lookup for URLs and folders, and the file
// managers' common D-Bus interface to show a file selected in its folder; never a shell.
#include <gio/gio.h>

#include <cstdlib>

#include "platform/platform.h"

namespace ksd::platform {
namespace {

// Only a bus that already exists is used: with no address GIO would start one of its own.
bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime == '/' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::string file_uri(const std::filesystem::path& path) {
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
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!answer) return false;
    g_variant_unref(answer);
    return true;
}

}  // namespace

ks::Result<void> open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "error desconocido";
        g_clear_error(&error);
        return ks::fail("no se pudo abrir " + url + ": " + message);
    }
    return {};
}

ks::Result<void> reveal_in_folder(const std::filesystem::path& item,
                                  const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec)))
        return ks::fail("no existe el archivo: " + item.string());
    const std::string item_uri = file_uri(item);
    const std::string folder_uri = file_uri(folder);
    if (item_uri.empty() || folder_uri.empty())
        return ks::fail("la ruta del archivo no es válida: " + item.string());
    if (show_with_file_manager(item_uri)) return {};
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "error desconocido";
        g_clear_error(&error);
        return ks::fail("no se pudo mostrar " + item.string() + " en su carpeta: " + message);
    }
    return {};
}

}  // namespace ksd::platform
