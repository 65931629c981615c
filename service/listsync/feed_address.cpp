/*
 * Derives the list feed's addresses and the download client's options, and guards list file paths
 * taken from the manifest. A path is joined to the base, both strings are parsed by libcurl, and
 * the join is accepted only when scheme, host and port come out equal.
 */
#include "listsync/feed_address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "net/request_checks.h"

namespace ks::listsync {
namespace {

inline constexpr const char* kBadPathText = "el manifiesto contiene una ruta no válida";

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// Copies libcurl's allocated text into a std::string and frees it. Any failure, such as an absent
// part, yields none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

/// Scheme, host and port of an address as libcurl will use them; none when it does not parse.
std::optional<Origin> origin_of(const std::string& address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so a differing scheme is refused by the
    // comparison rather than by a parse failure.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                             CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME, 0);
    auto host = part(url.get(), CURLUPART_HOST, 0);
    auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty()) return std::nullopt;
    return Origin{*scheme, *host, *port};
}

}  // namespace

HttpClientOptions list_client_options() {
    HttpClientOptions options;
    options.total_timeout = std::chrono::seconds{120};
    options.use_proxy = false;
    options.max_redirects = 0;
    options.max_response_bytes = kMaxListFileBytes;
    return options;
}

std::string feed_base(std::string feed_url) {
    while (!feed_url.empty() && feed_url.back() == '/')
        feed_url.pop_back();
    return feed_url;
}

std::string manifest_address(const std::string& base) {
    return base + "/manifest.json";
}

Result<std::string> list_file_address(const std::string& base, const std::string& path) {
    if (net::has_control_char(path)) {
        return Error("la ruta contiene caracteres de control").context(kBadPathText);
    }
    std::string address = base + "/" + path;
    auto feed = origin_of(base);
    auto target = origin_of(address);
    if (!feed || !target || !(*feed == *target)) {
        return Error("la ruta lleva a otro servidor").context(kBadPathText);
    }
    return address;
}

}  // namespace ks::listsync
