// The program file and the updater's installer on Linux: /proc for the running program's path,
// a direct spawn (no shell) for the installer.
#include <spawn.h>

#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace ksd::platform {

std::string_view installer_type() {
    return "run";
}

ks::Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ks::fail("no se encontró la ruta del programa: " + ec.message());
    return path;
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

}  // namespace ksd::platform
