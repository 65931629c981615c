#include "agent/worker.h"

#include "agent/tick_schedule.h"
#include "level/effective_level.h"
#include "protect/adapter_dns.h"
#include "protect/browser_policies.h"
#include "records/event.h"

namespace ks {

Worker::Worker(SharedState& state, platform::AdapterTable& adapters,
               platform::MachineRegistry& registry, NetworkJobs& jobs, EventSender events,
               WorkerOptions options)
    : state_(state),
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
        state_.set_last_error("dns: " + pinned.error().message());
    } else {
        dns_ok = true;
        if (*pinned && count_ != 0 && events_)
            events_(event_new(kEventTamperDnsChanged, std::nullopt, std::nullopt, std::nullopt,
                              *options_.clock));
    }

    // 2. Browser policies; failures are not recorded.
    (void)protect::apply_browser_policies(registry_);

    // 3. Health: dnsOk and the effective level of the policy in force.
    state_.publish_health(dns_ok, local_time_of(options_.clock->now()));

    // 4. Lists: every 360 ticks, and every 10 while no list version is in force, linked or not.
    if (count_ % 360 == 0 || (count_ % 10 == 0 && !state_.list_version())) jobs_.sync_lists();

    // 5-9. Device jobs, only while linked, over a client made from a copy of the link.
    if (auto link = state_.link()) {
        auto client = jobs_.api_client_new(*link);
        if (client) {
            if (count_ % 5 == 0) (*client)->sync_policy();
            if (count_ % 15 == 0) (*client)->send_heartbeat(dns_ok);
            (*client)->upload_events();
        }
    }
    ++count_;
}

void Worker::run(std::stop_token stop, WakeSignal& wake) {
    const Clock& clock = *options_.clock;
    TickSchedule schedule(clock.monotonic(), options_.period);
    for (;;) {
        // Sleeps until the next tick is due by the worker's clock, a wake-up or a stop.
        const auto ready = wake.wait(
            stop, [&] { return schedule.due(clock.monotonic()); },
            [&] { return schedule.next_due() - clock.monotonic(); });
        switch (ready) {
            case WakeSignal::Ready::stopped:
                return;
            case WakeSignal::Ready::woken:
                count_ = 0;
                tick();
                break;
            case WakeSignal::Ready::due:
                schedule.take();
                tick();
                break;
        }
    }
}

}  // namespace ks
