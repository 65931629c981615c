#include "agent/worker.h"

#include <algorithm>
#include <cassert>
#include <random>
#include <vector>

#include "agent/tick_schedule.h"
#include "level/effective_level.h"
#include "protect/adapter_dns.h"
#include "protect/browser_policies.h"
#include "records/event.h"

namespace ks {

Worker::Worker(AgentContext& ctx, platform::AdapterTable& adapters,
               platform::MachineRegistry& registry, NetworkJobs& jobs, EventSender events,
               WorkerOptions options)
    : ctx_(ctx),
      adapters_(adapters),
      registry_(registry),
      jobs_(jobs),
      events_(std::move(events)),
      options_(options) {}

void Worker::tick() {
    // 1. Adapter DNS: a change found on any tick but the first after start or a wake-up means
    //    someone moved DNS off the filter since the last pass.
    bool dns_ok = false;
    auto pinned = protect::pin_adapter_dns(adapters_);
    if (!pinned) {
        set_last_error(*ctx_.status, "dns: " + pinned.error().message());
    } else {
        dns_ok = true;
        if (*pinned && count_ != 0 && events_)
            events_(event_new(kEventTamperDnsChanged, std::nullopt, std::nullopt, std::nullopt,
                              *options_.clock));
    }

    // 2. Browser policies; failures are not recorded.
    (void)protect::apply_browser_policies(registry_);

    // 3. Health, under the Policy copy's read lock with the status mutex inside it.
    const auto now = local_time_of(options_.clock->now());
    ctx_.dns->read_policy([&](const Policy& policy) {
        const auto level = effective_level(policy, now);
        ctx_.status->update([&](ProtectionStatus& s) {
            s.dns_ok = dns_ok;
            s.effective_level = level;
        });
    });

    // 4. Lists: every 360 ticks, and every 10 while no list version is in force, linked or not.
    if (count_ % 360 == 0 || (count_ % 10 == 0 && !ctx_.list_version)) jobs_.sync_lists(ctx_);

    // 5-9. Device jobs, only while linked, over a client made from a copy of the link.
    if (auto config = ctx_.config->get()) {
        auto client = jobs_.api_client_new(*config);
        if (client) {
            if (count_ % 5 == 0) (*client)->sync_policy(ctx_);
            if (count_ % 15 == 0) (*client)->send_heartbeat(ctx_, dns_ok);
            (*client)->upload_events(ctx_);
        }
    }
    ++count_;
}

void Worker::run(StopSignal& stop, WakeSignal& wake) {
    const Clock& clock = *options_.clock;
    TickSchedule schedule(clock.monotonic(), options_.period);
    std::minstd_rand random(std::random_device{}());
    // Both signals must ring the doorbell this loop waits on.
    assert(wake.bell() == stop.bell());
    auto& bell = *stop.bell();

    enum class Ready { stopped, woken, due };
    for (;;) {
        std::vector<Ready> ready;
        {
            std::unique_lock lock(bell.mutex());
            for (;;) {
                if (stop.fired()) ready.push_back(Ready::stopped);
                if (wake.pending()) ready.push_back(Ready::woken);
                if (schedule.due(clock.monotonic())) ready.push_back(Ready::due);
                if (!ready.empty()) break;
                // Sleep until the next tick is due by the worker's clock, or until a signal
                // rings; a signal given after the checks above cannot be missed, since ringing
                // takes this same mutex.
                const auto wait = schedule.next_due() - clock.monotonic();
                bell.cv().wait_for(lock, wait);
            }
        }
        // When several are ready, any of them may go first.
        switch (ready[random() % ready.size()]) {
            case Ready::stopped:
                return;
            case Ready::woken:
                wake.take();
                count_ = 0;
                tick();
                break;
            case Ready::due:
                schedule.take();
                tick();
                break;
        }
    }
}

}  // namespace ks
