// The multi-threaded asynchronous runtime the listeners and the DoH client run on: an io_context
// driven by a few threads of its own until the runtime is dropped.
#pragma once

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cpu.h"

namespace ks {

class Runtime {
  public:
    /// Starts `threads` threads (default: one per usable core, at least two).
    explicit Runtime(unsigned threads = std::max(2u, platform::usable_processor_count()))
        : work_(boost::asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    /// Ends every task of the runtime and joins its threads.
    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_)
            t.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace ks
