// The agent: builds the filter from the data folder, starts the DNS listeners, the event writer
// and the local API, pins adapter DNS and browser policies once, then runs the worker loop until
// asked to stop. All of the service's wiring is here.
#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "agent/network_jobs.h"
#include "agent/worker.h"
#include "common/result.h"
#include "listen/dns_handler.h"
#include "net/http_types.h"
#include "shared/shared_state.h"

namespace ks {

class DnsState;

/// The service's fixed addresses; only tests change them.
struct AgentOptions {
    std::string udp4 = "127.0.0.1:53";
    std::string udp6 = "[::1]:53";
    std::string tcp = "127.0.0.1:53";
    WorkerOptions worker;
};

/// `run_agent`: runs on the calling thread; the listeners run on `runtime`, whose threads the
/// caller drives. Success when a stop request ended the loop; an error when the DoH client or
/// the list-download client cannot be made. A data folder that cannot be had never ends it:
/// the run filters without one (see SharedState::data_dir()). The local API is stopped and its
/// thread joined before it returns.
Result<void> run_agent(boost::asio::io_context& runtime, const std::filesystem::path& data_dir,
                       std::stop_token stop, const AgentOptions& options = {});

/// The console form: stops on Ctrl-C (after the running tick); other console events keep the
/// system's default.
Result<void> run_agent_console(boost::asio::io_context& runtime,
                               const std::filesystem::path& data_dir);

/// The worker's network jobs over `state`, with the list-download client built once from
/// `list_options` and a device client per tick from `device_options` (tests give their CA and
/// shorter limits). Fails when the list-download client cannot be built.
Result<std::unique_ptr<NetworkJobs>> make_network_jobs(SharedState& state,
                                                       HttpClientOptions list_options,
                                                       HttpClientOptions device_options);

/// What the DNS listeners answer with: each message decided over the shared filter state, the
/// forwarded ones finished in a task of their own.
DnsHandler state_handler(std::shared_ptr<DnsState> state);

}  // namespace ks
