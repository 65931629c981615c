/*
 * Performs an HTTP exchange with libcurl and follows redirects itself, so each target passes the
 * caller's HopCheck before it is requested. Each hop builds a fresh easy handle and an Exchange
 * for the body, header and progress callbacks to fill in. The progress callback also lets another
 * thread stop the transfer through the cancelled flag. One deadline spans all hops, and cookies
 * are attached before and saved after each hop.
 */
#include "facilities/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "facilities/http/cookie_store.h"

namespace ksd {
namespace {

// Per-hop state handed to the libcurl callbacks through their user pointer.
struct Exchange {
    HttpResponse response;
    const std::atomic<bool>* cancelled = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->response.body.insert(ex->response.body.end(), data, data + size * count);
    // Returning the full byte count tells libcurl the data was consumed; any other value would
    // abort the transfer.
    return size * count;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string line(data, size * count);
    // From a status line such as "HTTP/1.1 200 OK", the text after the second space, "OK", is
    // kept; with no second space the text is empty.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after an interim 1xx answer): start over.
        ex->response.headers.clear();
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        ex->response.status_text = second == std::string::npos ? "" : trim(line.substr(second + 1));
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        ex->response.headers.emplace_back(trim(line.substr(0, colon)),
                                          trim(line.substr(colon + 1)));
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer, which is how a cancellation set elsewhere
    // stops a running hop.
    return static_cast<Exchange*>(user)->cancelled->load() ? 1 : 0;
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Resolves a Location value against the URL it came from.
ks::Result<std::string> resolve_location(const std::string& base, const std::string& location) {
    // The base is set first and the Location applied on top of it, so relative values resolve
    // against the current URL. Unsupported schemes are allowed to parse, leaving the decision
    // about them to the hop check.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        return ks::fail("redirección no válida: " + location);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return ks::fail("redirección no válida: " + location);
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

ks::Result<HttpResponse> perform_http(HttpRequest request, const ClientOptions& options,
                                      const HopCheck& check, CookieStore* cookies,
                                      const std::atomic<bool>& cancelled) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_s);
    for (int hop = 0;; ++hop) {
        if (cancelled.load()) return ks::fail("petición cancelada");
        // The time limit covers the whole exchange: each hop gets what is left of it.
        long left_ms = 0;
        if (options.timeout_s > 0) {
            left_ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left_ms <= 0)
                return ks::fail(std::string("error de red: ") +
                                curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        }
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        if (!curl) return ks::fail("no se pudo preparar la petición");
        Exchange ex;
        ex.cancelled = &cancelled;
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // The loop below follows redirects instead of libcurl, so every target is checked.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // The "*" value disables every proxy, including ones named in the environment.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
        if (left_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);
        if (options.stall_timeout_s > 0) {
            // A transfer that stays below 1 byte per second for stall_timeout_s seconds is
            // aborted.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
        }
        // An empty string requests every encoding libcurl supports and has libcurl decode the
        // body.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        if (cookies) cookies->attach(h);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        if (request.has_body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
        curl_slist* list = nullptr;
        // libcurl adds "Expect" and a form content type of its own unless told not to.
        list = curl_slist_append(list, "Expect:");
        bool has_type = false;
        for (const auto& [name, value] : request.headers) {
            has_type = has_type || same_name(name, "content-type");
            // libcurl sends "Name;" as a header with an empty value, while "Name:" would remove
            // that header.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        // When the caller gives no content type, "Content-Type:" stops libcurl from adding its
        // form type for the body.
        if (request.has_body && !has_type) list = curl_slist_append(list, "Content-Type:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        const CURLcode code = curl_easy_perform(h);
        curl_slist_free_all(list);
        if (cookies) cookies->save();
        // Checked before the result code, so a cancelled transfer reports cancellation rather than
        // libcurl's abort error.
        if (cancelled.load()) return ks::fail("petición cancelada");
        if (code != CURLE_OK)
            return ks::fail(std::string("error de red: ") + curl_easy_strerror(code));
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.response.status);
        ex.response.url = request.url;

        const long s = ex.response.status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        std::string location;
        for (const auto& [name, value] : ex.response.headers)
            if (same_name(name, "location")) location = value;
        // Other statuses, and redirects without a Location, are answered as they are.
        if (!redirect || location.empty()) return std::move(ex.response);
        // With max_redirects at 5, hops 0 to 4 may follow a redirect and a redirect on hop 5
        // fails, so at most five are followed.
        if (hop >= options.max_redirects) return ks::fail("demasiadas redirecciones");
        auto next = resolve_location(request.url, location);
        if (!next) return std::move(next).error();
        if (auto ok = check(next.value()); !ok) return std::move(ok).error();
        request.url = next.value();
        // 303, and 301/302 after a POST, continue as a GET without a body, as browsers do.
        if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
            // A HEAD request stays HEAD, but its body fields are cleared all the same.
            if (request.method != "HEAD") request.method = "GET";
            request.has_body = false;
            request.body.clear();
            std::erase_if(request.headers, [](const auto& header) {
                return same_name(header.first, "content-type") ||
                       same_name(header.first, "content-length");
            });
        }
    }
}

}  // namespace ksd
