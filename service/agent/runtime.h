// The multi-threaded asynchronous runtime the listeners and the DoH client run on: an io_context
// driven by a few threads of its own until the runtime is dropped.
#pragma once

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/cpu.h"

namespace ks {

class Runtime {
  public:
    /// Starts a runtime on `threads` threads (default: one per usable core, at least two). Fails
    /// with the system's text and code when the system refuses a thread or the event loop; the
    /// threads already started are then ended and joined.
    static Result<std::unique_ptr<Runtime>> start(
        unsigned threads = std::max(2u, platform::usable_processor_count())) {
        std::unique_ptr<Runtime> runtime;
        try {
            runtime.reset(new Runtime());
            for (unsigned i = 0; i < threads; ++i)
                runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
        } catch (const std::system_error& e) {
            return fail(e.what(), e.code().value());
        }
        return runtime;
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
    Runtime() : work_(boost::asio::make_work_guard(io_)) {}

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace ks
