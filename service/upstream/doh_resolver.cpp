/*
 * Sends each DNS query over HTTPS as a POST and falls back to a single UDP exchange, with
 * DohHealth steering each query. resolve asks next() whether to try HTTPS, go straight to UDP, or
 * make the one retry allowed during a pause. It then reports the HTTPS outcome back through
 * succeeded() or failed(). The DohHealth state is shared by all concurrent resolve calls and
 * guarded by its mutex, so they see one pause and at most one retry at a time.
 */
#include "upstream/doh_resolver.h"

#include <boost/asio/use_awaitable.hpp>

#include "net/socket_address.h"
#include "upstream/udp_exchange.h"

namespace ks {

namespace asio = boost::asio;

namespace {

std::optional<asio::ip::udp::endpoint> parse_endpoint(const std::string& text) {
    const auto parsed = parse_socket_address(text);
    if (!parsed) return std::nullopt;
    return asio::ip::udp::endpoint(parsed->address, parsed->port);
}

}  // namespace

namespace {
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{30};
}  // namespace

DohHealth::Attempt DohHealth::next(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A zero pause means HTTPS has not failed since the last success, so every query tries it.
    if (pause_ == Clock::duration::zero()) return Attempt::https;
    // During a pause, or while another query's retry is still out, queries go to UDP. Only the
    // first caller after until_ gets the retry, and it sets retrying_ to hold off the others.
    if (now < until_ || retrying_) return Attempt::udp_only;
    retrying_ = true;
    return Attempt::retry;
}

bool DohHealth::confirmed() {
    std::lock_guard lock(mutex_);
    return confirmed_;
}

void DohHealth::succeeded() {
    std::lock_guard lock(mutex_);
    pause_ = Clock::duration::zero();
    retrying_ = false;
    confirmed_ = true;
}

void DohHealth::failed(Attempt attempt, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    confirmed_ = false;
    if (attempt == Attempt::retry) {
        // Each failed retry doubles the pause up to 30 s: 1, 2, 4, 8, 16, then 30 instead of 32.
        pause_ = std::min<Clock::duration>(2 * pause_, kLongestPause);
        retrying_ = false;
    } else if (pause_ == Clock::duration::zero()) {
        pause_ = kFirstPause;  // queries already under way that fail too change nothing
    } else {
        return;
    }
    // The next retry comes one full pause after the time of this failure.
    until_ = now + pause_;
}

HttpRequest header_dns_message(HttpRequest request, const std::string& header_name) {
    request.headers.emplace_back(header_name, kDnsMessageType);
    return request;
}

DohResolver::DohResolver(std::shared_ptr<AsyncHttpsClient> client, std::string url,
                         asio::ip::udp::endpoint udp_server, std::chrono::milliseconds udp_timeout)
    : client_(std::move(client)),
      url_(std::move(url)),
      udp_server_(udp_server),
      udp_timeout_(udp_timeout) {}

Result<std::shared_ptr<Upstream>> build_doh_client(asio::any_io_executor executor,
                                                   UpstreamEndpoints endpoints) {
    const auto udp = parse_endpoint(endpoints.udp_server);
    if (!udp) return fail("dirección del servidor DNS no válida: " + endpoints.udp_server);
    if (endpoints.doh_addresses.empty()) return fail("el servidor DNS no tiene direcciones");
    const auto first = parse_endpoint(endpoints.doh_addresses.front());
    if (!first) return fail("dirección fija no válida: " + endpoints.doh_addresses.front());

    HttpClientOptions options;
    options.total_timeout = endpoints.doh_timeout;
    options.pool_idle_timeout = endpoints.pool_idle_timeout;
    options.pinned_hosts = {{endpoints.doh_host, endpoints.doh_addresses}};
    options.use_proxy = false;
    options.ca_file = endpoints.ca_file;
    options.max_response_bytes = DohResolver::kMaxBody;
    options.max_redirects = 0;
    options.https_only = true;
    // Bursts of queries queue for a pooled connection instead of each opening its own.
    options.max_host_connections = DohResolver::kMaxConnections;
    KS_TRY_ASSIGN(auto client, AsyncHttpsClient::create(std::move(executor), std::move(options)));

    // The URL's port is the pinned one, so the pinned entry always applies.
    std::string url = "https://" + endpoints.doh_host;
    // Only the first pinned address's port goes into the URL. For port 443 it is left out, giving
    // just the host followed by doh_path.
    if (first->port() != 443) url += ":" + std::to_string(first->port());
    url += endpoints.doh_path;
    return std::shared_ptr<Upstream>(
        new DohResolver(std::move(client), std::move(url), *udp, endpoints.udp_timeout));
}

asio::awaitable<Result<Bytes>> DohResolver::resolve(Bytes message) {
    // An udp_only answer never touches the health state, so only HTTPS attempts move it.
    const auto attempt = health_.next(DohHealth::Clock::now());
    if (attempt == DohHealth::Attempt::udp_only)
        co_return co_await udp_exchange(udp_server_, std::move(message), udp_timeout_);
    HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request = header_dns_message(std::move(request), "content-type");
    request = header_dns_message(std::move(request), "accept");
    request.body.assign(message.begin(), message.end());
    // Queries may wait to share a connection being opened only once HTTPS has answered. Until then
    // each query connects on its own.
    request.wait_for_multiplexing = health_.confirmed();
    auto response = co_await client_->async_request(std::move(request), asio::use_awaitable);
    // A reply of any status shows the resolver is reachable; only no reply at all starts (or
    // lengthens) the pause.
    if (response)
        health_.succeeded();
    else
        health_.failed(attempt, DohHealth::Clock::now());
    // A reply outside 200–299 has already counted as a success for health, but its body is not
    // used and the query still goes to UDP.
    if (response && response->status >= 200 && response->status <= 299)
        co_return Bytes(response->body.begin(), response->body.end());
    // Whatever went wrong over HTTPS is dropped: the UDP exchange decides the outcome.
    co_return co_await udp_exchange(udp_server_, std::move(message), udp_timeout_);
}

}  // namespace ks
