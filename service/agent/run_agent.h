// The agent: builds the filter from the data folder, starts the DNS listeners, the event writer
// and the local API, pins adapter DNS and browser policies once, then runs the worker loop until
// the stop signal fires.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/signals.h"
#include "agent/worker.h"
#include "common/result.h"

namespace ks {

/// The service's fixed addresses; only tests change them.
struct AgentOptions {
    std::string udp4 = "127.0.0.1:53";
    std::string udp6 = "[::1]:53";
    std::string tcp = "127.0.0.1:53";
    WorkerOptions worker;
};

/// `run_agent`: runs on the calling thread; the listeners run on `runtime`, whose threads the
/// caller drives. Success when the stop signal ended the loop; an error when the data folder,
/// the DoH client or the list-download client cannot be made.
Result<void> run_agent(boost::asio::io_context& runtime, const std::filesystem::path& data_dir,
                       StopSignal& stop, const AgentOptions& options = {});

/// The console form: stops on Ctrl-C (after the running tick); other console events keep the
/// system's default.
Result<void> run_agent_console(boost::asio::io_context& runtime,
                               const std::filesystem::path& data_dir);

}  // namespace ks
