#include "shell/startup.h"

#include <cstdio>
#include <optional>

#include "build_settings.h"
#include "core/constants.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "shell/embedded_assets.h"
#include "shell/update_key.h"

namespace ksd {

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack, and nothing else runs
// meanwhile. Our own build of it is small and would fit any stack; the thread stays because
// the start-up is the same on every system: on Windows the main thread has only 1 MiB, and a
// failure to create the thread is a start-up error of its own (exit code 101).
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

}  // namespace

int start_application(std::vector<std::string> args) {
    std::optional<ks::Result<Configuration>> built;
    auto ran = platform::run_on_own_stack("ksd-config", kConfigStackBytes, [&built] {
        built.emplace(build_configuration(embedded_assets(), update_pubkey(), build::kPlatformKey,
                                          platform::installer_type()));
    });
    if (!ran) {
        std::fprintf(stderr, "no se pudo iniciar Korin Selden: %s\n", ran.error().full().c_str());
        return constants::kExitFatal;
    }
    if (!built || !built->ok()) {
        std::fprintf(stderr, "no se pudo construir la configuración de la aplicación: %s\n",
                     built ? built->error().full().c_str() : "sin resultado");
        return constants::kExitFatal;
    }
    const Configuration config = std::move(*built).value();
    return run_shell(config, std::move(args));
}

}  // namespace ksd
