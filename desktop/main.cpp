// korin-selden: the desktop application. Builds the configuration on its own large-stack
// thread, then hands over to the shell, which runs until the window closes.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "build_settings.h"
#include "core/config.h"
#include "core/constants.h"
#include "platform/platform.h"
#include "shell/embedded_assets.h"
#include "shell/shell.h"
#include "shell/update_key.h"

namespace {

// Building the configuration is one large routine; it gets a thread with an 8 MiB stack.
constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<ks::Result<ksd::Configuration>> result;
};

void* build_config(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    job->result.emplace(ksd::build_configuration(ksd::embedded_assets(), ksd::update_pubkey(),
                                                 ksd::build::platform_key, ksd::platform::installer_type()));
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_stack_bytes);
    pthread_t thread;
    if (const int rc = pthread_create(&thread, &attr, build_config, &job); rc != 0) {
        std::fprintf(stderr, "no se pudo crear el hilo de configuración: %s\n", std::strerror(rc));
        return ksd::constants::exit_fatal;
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "ksd-config");
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        std::fprintf(stderr, "no se pudo construir la configuración de la aplicación: %s\n",
                     job.result ? job.result->error().full().c_str() : "sin resultado");
        return ksd::constants::exit_fatal;
    }
    const ksd::Configuration config = std::move(*job.result).value();
    ksd::Shell shell(config, std::move(args));
    return shell.run();
}
