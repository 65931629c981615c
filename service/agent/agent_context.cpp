#include "agent/agent_context.h"

#include <system_error>

namespace ks {

void forget_device(AgentContext& ctx) {
    std::error_code ignored;  // a missing file is already what we want
    std::filesystem::remove(ctx.data_dir / "config.json", ignored);
    ctx.config->set(std::nullopt);
    ctx.status->update([](ProtectionStatus& s) {
        s.configured = false;
        s.device_id.reset();
    });
}

}  // namespace ks
