// The outside resolver: DNS over HTTPS (POST) first, then one plain UDP exchange.
//
// The program always uses the default endpoints below (the family-filtering resolver at its
// fixed addresses); tests construct the resolver with local fakes instead. Nothing from the
// environment changes where DNS goes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/async_https_client.h"
#include "upstream/upstream.h"

namespace ks {

/// Media type of DNS messages over HTTPS, for both content-type and accept.
inline constexpr const char* kDnsMessageType = "application/dns-message";

struct UpstreamEndpoints {
    /// The DNS-over-HTTPS host of the family-filtering resolver served at 1.1.1.3 and 1.0.0.3.
    std::string doh_host = "family.cloudflare-dns.com";
    /// The only addresses ever used for doh_host, in this order; never a name lookup.
    std::vector<std::string> doh_addresses = {"1.1.1.3:443", "1.0.0.3:443"};
    std::string doh_path = "/dns-query";
    /// Destination of the UDP fallback.
    std::string udp_server = "1.1.1.3:53";
    std::chrono::milliseconds doh_timeout{4000};
    std::chrono::seconds pool_idle_timeout{60};
    std::chrono::milliseconds udp_timeout{3000};
    /// Trusted CAs instead of the system store (tests only; the program leaves it empty).
    std::string ca_file;
};

/// Adds header_name: application/dns-message to the request.
HttpRequest header_dns_message(HttpRequest request, const std::string& header_name);

/// Whether a query tries DNS over HTTPS first. Once the resolver could not be reached over
/// HTTPS (no connection, TLS failure, time-out), queries go straight to the UDP fallback for a
/// pause while one query at a time tries HTTPS again; the pause starts at 1 s and doubles with
/// each failed retry up to 30 s, and a success ends it. So an unreachable HTTPS endpoint never
/// makes queries queue behind failing connects. Until HTTPS has answered once (at start, after
/// a failure) queries do not wait on one another's connects either.
class DohHealth {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Attempt { https, retry, udp_only };

    Attempt next(Clock::time_point now);
    /// True once HTTPS answered since the last failure: only then may queries wait for a
    /// connection being opened to share it.
    bool confirmed();
    void succeeded();
    void failed(Attempt attempt, Clock::time_point now);

  private:
    std::mutex mutex_;
    Clock::duration pause_{};  // zero while HTTPS works
    Clock::time_point until_{};
    bool retrying_ = false;
    bool confirmed_ = false;
};

class DohResolver final : public Upstream {
  public:
    /// Largest DoH reply body accepted; a longer one counts as a DoH failure.
    static constexpr std::size_t kMaxBody = 65535;
    /// Connections to the resolver at once; each multiplexes many queries over HTTP/2.
    static constexpr long kMaxConnections = 16;

    boost::asio::awaitable<Result<Bytes>> resolve(Bytes message) override;

  private:
    friend Result<std::shared_ptr<Upstream>> build_doh_client(boost::asio::any_io_executor,
                                                              UpstreamEndpoints);
    DohResolver(std::shared_ptr<AsyncHttpsClient> client, std::string url,
                boost::asio::ip::udp::endpoint udp_server, std::chrono::milliseconds udp_timeout);

    std::shared_ptr<AsyncHttpsClient> client_;
    std::string url_;
    boost::asio::ip::udp::endpoint udp_server_;
    std::chrono::milliseconds udp_timeout_;
    DohHealth health_;
};

/// Builds the shared resolver (HTTPS client with pinned addresses, no proxy, time limits) on
/// executor; fails only when the client cannot be built.
Result<std::shared_ptr<Upstream>> build_doh_client(boost::asio::any_io_executor executor,
                                                   UpstreamEndpoints endpoints = {});

/// The exchange itself, for callers holding the shared resolver.
inline boost::asio::awaitable<Result<Bytes>> resolve_upstream(Upstream& upstream, Bytes message) {
    return upstream.resolve(std::move(message));
}

}  // namespace ks
