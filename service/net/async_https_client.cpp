#include "net/async_https_client.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <unordered_map>

#include "net/curl_transfer.h"

namespace ks {

namespace asio = boost::asio;

// Everything below runs on strand_: libcurl's multi handle is not thread-safe, and the socket
// and timer callbacks it makes re-enter this object.
class AsyncHttpsClient::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(asio::any_io_executor executor, HttpClientOptions options,
         std::unique_ptr<net_detail::ResolveList> resolve)
        : strand_(asio::make_strand(executor)),
          timer_(strand_),
          options_(std::move(options)),
          resolve_(std::move(resolve)) {}

    ~Impl() {
        for (auto& [easy, job] : jobs_)
            curl_multi_remove_handle(multi_, easy);
        jobs_.clear();
        // Closes the pooled connections through on_close, so sockets_ must still exist.
        if (multi_) curl_multi_cleanup(multi_);
        for (auto& [fd, sock] : sockets_)
            sock->closed = true;
        sockets_.clear();
    }

    Result<void> init() {
        multi_ = curl_multi_init();
        if (!multi_) return fail("no se pudo preparar el cliente HTTP");
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
        if (options_.max_host_connections > 0) {
            curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, options_.max_host_connections);
            // Keep every allowed connection pooled between bursts.
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 2 * options_.max_host_connections);
        }
        return {};
    }

    const HttpClientOptions& options() const { return options_; }

    void abandon_all() {
        auto jobs = std::move(jobs_);
        jobs_.clear();
        for (auto& [easy, job] : jobs)
            curl_multi_remove_handle(multi_, easy);
        // The callbacks are destroyed here, outside jobs_, in case they own this client.
    }

    void start(HttpRequest request, Callback handler) {
        asio::post(strand_, [self = shared_from_this(), request = std::move(request),
                             handler = std::move(handler)]() mutable {
            self->add(std::move(request), std::move(handler));
        });
    }

  private:
    struct Job {
        std::unique_ptr<net_detail::Transfer> transfer;
        Callback handler;
    };
    struct Socket {
        explicit Socket(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        curl_socket_t fd = CURL_SOCKET_BAD;
        int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits curl asked for
        // A wait of each kind pending on the runtime.
        bool reading = false;
        bool writing = false;
        bool failing = false;
        bool closed = false;  // curl is done with it: closed once no wait is pending

        bool waiting() const { return reading || writing || failing; }
    };

    void add(HttpRequest request, Callback handler) {
        const long pipewait = request.wait_for_multiplexing ? 1L : 0L;
        auto transfer =
            std::make_unique<net_detail::Transfer>(options_, *resolve_, std::move(request));
        if (auto prepared = transfer->prepare(); !prepared) {
            complete(std::move(handler), std::move(prepared).error());
            return;
        }
        CURL* easy = transfer->easy();
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        // Wait for a connection that may multiplex rather than open one per request.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, pipewait);
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            complete(std::move(handler), fail("no se pudo preparar la solicitud HTTP"));
            return;
        }
        jobs_.emplace(easy, Job{std::move(transfer), std::move(handler)});
    }

    // Never inside curl's own callbacks: the callback may start another request.
    void complete(Callback handler, Result<HttpResponse> result) {
        asio::post(strand_, [handler = std::move(handler), result = std::move(result)]() mutable {
            handler(std::move(result));
        });
    }

    void act(curl_socket_t fd, int events) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, events, &running);
        while (true) {
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(multi_, &left);
            if (!msg) break;
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = jobs_.find(easy);
            curl_multi_remove_handle(multi_, easy);
            if (it == jobs_.end()) continue;
            Job job = std::move(it->second);
            jobs_.erase(it);
            auto result = job.transfer->finish(code);
            job.transfer.reset();
            complete(std::move(job.handler), std::move(result));
        }
    }

    void arm(const std::shared_ptr<Socket>& sock) {
        if (sock->closed) return;
        // A refused or failed connection: Windows reports it in the exception set of select,
        // not as writable, so without this wait curl would learn of it only at its time-out.
        if (sock->want != 0 && !sock->failing) {
            sock->failing = true;
            wait(sock, asio::socket_base::wait_error);
        }
        if ((sock->want & CURL_POLL_IN) && !sock->reading) {
            sock->reading = true;
            wait(sock, asio::socket_base::wait_read);
        }
        if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
            sock->writing = true;
            wait(sock, asio::socket_base::wait_write);
        }
    }

    void wait(const std::shared_ptr<Socket>& sock, asio::socket_base::wait_type type) {
        std::weak_ptr<Impl> weak = weak_from_this();
        sock->socket.async_wait(
            type, asio::bind_executor(strand_, [weak, sock, type](boost::system::error_code ec) {
                switch (type) {
                    case asio::socket_base::wait_read:
                        sock->reading = false;
                        break;
                    case asio::socket_base::wait_write:
                        sock->writing = false;
                        break;
                    default:
                        sock->failing = false;
                        break;
                }
                if (sock->closed) {
                    // The last wait of a socket curl has closed has ended: only now does the
                    // descriptor go.
                    if (!sock->waiting()) close_now(*sock);
                    return;
                }
                auto self = weak.lock();
                if (!self || ec) return;
                switch (type) {
                    case asio::socket_base::wait_read:
                        if (sock->want & CURL_POLL_IN) self->act(sock->fd, CURL_CSELECT_IN);
                        break;
                    case asio::socket_base::wait_write:
                        if (sock->want & CURL_POLL_OUT) self->act(sock->fd, CURL_CSELECT_OUT);
                        break;
                    default:
                        // Not CURL_CSELECT_ERR: a peer's close also ends this wait while data
                        // may still be read. curl looks at the socket as it would when ready,
                        // and finds a refused connect or the end of the stream itself.
                        if (const int ready = (sock->want & CURL_POLL_IN ? CURL_CSELECT_IN : 0) |
                                              (sock->want & CURL_POLL_OUT ? CURL_CSELECT_OUT : 0))
                            self->act(sock->fd, ready);
                        break;
                }
                self->arm(sock);
            }));
    }

    static void close_now(Socket& sock) {
        boost::system::error_code ignored;
        sock.socket.close(ignored);
    }

    static curl_socket_t on_open(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<Impl*>(self_ptr);
        if (purpose != CURLSOCKTYPE_IPCXN || address->socktype != SOCK_STREAM)
            return CURL_SOCKET_BAD;
        asio::ip::tcp::socket socket(self->strand_);
        boost::system::error_code ec;
        socket.open(address->family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), ec);
        if (ec) return CURL_SOCKET_BAD;
        auto sock = std::make_shared<Socket>(std::move(socket));
        sock->fd = static_cast<curl_socket_t>(sock->socket.native_handle());
        self->sockets_[sock->fd] = sock;
        return sock->fd;
    }

    static int on_close(void* self_ptr, curl_socket_t fd) {
        auto* self = static_cast<Impl*>(self_ptr);
        auto it = self->sockets_.find(fd);
        if (it == self->sockets_.end()) return 0;
        const std::shared_ptr<Socket> sock = it->second;
        self->sockets_.erase(it);
        sock->closed = true;
        // Never close a descriptor the runtime still waits on (on Windows a select runs on it
        // in another thread): end the waits first; the last one to end closes it. Until then
        // the descriptor stays open, so its number cannot be handed to another socket.
        if (sock->waiting()) {
            boost::system::error_code ignored;
            sock->socket.cancel(ignored);
            return 0;
        }
        close_now(*sock);
        return 0;
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
        auto* self = static_cast<Impl*>(self_ptr);
        auto it = self->sockets_.find(fd);
        if (it == self->sockets_.end()) return 0;
        it->second->want = what == CURL_POLL_REMOVE ? 0 : what;
        self->arm(it->second);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
        auto* self = static_cast<Impl*>(self_ptr);
        if (timeout_ms < 0) {
            self->timer_.cancel();
            return 0;
        }
        // Never call back into curl from inside its own callback: even a zero time-out
        // goes through the loop.
        self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        std::weak_ptr<Impl> weak = self->weak_from_this();
        self->timer_.async_wait([weak](boost::system::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    HttpClientOptions options_;
    std::unique_ptr<net_detail::ResolveList> resolve_;
    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, Job> jobs_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
};

Result<std::shared_ptr<AsyncHttpsClient>> AsyncHttpsClient::create(asio::any_io_executor executor,
                                                                   HttpClientOptions options) {
    net_detail::ensure_curl_global();
    KS_TRY_ASSIGN(auto resolve, net_detail::build_resolve_list(options));
    auto impl = std::make_shared<Impl>(std::move(executor), std::move(options), std::move(resolve));
    KS_TRY(impl->init());
    return std::shared_ptr<AsyncHttpsClient>(new AsyncHttpsClient(executor, std::move(impl)));
}

AsyncHttpsClient::AsyncHttpsClient(asio::any_io_executor executor, std::shared_ptr<Impl> impl)
    : executor_(std::move(executor)), impl_(std::move(impl)) {}
AsyncHttpsClient::~AsyncHttpsClient() = default;

const HttpClientOptions& AsyncHttpsClient::options() const {
    return impl_->options();
}

void AsyncHttpsClient::start(HttpRequest request, Callback handler) {
    impl_->start(std::move(request), std::move(handler));
}

}  // namespace ks
