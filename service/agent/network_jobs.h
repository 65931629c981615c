// The worker's network jobs: list sync, and, while the PC is linked, policy sync, heartbeat and
// event upload over a device API client made for one tick. Each job is blocking, bounded by its
// HTTP time limits, records or drops its own errors, and never throws; the worker runs them one
// after the other on its own thread. The agent's wiring implements them over its shared state.
#pragma once

#include <memory>

#include "common/result.h"
#include "records/config.h"

namespace ks {

/// The device API jobs over one tick's client (made from a copy of the link).
class DeviceJobs {
  public:
    virtual ~DeviceJobs() = default;
    virtual void sync_policy() = 0;
    /// `dns_ok`: this tick's adapter-DNS result.
    virtual void send_heartbeat(bool dns_ok) = 0;
    virtual void upload_events() = 0;
};

class NetworkJobs {
  public:
    virtual ~NetworkJobs() = default;
    /// One list sync pass.
    virtual void sync_lists() = 0;
    /// `api_client_new`: the device API client for this tick, or the error that skips the
    /// tick's device jobs.
    virtual Result<std::unique_ptr<DeviceJobs>> api_client_new(const Config& config) = 0;
};

}  // namespace ks
