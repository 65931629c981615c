/*
 * Builds a blocking HTTPS client whose calls share connections, TLS sessions and DNS entries
 * through one libcurl share handle, with one mutex per kind of shared data. `create` sets up curl
 * globally, builds the resolve list from the options and then the share handle; any failure
 * returns before a client exists. Each `request` makes its own Transfer, prepares it, attaches the
 * share handle and performs it on the calling thread.
 */
#include "net/https_client.h"

#include <array>
#include <mutex>

#include "net/curl_transfer.h"

namespace ks {

// Calls on several threads share one connection pool through a curl share handle, which
// libcurl protects with the locks below.
struct HttpsClient::Impl {
    HttpClientOptions options;
    std::unique_ptr<net_detail::ResolveList> resolve;
    CURLSH* share = nullptr;
    // Indexed by curl_lock_data, so the connection pool, TLS sessions and DNS cache lock apart and
    // do not block one another.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Impl() {
        // Null when curl_share_init failed, so cleanup is skipped then.
        if (share) curl_share_cleanup(share);
    }

    // The access mode is ignored: every lock, shared or single, is exclusive.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

Result<std::shared_ptr<HttpsClient>> HttpsClient::create(HttpClientOptions options) {
    net_detail::ensure_curl_global();
    KS_TRY_ASSIGN(auto resolve, net_detail::build_resolve_list(options));
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->resolve = std::move(resolve);
    impl->share = curl_share_init();
    if (!impl->share) return fail("no se pudo preparar el cliente HTTP");
    bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
              curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
              curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK;
    // Only these three kinds are shared between calls.
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
        ok = ok && curl_share_setopt(impl->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ok) return fail("no se pudo preparar el cliente HTTP");
    // Built with new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

const HttpClientOptions& HttpsClient::options() const {
    return impl_->options;
}

Result<HttpResponse> HttpsClient::request(HttpRequest request) const {
    net_detail::Transfer transfer(impl_->options, *impl_->resolve, std::move(request));
    KS_TRY(transfer.prepare());
    if (curl_easy_setopt(transfer.easy(), CURLOPT_SHARE, impl_->share) != CURLE_OK)
        return fail("no se pudo preparar la solicitud HTTP");
    return transfer.finish(curl_easy_perform(transfer.easy()));
}

}  // namespace ks
