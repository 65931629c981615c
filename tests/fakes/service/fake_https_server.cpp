#include "fakes/service/fake_https_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <strings.h>

#include <thread>

namespace ks::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Drops any query: "/a?b=1" gives "/a". A target without '?' is returned whole, since find yields
// npos.
std::string path_of(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}
}  // namespace

std::string LoggedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // Names compare case-insensitively and must match in length. The first matching header
        // wins, and no match gives an empty string.
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    }
    return "";
}

struct FakeHttpsServer::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
};

namespace {

asio::awaitable<void> serve_connection(FakeHttpsServer* server, tcp::socket socket,
                                       asio::ssl::context& tls,
                                       std::function<Reply(const std::string&)> next,
                                       std::function<void(LoggedRequest)> log) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // Bodies up to 512 MiB are accepted (512 shifted left by 20).
        parser.body_limit(512u << 20);
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto& req = parser.get();
        LoggedRequest logged;
        logged.method = std::string(req.method_string());
        logged.target = std::string(req.target());
        for (const auto& field : req) {
            logged.headers.emplace_back(std::string(field.name_string()),
                                        std::string(field.value()));
        }
        logged.body = req.body();
        // The path is taken before logged is moved into the log.
        const std::string path = path_of(logged.target);
        // Logging happens before the reply is chosen, so hung requests are recorded as well.
        log(std::move(logged));
        Reply reply = next(path);
        if (reply.before) reply.before();
        if (reply.hang) {
            // A hang waits on a timer set to the largest time point, so no reply is written on
            // this connection.
            asio::steady_timer forever(co_await asio::this_coro::executor,
                                       asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        http::response<http::string_body> res{static_cast<http::status>(reply.status),
                                              req.version()};
        res.set(http::field::content_type, reply.content_type);
        res.keep_alive(req.keep_alive());
        res.body() = reply.body;
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        // The loop ends on a write error or when the response is not keep-alive; the TLS session
        // is then shut down.
        if (ec || !res.keep_alive()) break;
    }
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    (void)server;
}

}  // namespace

FakeHttpsServer::FakeHttpsServer(const TestCa& ca) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain(asio::buffer(ca.server_cert_pem));
    impl_->tls.use_private_key(asio::buffer(ca.server_key_pem), asio::ssl::context::pem);
    // Port 0 lets the system choose a free port, which port() reads back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();

    auto next = [this](const std::string& path) { return next_reply(path); };
    auto logger = [this](LoggedRequest r) { log(std::move(r)); };
    asio::co_spawn(
        impl_->io,
        [this, next, logger]() -> asio::awaitable<void> {
            for (;;) {
                beast::error_code ec;
                tcp::socket socket = co_await impl_->acceptor.async_accept(
                    asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                asio::co_spawn(impl_->io,
                               serve_connection(this, std::move(socket), impl_->tls, next, logger),
                               asio::detached);
            }
        },
        asio::detached);
    // The io_context runs on its own thread. Its handlers capture this, so the destructor stops
    // and joins that thread before the members go away.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeHttpsServer::~FakeHttpsServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string FakeHttpsServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port());
}

unsigned short FakeHttpsServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void FakeHttpsServer::on(const std::string& path, Reply reply) {
    on_sequence(path, {std::move(reply)});
}

// Replacing a route also resets its counter, so the sequence starts again from its first reply.
void FakeHttpsServer::on_sequence(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(replies);
    served_[path] = 0;
}

Reply FakeHttpsServer::next_reply(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = routes_.find(path);
    // Unknown paths and empty sequences get a 404 HTML page.
    if (it == routes_.end() || it->second.empty()) {
        return Reply{404, "<html>no encontrado</html>", "text/html"};
    }
    size_t& n = served_[path];
    // Once a sequence is used up, its last reply repeats. With three replies, the fourth request
    // finds n at 3 and gets index min(3, 2), the third reply.
    const size_t index = std::min(n, it->second.size() - 1);
    ++n;
    return it->second[index];
}

void FakeHttpsServer::log(LoggedRequest request) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(request));
}

std::vector<LoggedRequest> FakeHttpsServer::requests() const {
    std::lock_guard lock(mu_);
    // Returns a copy taken under the lock, so callers can read it while the server keeps logging.
    return log_;
}

std::vector<LoggedRequest> FakeHttpsServer::requests_for(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<LoggedRequest> out;
    for (const auto& r : log_) {
        // Matches on the path without its query, the same way the routes do.
        if (path_of(r.target) == path) out.push_back(r);
    }
    return out;
}

}  // namespace ks::test
