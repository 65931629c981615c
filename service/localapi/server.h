// The local HTTP API's server: plain HTTP/1.1 on Boost.Beast, one thread, one request handled at
// a time. Connections are read concurrently (a slow client never holds the others up) but every
// request goes through handle_request on the server's one thread, in arrival order.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/result.h"
#include "localapi/handler.h"

namespace ks::localapi {

/// The API's fixed address.
inline constexpr std::uint16_t kLocalApiPort = 47824;

/// The shared handles the API thread keeps alive for its whole life.
struct ApiHandles {
    std::filesystem::path data_dir;
    std::shared_ptr<ConfigHolder> config;
    std::shared_ptr<StatusHolder> status;
    std::shared_ptr<FilterAccess> filter;
    std::shared_ptr<WakeSignal> wake;
};

class LocalApiServer {
  public:
    /// Binds and listens; split from serving so tests can bind port 0.
    static Result<std::unique_ptr<LocalApiServer>> bind(const boost::asio::ip::tcp::endpoint& at,
                                                        ApiHandles handles);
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

/// `serve_local_api`: the body of the API thread. Binds 127.0.0.1:47824 and serves until the
/// server fails; when it cannot bind it writes "[korin-selden] API local no disponible: " and the
/// error on standard error and returns.
void serve_local_api(ApiHandles handles);

}  // namespace ks::localapi
