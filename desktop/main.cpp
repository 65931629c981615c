// korin-selden: the desktop application. Builds the configuration on its own large-stack
// thread, then hands over to the shell, which runs until the window closes.
#include <cstdio>
#include <optional>

#include "build_settings.h"
#include "core/config.h"
#include "core/constants.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "shell/embedded_assets.h"
#include "shell/shell.h"
#include "shell/update_key.h"

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack, and nothing else runs
// meanwhile. Our own build of it is small and would fit any stack; the thread stays because
// the start-up is the same on every system: on Windows the main thread has only 1 MiB, and a
// failure to create the thread is a start-up error of its own (exit code 101).
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::optional<ks::Result<ksd::Configuration>> built;
    auto ran = ksd::platform::run_on_own_stack("ksd-config", kConfigStackBytes, [&built] {
        built.emplace(ksd::build_configuration(ksd::embedded_assets(), ksd::update_pubkey(),
                                               ksd::build::kPlatformKey,
                                               ksd::platform::installer_type()));
    });
    if (!ran) {
        std::fprintf(stderr, "no se pudo iniciar Korin Selden: %s\n", ran.error().full().c_str());
        return ksd::constants::kExitFatal;
    }
    if (!built || !built->ok()) {
        std::fprintf(stderr, "no se pudo construir la configuración de la aplicación: %s\n",
                     built ? built->error().full().c_str() : "sin resultado");
        return ksd::constants::kExitFatal;
    }
    const ksd::Configuration config = std::move(*built).value();
    ksd::Shell shell(config, std::move(args));
    return shell.run();
}
