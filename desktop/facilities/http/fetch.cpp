#include "facilities/http/fetch.h"

#include <algorithm>
#include <cctype>

#include "core/base64.h"
#include "core/constants.h"
#include "core/permissions.h"

namespace ksd {
namespace {

bool same_name(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool valid_token(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

}  // namespace

Headers fetch_headers(Headers given, const std::string& page_origin,
                      const std::string& user_agent) {
    const auto has = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& h) { return same_name(h.first, name); });
    };
    if (!has("user-agent")) given.emplace_back("user-agent", user_agent);
    if (!has("origin")) given.emplace_back("Origin", page_origin);
    std::erase_if(given,
                  [](const auto& h) { return same_name(h.first, "origin") && h.second.empty(); });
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

ks::Result<void> HttpFetch::check_scope(std::string_view url) const {
    return check_http_scope(url, settings_.scope);
}

ks::Result<std::uint64_t> HttpFetch::prepare(HttpRequest request, const std::string& page_origin) {
    if (auto ok = check_scope(request.url); !ok) return std::move(ok).error();
    std::transform(
        request.method.begin(), request.method.end(), request.method.begin(),
        [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (!valid_token(request.method)) return ks::fail("método HTTP no válido: " + request.method);
    for (const auto& [name, value] : request.headers)
        if (!valid_token(name) || value.find_first_of("\r\n") != std::string::npos)
            return ks::fail("cabecera no válida: " + name);
    request.headers = fetch_headers(std::move(request.headers), page_origin, user_agent());
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    pending_[rid] = std::move(pending);
    return rid;
}

std::shared_ptr<HttpFetch::Pending> HttpFetch::take(std::uint64_t rid, bool erase) {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return nullptr;
    auto found = it->second;
    if (erase) pending_.erase(it);
    return found;
}

void HttpFetch::send(std::uint64_t rid, Reply reply) {
    auto pending = take(rid, false);
    if (!pending || pending->sending) return reply(ks::fail("petición desconocida o ya enviada"));
    pending->sending = true;
    workers_.submit([this, pending, rid, reply = std::move(reply)]() mutable {
        const HopCheck hop = [this](const std::string& url) { return check_scope(url); };
        auto result =
            perform_http(pending->request, options_, hop, cookies_.get(), pending->cancelled);
        ui_.post(
            [this, pending, rid, reply = std::move(reply), result = std::move(result)]() mutable {
                if (!result) {
                    {
                        std::lock_guard lock(mutex_);
                        pending_.erase(rid);
                    }
                    return reply(std::move(result).error());
                }
                auto& r = result.value();
                nlohmann::json headers = nlohmann::json::array();
                for (const auto& [name, value] : r.headers)
                    headers.push_back({name, value});
                nlohmann::json answer = {{"status", r.status},
                                         {"statusText", r.status_text},
                                         {"url", r.url},
                                         {"headers", headers},
                                         {"rid", rid}};
                pending->response = std::move(r);
                reply(std::move(answer));
            });
    });
}

void HttpFetch::read_body(std::uint64_t rid, Reply reply) {
    auto pending = take(rid, true);
    if (!pending || !pending->response)
        return reply(ks::fail("petición desconocida o sin respuesta"));
    reply(nlohmann::json(base64_encode(pending->response->body)));
}

void HttpFetch::cancel(std::uint64_t rid) {
    if (auto pending = take(rid, true)) pending->cancelled = true;
}

namespace {

// The request's fields from the page's {url, method, headers, body}; the URL's scope is checked
// before the rest is read.
ks::Result<HttpRequest> request_from(const nlohmann::json& args, const HttpFetch& http) {
    HttpRequest req;
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return ks::fail("falta la URL de la petición");
    req.url = url->get<std::string>();
    if (auto ok = http.check_scope(req.url); !ok) return std::move(ok).error();
    if (const auto m = args.find("method"); m != args.end() && m->is_string())
        req.method = m->get<std::string>();
    if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
        if (!h->is_array()) return ks::fail("cabeceras no válidas");
        for (const auto& pair : *h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                return ks::fail("cabeceras no válidas");
            req.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (const auto b = args.find("body"); b != args.end() && !b->is_null()) {
        if (!b->is_string()) return ks::fail("cuerpo no válido");
        auto bytes = base64_decode(b->get<std::string>());
        if (!bytes) return ks::fail("cuerpo no válido: base64 incorrecto");
        req.body = std::move(*bytes);
        req.has_body = true;
    }
    return req;
}

// Ids are issued from 1: a call without a usable id names no request.
std::uint64_t rid_of(const nlohmann::json& args) {
    auto rid = id_arg(args, "rid");
    return rid ? rid.value() : 0;
}

}  // namespace

void register_http_commands(CommandTable& table, HttpFetch& http) {
    table.add_sync(
        "http.fetch",
        [&http](const nlohmann::json& args, const Caller& caller) -> ks::Result<nlohmann::json> {
            auto request = request_from(args, http);
            if (!request) return std::move(request).error();
            auto rid = http.prepare(std::move(request).value(), caller.origin);
            if (!rid) return std::move(rid).error();
            return nlohmann::json{{"rid", rid.value()}};
        });
    table.add("http.fetch_send", [&http](const nlohmann::json& args, const Caller&, Reply reply) {
        http.send(rid_of(args), std::move(reply));
    });
    table.add("http.fetch_read_body",
              [&http](const nlohmann::json& args, const Caller&, Reply reply) {
                  http.read_body(rid_of(args), std::move(reply));
              });
    for (const auto* name : {"http.fetch_cancel", "http.fetch_cancel_body"})
        table.add_sync(name, [&http](const nlohmann::json& args, const Caller&) {
            http.cancel(rid_of(args));
            return ks::Result<nlohmann::json>(nlohmann::json(nullptr));
        });
}

}  // namespace ksd
