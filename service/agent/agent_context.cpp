#include "agent/agent_context.h"

#include "store/records_files.h"

namespace ks {

bool forget_device(AgentContext& ctx, const Config& from) {
    // The link's lock, and inside it the status mutex, as a pairing takes them: a pairing can
    // land before or after, never between the file, the holder and the status.
    return ctx.config->with_lock([&](std::optional<Config>& held) {
        if (!held || held->api_url != from.api_url || held->device_token != from.device_token)
            return false;
        (void)remove_config(ctx.data_dir);  // a file left behind links the PC again at start
        held.reset();
        ctx.status->update([](ProtectionStatus& s) {
            s.configured = false;
            s.device_id.reset();
        });
        return true;
    });
}

}  // namespace ks
