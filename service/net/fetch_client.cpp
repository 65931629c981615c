/*
 * Performs blocking HTTP requests on one reused libcurl easy handle, with a mutex so that
 * concurrent callers take turns. build creates the handle once. send first rejects control
 * characters in the URL, method and headers, then resets the handle and applies this request's
 * options. It runs the transfer to completion and maps any curl failure to a Spanish error through
 * transfer_error.
 */
#include "net/fetch_client.h"

#include <curl/curl.h>

#include <mutex>

namespace ks::net {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where write_body puts the body: the caller's string, the byte limit, and whether that limit was
// hit.
struct Sink {
    std::string* body;
    std::size_t max;
    bool too_large = false;
};

// Returning fewer bytes than given makes curl abort with a write error, and too_large lets
// transfer_error report it as too large. For example, with max 100, 80 held and 30 more, 110 >
// 100, so the chunk is refused. A max of 0 allows no body at all.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body->size() + n > sink->max) {
        sink->too_large = true;
        return 0;  // makes the transfer fail with a write error
    }
    sink->body->append(data, n);
    return n;
}

/// The client's text for a transfer failure. libcurl's own wording goes into the chain; it
/// names at most a host, never the URL's path, query or a header.
Error transfer_error(CURLcode code, bool too_large) {
    Error cause(curl_easy_strerror(code));
    // A body over the limit is reported the same way whether write_body refused it or curl stopped
    // at the CURLOPT_MAXFILESIZE_LARGE limit.
    if (too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return std::move(cause).context(kTooLargeText);
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return std::move(cause).context(kTimeoutText);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return std::move(cause).context("dirección no válida");
        case CURLE_COULDNT_RESOLVE_HOST:
            return std::move(cause).context("no se pudo resolver el nombre del servidor");
        case CURLE_COULDNT_CONNECT:
            return std::move(cause).context("no se pudo conectar con el servidor");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return std::move(cause).context("error de TLS con el servidor");
        default:
            return std::move(cause).context("error de red");
    }
}

}  // namespace

// Bytes below 0x20 and DEL count as control characters, so tab does too: a header value containing
// a tab is refused.
bool has_control_char(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

Error decode_error(Error reader_error) {
    return std::move(reader_error).context(kDecodeText);
}

// One easy handle runs one transfer at a time, so send holds mu for the whole transfer.
struct FetchClient::Impl {
    std::mutex mu;  // one transfer at a time on the handle
    CURL* curl = nullptr;
    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

FetchClient::FetchClient(FetchOptions options, std::unique_ptr<Impl> impl)
    : options_(std::move(options)), impl_(std::move(impl)) {}

FetchClient::~FetchClient() = default;

// Fails only when curl_easy_init returns null; no connection is made here.
Result<std::unique_ptr<FetchClient>> FetchClient::build(FetchOptions options) {
    global_init_once();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (impl->curl == nullptr) return fail("no se pudo crear el cliente HTTP");
    return std::unique_ptr<FetchClient>(new FetchClient(std::move(options), std::move(impl)));
}

Result<FetchResponse> FetchClient::send(const FetchRequest& request,
                                        std::optional<std::chrono::milliseconds> limit) {
    // Refused before anything is built: a CR or LF would let the text add headers of its own.
    if (has_control_char(request.url) || has_control_char(request.method)) {
        return Error("la dirección contiene caracteres de control").context(kBadRequestText);
    }
    for (const auto& [name, value] : request.headers) {
        if (has_control_char(name) || has_control_char(value) || name.empty() ||
            name.find(':') != std::string::npos) {
            return Error("una cabecera contiene caracteres no permitidos").context(kBadRequestText);
        }
    }

    // The timeout is the smaller of the client's total and the caller's limit, raised to at least
    // 1 ms, because CURLOPT_TIMEOUT_MS 0 would mean no limit; for example, a limit of 0 ms gives 1
    // ms.
    auto timeout = options_.total_timeout;
    if (limit && *limit < timeout) timeout = *limit;
    if (timeout.count() <= 0) timeout = std::chrono::milliseconds{1};

    std::lock_guard lock(impl_->mu);
    CURL* c = impl_->curl;
    // The previous request's options, body and headers included, are cleared here, so everything
    // below is set again on each call.
    curl_easy_reset(c);  // keeps the connection cache

    FetchResponse response;
    // A per-request body limit overrides the client's.
    const std::size_t max_body = request.max_body_bytes.value_or(options_.max_body_bytes);
    Sink sink{&response.body, max_body};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // A body larger than 1 KiB would otherwise wait for "100 Continue" first.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects are never followed; a 3xx is returned as-is with its status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy at all, environment included
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Certificate and host name checks are set on for every request.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(max_body));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Any method other than GET or POST is sent verbatim through CUSTOMREQUEST; control characters
    // in it were already refused above.
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
        // Never left unset on a POST: libcurl would read the body from standard input.
        const std::string_view body = request.body ? std::string_view(*request.body) : "";
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    }

    const CURLcode code = curl_easy_perform(c);
    // The header option is cleared before the list is freed, so the reused handle keeps no pointer
    // into freed memory.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) return transfer_error(code, sink.too_large);

    // Reached only on CURLE_OK, so any HTTP status, 4xx and 5xx included, is returned as a
    // successful result.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace ks::net
