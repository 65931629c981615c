/*
 * Builds single libcurl easy transfers from the client options, along with the one-time global
 * curl setup and the CURLOPT_RESOLVE list of pinned hosts. build_resolve_list runs once per
 * client, and each Transfer borrows the list it builds. On a Transfer, prepare must succeed before
 * the easy handle is given to curl. While curl runs, on_body and on_header fill response_, and
 * finish then turns curl's result code into either the response or a Spanish error chain. Each
 * Transfer owns its easy handle and header list and frees both on destruction.
 */
#include "net/curl_transfer.h"

#include "net/socket_address.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

namespace ks::net_detail {
namespace {

// Each byte is passed through unsigned char, so bytes above 0x7F never reach tolower as negative
// values; for example, "Content-Type" becomes "content-type".
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, because curl hands over
// header lines with their "\r\n"; for example, " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The address as CURLOPT_RESOLVE writes it, and the port; nullopt when unreadable.
std::optional<std::pair<std::string, std::string>> split_socket_address(std::string_view text) {
    const auto parsed = parse_socket_address(text);
    if (!parsed) return std::nullopt;
    const std::string host = parsed->address.to_string();
    // IPv6 addresses are bracketed so their colons cannot be mistaken for the host:port:address
    // separators of a resolve entry; for example, ::1 on port 443 gives ("[::1]", "443").
    return std::make_pair(parsed->address.is_v6() ? "[" + host + "]" : host,
                          std::to_string(parsed->port));
}

// TLS handshake and certificate codes, which finish reports under one shared message.
bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return true;
        default:
            return false;
    }
}

}  // namespace

// std::call_once runs curl_global_init exactly once, even when several clients are built on
// different threads at the same time.
void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::unique_ptr<ResolveList>> build_resolve_list(const HttpClientOptions& options) {
    auto out = std::make_unique<ResolveList>();
    for (const auto& pin : options.pinned_hosts) {
        // Colons, commas and the other listed characters would break the entry format, so names
        // containing any of them are refused.
        if (pin.host.empty() || pin.host.find_first_of(":/[] ,") != std::string::npos)
            return fail("nombre de servidor fijo no válido: " + pin.host);
        if (pin.addresses.empty()) return fail("el servidor " + pin.host + " no tiene direcciones");
        // CURLOPT_RESOLVE holds one entry per host and port; keep the given order inside each.
        std::vector<std::pair<std::string, std::string>> by_port;
        for (const auto& text : pin.addresses) {
            auto split = split_socket_address(text);
            if (!split) return fail("dirección fija no válida: " + text);
            // A linear search keeps ports in first-seen order; each pair holds the port and its
            // comma-joined addresses.
            auto it = std::find_if(by_port.begin(), by_port.end(),
                                   [&](const auto& e) { return e.first == split->second; });
            if (it == by_port.end()) {
                by_port.emplace_back(split->second, split->first);
            } else {
                it->second += "," + split->first;
            }
        }
        for (const auto& [port, addresses] : by_port) {
            const std::string entry = lower(pin.host) + ":" + port + ":" + addresses;
            // On allocation failure curl_slist_append returns null and leaves the old list intact,
            // so out->list is replaced only on success and is still freed by ~ResolveList after an
            // early return.
            curl_slist* grown = curl_slist_append(out->list, entry.c_str());
            if (!grown) return fail("no se pudo preparar el cliente HTTP");
            out->list = grown;
        }
    }
    return out;
}

// Only references to options and resolve are kept, so both must outlive the Transfer.
Transfer::Transfer(const HttpClientOptions& options, const ResolveList& resolve,
                   HttpRequest request)
    : options_(options), resolve_(resolve), request_(std::move(request)) {}

// The easy handle is kept even when prepare fails part way, so it is freed here in every case.
Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
}

// The set lambda records any refused option in ok instead of returning at once, so one check at
// the end covers them all. prepare fails on a failed init, a failed header allocation, an
// unsupported method, or any refused option.
Result<void> Transfer::prepare() {
    ensure_curl_global();
    easy_ = curl_easy_init();
    if (!easy_) return fail("no se pudo preparar la solicitud HTTP");
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) {
        if (curl_easy_setopt(easy_, opt, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // https_only limits both the first URL and every redirect target to https.
    const char* protocols = options_.https_only ? "https" : "http,https";
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // With max_redirects at 0, redirects are not followed and the 3xx response itself is returned.
    if (options_.max_redirects > 0) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, options_.max_redirects);
    }
    // A total_timeout of zero or less sets no overall limit.
    if (options_.total_timeout.count() > 0)
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(options_.pool_idle_timeout.count()));
    // For a pinned host and port, curl connects to the listed addresses instead of resolving the
    // name.
    if (resolve_.list) set(CURLOPT_RESOLVE, resolve_.list);
    if (!options_.use_proxy) {
        // An empty proxy disables every proxy, including the *_proxy environment variables.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_NOPROXY, "*");
    }
    if (!options_.ca_file.empty()) set(CURLOPT_CAINFO, options_.ca_file.c_str());
    // The operating system's own store where the TLS backend can read it (Windows); elsewhere
    // libcurl's system bundle is the default. Not every build knows the flag, so a refusal
    // here is not an error.
    curl_easy_setopt(easy_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    // HTTP/2 where the library has it; a build without it refuses the option and speaks
    // HTTP/1.1, which every peer also serves, so that refusal is not an error either.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

    // Each header becomes one "Name: value" line. curl reads the list while it runs, so the list
    // is a member and is freed only by the destructor.
    for (const auto& [name, value] : request_.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers_, line.c_str());
        if (!grown) return fail("no se pudo preparar la solicitud HTTP");
        headers_ = grown;
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (curl_slist* grown = curl_slist_append(headers_, "Expect:")) headers_ = grown;
    set(CURLOPT_HTTPHEADER, headers_);

    const std::string& m = request_.method;
    // Only GET, HEAD, POST, PUT, DELETE and PATCH are accepted; any other method fails prepare.
    if (m == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (m == "POST" || m == "PUT" || m == "DELETE" || m == "PATCH") {
        // POST always gets an explicit size and body, even when the body is empty. The other
        // methods send one only when it is non-empty. The data pointer is borrowed from request_,
        // which lives as long as the Transfer.
        if (m == "POST" || !request_.body.empty()) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            set(CURLOPT_POSTFIELDS, request_.body.data());
        }
        // CUSTOMREQUEST only renames the verb, so the body set above still goes out; for example,
        // a PUT with a body sends those bytes.
        if (m != "POST") set(CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
        return fail("método HTTP no admitido: " + m);
    }
    if (!ok) return fail("no se pudo preparar la solicitud HTTP");
    return {};
}

// Appends unless max_response_bytes (0 means no limit) would be exceeded. For example, with a cap
// of 1000, 900 bytes held and a 200-byte chunk, 1100 > 1000, so nothing is appended and too_large_
// is set.
std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t bytes = size * n;
    const std::size_t cap = self->options_.max_response_bytes;
    if (cap != 0 && self->response_.body.size() + bytes > cap) {
        self->too_large_ = true;
        return 0;  // makes curl fail the transfer with a write error
    }
    self->response_.body.append(data, bytes);
    return bytes;
}

// Keeps only the last response's headers, because each status line clears what was gathered: after
// a 301 and then a 200, only the 200's headers remain. Lines without a colon, such as the blank
// final line, are skipped.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t bytes = size * n;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        self->response_.headers.clear();  // a new response (redirect or interim) begins
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        self->response_.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
    return bytes;
}

// too_large_ is checked first because curl then reports only a generic write error. Otherwise the
// error buffer text, or curl's generic text when the buffer is empty, becomes the inner error, and
// the code selects the Spanish context.
Result<HttpResponse> Transfer::finish(CURLcode code) {
    if (too_large_) return fail("la respuesta es demasiado grande");
    if (code != CURLE_OK) {
        const std::string detail = error_[0] ? std::string(error_) : curl_easy_strerror(code);
        Error inner(detail);
        if (code == CURLE_OPERATION_TIMEDOUT)
            return std::move(inner).context("se agotó el tiempo de espera de la solicitud");
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
            code == CURLE_COULDNT_RESOLVE_PROXY)
            return std::move(inner).context("no se pudo conectar con el servidor");
        if (is_tls_failure(code))
            return std::move(inner).context("falló la conexión segura con el servidor");
        if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
            return std::move(inner).context("dirección no válida");
        return std::move(inner).context("falló la solicitud HTTP");
    }
    // After followed redirects, the status and effective URL are those of the last request made.
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        response_.url = url;
    return std::move(response_);
}

}  // namespace ks::net_detail
