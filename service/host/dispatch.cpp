#include "host/dispatch.h"

#include <array>
#include <ostream>
#include <string_view>

#include "agent/run_agent.h"
#include "agent/runtime.h"
#include "host/host_wiring.h"
#include "localapi/status_client.h"
#include "store/data_dir.h"

namespace ks {

namespace {

// `run`: the filter, the local API and the worker in the console until Ctrl-C.
Result<void> command_run(std::ostream&) {
    KS_TRY_ASSIGN(auto runtime, Runtime::start());
    return run_agent_console(runtime->io(), data_dir());
}

// `status`: the local API's status answer, or {"running":false}; always succeeds.
Result<void> command_status(std::ostream& out) {
    out << localapi::fetch_local_status() << '\n';
    out.flush();
    return {};
}

struct Command {
    std::string_view word;
    Result<void> (*run)(std::ostream&);
};

constexpr std::array<Command, 6> kCommands{{
    {"run", command_run},
    {"stop", command_stop},
    {"status", command_status},
    {"service", command_service},
    {"install", command_install},
    {"uninstall", command_uninstall},
}};

}  // namespace

Result<void> dispatch_command(std::span<const std::string> args, std::ostream& out) {
    const std::string word = args.empty() ? std::string("status") : args.front();
    for (const auto& command : kCommands)
        if (word == command.word) return command.run(out);
    return fail("comando desconocido: " + word);
}

}  // namespace ks
