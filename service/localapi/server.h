// The local HTTP API's server: plain HTTP/1.1 on Boost.Beast, one thread, one request handled at
// a time. Connections are read concurrently (a slow client never holds the others up) but every
// request goes through handle_request on the server's one thread, in arrival order.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "localapi/handler.h"

namespace ks::localapi {

/// The API's fixed address.
inline constexpr std::uint16_t kLocalApiPort = 47824;

class LocalApiServer {
  public:
    /// Binds and listens; split from serving so tests can bind port 0.
    static Result<std::unique_ptr<LocalApiServer>> bind(const boost::asio::ip::tcp::endpoint& at,
                                                        std::shared_ptr<SharedState> state);
    ~LocalApiServer();

    /// The bound port.
    std::uint16_t port() const;
    /// Serves on the calling thread until stop() or an accept failure that is not transient.
    void run();
    /// Ends run() from any thread.
    void stop();

    /// How long a connection may stay silent before it is closed.
    std::chrono::seconds idle_limit{30};

    /// The server's io context and acceptor (defined in the source file).
    struct State;

  private:
    explicit LocalApiServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ks::localapi
