// The user's folders on Linux: the XDG base directories, with their usual fallbacks.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/handover.h"

namespace ksd::platform {
namespace {

std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::filesystem::path user_data_dir() {
    return xdg("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share");
}

std::filesystem::path user_cache_dir() {
    return xdg("XDG_CACHE_HOME").value_or(home_dir() / ".cache");
}

ks::Result<std::filesystem::path> user_runtime_dir() {
    if (auto dir = xdg("XDG_RUNTIME_DIR")) return *dir;
    const auto dir =
        std::filesystem::temp_directory_path() / ("korin-selden-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        return ks::fail("no se pudo crear " + dir.string() + ": " + std::strerror(code), code);
    }
    struct stat st {};
    // Someone else's folder under /tmp must not become our hand-over point.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077))
        return ks::fail("la carpeta " + dir.string() + " no es privada del usuario");
    return dir;
}

std::string current_dir_text() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    // Bytes that are not UTF-8 become U+FFFD.
    return utf16_to_utf8(utf8_to_utf16(cwd.native()));
}

}  // namespace ksd::platform
