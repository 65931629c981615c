/*
 * Turns a page's "http.fetch" call into a checked request, runs it on a worker through
 * perform_http, and answers on the user-interface thread. The request goes from
 * fetch_request_from_json to prepared (scope, method, headers), then fetch records a Flight under
 * the page's id and submits it, and finish frees the id and answers. The Flight's flag is shared
 * by cancel, shutdown and the running exchange. working_ lets the destructor wait for the pool's
 * tasks, and alive_ lets late outcomes be dropped.
 */
#include "facilities/http/fetch.h"

#include <algorithm>
#include <cctype>

#include "core/base64.h"
#include "core/constants.h"
#include "core/permissions.h"

namespace ksd {
namespace {

// Compares header names without regard to ASCII case, so "Origin" matches "origin"; names of
// different length never match.
bool same_name(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// True for a non-empty string of HTTP token characters: letters, digits and the listed symbols. A
// space, colon or CR makes it false.
bool valid_token(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// The page's id for a request: a positive integer (JSON numbers from a page's own literals may
// arrive signed).
ks::Result<std::uint64_t> rid_from(const nlohmann::json& args) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer()) return ks::fail("falta el argumento rid");
    // An unsigned value is taken as is, 0 included, which fetch then refuses. A signed one must be
    // above zero, so -3 fails here.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    if (value <= 0) return ks::fail("id de petición no válido: " + std::to_string(value));
    return static_cast<std::uint64_t>(value);
}

}  // namespace

Headers fetch_headers(Headers given, const std::optional<std::string>& origin,
                      const std::string& user_agent) {
    const auto has = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& h) { return same_name(h.first, name); });
    };
    if (!has("user-agent")) given.emplace_back("user-agent", user_agent);
    if (origin && !has("origin")) given.emplace_back("Origin", *origin);
    std::erase_if(given, [&](const auto& h) {
        return same_name(h.first, "origin") && (!origin || h.second.empty());
    });
    return given;
}

std::string HttpFetch::user_agent() {
    return std::string(constants::kPackageName) + "-http/" + std::string(constants::kVersion);
}

HttpFetch::HttpFetch(const HttpSettings& settings, UiDispatcher& ui, WorkerPool& workers,
                     std::unique_ptr<CookieStore> cookies, ClientOptions options)
    : settings_(settings),
      ui_(ui),
      workers_(workers),
      cookies_(std::move(cookies)),
      options_(std::move(options)) {}

// shutdown makes every running exchange give up. This then waits until each task the pool holds
// has run or been dropped, as those tasks use this object's members.
HttpFetch::~HttpFetch() {
    shutdown();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return working_ == 0; });
}

void HttpFetch::shutdown() {
    *alive_ = false;
    std::lock_guard lock(mutex_);
    for (auto& [rid, flight] : flights_)
        flight->cancelled = true;
}

ks::Result<void> HttpFetch::check_scope(std::string_view url) const {
    return check_http_scope(url, settings_.scope);
}

// The request as it will be sent: in scope, a valid method and headers, the facility's headers.
ks::Result<HttpRequest> HttpFetch::prepared(HttpRequest out, bool omit_origin,
                                            const std::string& page_origin) const {
    // Scope is checked first, so a URL outside it fails before the method or headers are looked
    // at.
    if (auto ok = check_scope(out.url); !ok) return std::move(ok).error();
    std::transform(out.method.begin(), out.method.end(), out.method.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    if (!valid_token(out.method)) return ks::fail("método HTTP no válido: " + out.method);
    // A CR or LF in a value could end the header line and start another, so such a value is
    // refused.
    for (const auto& [name, value] : out.headers)
        if (!valid_token(name) || value.find_first_of("\r\n") != std::string::npos)
            return ks::fail("cabecera no válida: " + name);
    std::optional<std::string> origin;
    if (!omit_origin) origin = page_origin;
    out.headers = fetch_headers(std::move(out.headers), origin, user_agent());
    return out;
}

void HttpFetch::fetch(FetchRequest request, const std::string& page_origin, FetchDone done) {
    const auto rid = request.rid;
    auto ready = prepared(std::move(request.http), request.omit_origin, page_origin);
    if (!ready) return done(std::move(ready).error());
    // A bad request fails before the id is looked at. A refusal here answers at once, on the
    // calling thread.
    if (rid == 0) return done(ks::fail("id de petición no válido: 0"));
    auto flight = std::make_shared<Flight>();
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so a second request with an id still in flight
        // is refused and the first keeps running.
        taken = !flights_.emplace(rid, flight).second;
        if (!taken) ++working_;
        flight->cancelled = !*alive_;  // after shutdown nothing goes out any more
    }
    if (taken)
        return done(ks::fail("ya hay una petición en curso con el id " + std::to_string(rid)));
    // Counts the task until it has run or the pool dropped it, whichever comes first.
    const auto work = std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard lock(mutex_);
        --working_;
        idle_.notify_all();
    });
    // alive is a copy of the shared pointer, not this object's member, so the posted answer can
    // test it after the facility is gone. The flight is captured so its flag lives as long as the
    // exchange.
    workers_.submit([this, rid, flight, work, alive = alive_, request = std::move(ready).value(),
                     done = std::move(done)]() mutable {
        const HopCheck hop = [this](const std::string& url) { return check_scope(url); };
        auto result =
            perform_http(std::move(request), options_, hop, cookies_.get(), flight->cancelled);
        // finish runs on the user-interface thread; once shutdown has cleared the flag, the
        // outcome is dropped unanswered.
        ui_.post([this, rid, alive = std::move(alive), result = std::move(result),
                  done = std::move(done)]() mutable {
            if (*alive) finish(rid, std::move(result), done);
        });
    });
}

// On the user-interface thread: the id is free again before the page hears the outcome, so it
// may reuse it at once. A request cancelled before this point answers cancelled, even when its
// exchange had already ended.
void HttpFetch::finish(std::uint64_t rid, ks::Result<HttpResponse> result, const FetchDone& done) {
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        // An id not found here yields no cancellation, and the result is answered as it came.
        if (const auto it = flights_.find(rid); it != flights_.end()) {
            cancelled = it->second->cancelled.load();
            flights_.erase(it);
        }
    }
    if (cancelled) return done(ks::fail("petición cancelada"));
    done(std::move(result));
}

void HttpFetch::cancel(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    // Only sets the flag: the exchange ends at its next transfer callback and finish answers
    // cancelled. The id stays taken until then.
    if (const auto it = flights_.find(rid); it != flights_.end()) it->second->cancelled = true;
}

// Includes requests still queued for a worker, since an entry lives from fetch until finish.
std::size_t HttpFetch::in_flight() const {
    std::lock_guard lock(mutex_);
    return flights_.size();
}

ks::Result<FetchRequest> fetch_request_from_json(const nlohmann::json& args) {
    FetchRequest out;
    auto rid = rid_from(args);
    if (!rid) return std::move(rid).error();
    out.rid = rid.value();
    auto url = text_arg(args, "url");
    if (!url) return ks::fail("falta la URL de la petición");
    out.http.url = std::move(url).value();
    // An absent field and a null field both keep the default: method GET, no headers, no body,
    // Origin sent.
    if (const auto m = args.find("method"); m != args.end() && !m->is_null()) {
        if (!m->is_string()) return ks::fail("método HTTP no válido");
        out.http.method = m->get<std::string>();
    }
    if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
        if (!h->is_array()) return ks::fail("cabeceras no válidas");
        for (const auto& pair : *h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                return ks::fail("cabeceras no válidas");
            out.http.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (const auto b = args.find("body"); b != args.end() && !b->is_null()) {
        if (!b->is_string()) return ks::fail("cuerpo no válido");
        auto bytes = base64_decode(b->get<std::string>());
        if (!bytes) return ks::fail("cuerpo no válido: base64 incorrecto");
        out.http.body = std::move(*bytes);
        // Set whenever the body decodes, even to zero bytes, so an empty body still counts as
        // given.
        out.http.has_body = true;
    }
    if (const auto o = args.find("omitOrigin"); o != args.end() && !o->is_null()) {
        if (!o->is_boolean()) return ks::fail("omitOrigin no válido");
        out.omit_origin = o->get<bool>();
    }
    return out;
}

// Headers become [name, value] pairs in their order, so repeated names stay apart.
nlohmann::json fetch_response_json(const HttpResponse& response) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : response.headers)
        headers.push_back({name, value});
    return {{"status", response.status},
            {"statusText", response.status_text},
            {"url", response.url},
            {"headers", std::move(headers)},
            {"body", base64_encode(response.body)}};
}

void register_http_commands(CommandTable& table, HttpFetch& http) {
    // A malformed argument list is answered at once; otherwise the reply comes through done on the
    // user-interface thread.
    table.add("http.fetch", [&http](const nlohmann::json& args, const Caller& caller, Reply reply) {
        auto request = fetch_request_from_json(args);
        if (!request) return reply(std::move(request).error());
        http.fetch(std::move(request).value(), caller.origin,
                   [reply = std::move(reply)](ks::Result<HttpResponse> result) {
                       if (!result) return reply(std::move(result).error());
                       reply(fetch_response_json(result.value()));
                   });
    });
    // Answers null whether or not the id was in flight; the cancelled request itself answers
    // through its own reply.
    table.add_sync("http.fetch_cancel", [&http](const nlohmann::json& args, const Caller&) {
        auto rid = rid_from(args);
        if (!rid) return ks::Result<nlohmann::json>(std::move(rid).error());
        http.cancel(rid.value());
        return ks::Result<nlohmann::json>(nlohmann::json(nullptr));
    });
}

}  // namespace ksd
