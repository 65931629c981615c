// The worker loop: one tick at once, then one every period, each putting the adapters' DNS and
// the browser policies back, publishing the filter's health, and running the network jobs that
// are due. The stop request is looked at only between ticks, so a stop during a tick ends the
// loop once that tick's jobs are done.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "agent/network_jobs.h"
#include "common/clock.h"
#include "platform/adapters.h"
#include "platform/registry.h"
#include "proxy/dns_state.h"
#include "shared/shared_state.h"
#include "shared/wake_signal.h"

namespace ks {

/// Test-only knobs; the service always runs with the defaults.
struct WorkerOptions {
    std::chrono::nanoseconds period = std::chrono::seconds(60);
    /// Clock of the schedule (monotonic) and of the effective level (wall).
    const Clock* clock = &system_clock();
};

class Worker {
  public:
    Worker(SharedState& state, platform::AdapterTable& adapters,
           platform::MachineRegistry& registry, NetworkJobs& jobs, EventSender events,
           WorkerOptions options = {});

    /// Runs ticks until `stop` is requested; `wake` starts a tick at once with the count set to
    /// 0. A notification given before the call counts as ready at the first wait. When several
    /// are ready the stop goes first, then the wake-up, then the due tick.
    void run(std::stop_token stop, WakeSignal& wake);

    /// One tick, in order: adapter DNS, browser policies, status, list sync when due, then the
    /// device jobs that are due while the PC is linked; the count goes up by one at the end.
    void tick();

    /// Ticks run since start or since the last wake-up.
    std::uint64_t count() const { return count_; }
    void reset_count() { count_ = 0; }

  private:
    SharedState& state_;
    platform::AdapterTable& adapters_;
    platform::MachineRegistry& registry_;
    NetworkJobs& jobs_;
    EventSender events_;
    WorkerOptions options_;
    std::uint64_t count_ = 0;
};

}  // namespace ks
