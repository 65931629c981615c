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
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool valid_token(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

ks::Result<std::uint64_t> rid_of(const nlohmann::json& args) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return ks::fail("falta el identificador de la petición");
    return it->get<std::uint64_t>();
}

}  // namespace

Headers fetch_headers(Headers given, const std::string& page_origin, const std::string& user_agent) {
    const auto has = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(), [&](const auto& h) { return same_name(h.first, name); });
    };
    if (!has("user-agent")) given.emplace_back("user-agent", user_agent);
    if (!has("origin")) given.emplace_back("Origin", page_origin);
    std::erase_if(given, [](const auto& h) { return same_name(h.first, "origin") && h.second.empty(); });
    return given;
}

std::string HttpFetch::user_agent() { return std::string(constants::package_name) + "-http/" + std::string(constants::version); }

HttpFetch::HttpFetch(UiDispatcher& ui, WorkerPool& workers, std::unique_ptr<CookieStore> cookies,
                     ClientOptions options)
    : ui_(ui), workers_(workers), cookies_(std::move(cookies)), options_(std::move(options)) {}

ks::Result<nlohmann::json> HttpFetch::fetch(const nlohmann::json& args, const std::string& page_origin) {
    auto pending = std::make_shared<Pending>();
    auto& req = pending->request;
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return ks::fail("falta la URL de la petición");
    req.url = url->get<std::string>();
    if (auto ok = check_http_scope(req.url); !ok) return std::move(ok).error();
    if (const auto m = args.find("method"); m != args.end() && m->is_string()) req.method = m->get<std::string>();
    std::transform(req.method.begin(), req.method.end(), req.method.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (!valid_token(req.method)) return ks::fail("método HTTP no válido: " + req.method);
    Headers given;
    if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
        if (!h->is_array()) return ks::fail("cabeceras no válidas");
        for (const auto& pair : *h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return ks::fail("cabeceras no válidas");
            const auto name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
            if (!valid_token(name) || value.find_first_of("\r\n") != std::string::npos)
                return ks::fail("cabecera no válida: " + name);
            given.emplace_back(name, value);
        }
    }
    req.headers = fetch_headers(std::move(given), page_origin, user_agent());
    if (const auto b = args.find("body"); b != args.end() && !b->is_null()) {
        if (!b->is_string()) return ks::fail("cuerpo no válido");
        auto bytes = base64_decode(b->get<std::string>());
        if (!bytes) return ks::fail("cuerpo no válido: base64 incorrecto");
        req.body = std::move(*bytes);
        req.has_body = true;
    }
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    pending_[rid] = std::move(pending);
    return nlohmann::json{{"rid", rid}};
}

std::shared_ptr<HttpFetch::Pending> HttpFetch::take(const nlohmann::json& args, bool erase) {
    auto rid = rid_of(args);
    if (!rid) return nullptr;
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid.value());
    if (it == pending_.end()) return nullptr;
    auto found = it->second;
    if (erase) pending_.erase(it);
    return found;
}

void HttpFetch::send(const nlohmann::json& args, Reply reply) {
    auto pending = take(args, false);
    if (!pending || pending->sending) return reply(ks::fail("petición desconocida o ya enviada"));
    pending->sending = true;
    const auto rid = rid_of(args).value();
    workers_.submit([this, pending, rid, reply = std::move(reply)]() mutable {
        auto result = perform_http(pending->request, options_, check_http_scope, cookies_.get(), pending->cancelled);
        ui_.post([this, pending, rid, reply = std::move(reply), result = std::move(result)]() mutable {
            if (!result) {
                {
                    std::lock_guard lock(mutex_);
                    pending_.erase(rid);
                }
                return reply(std::move(result).error());
            }
            auto& r = result.value();
            nlohmann::json headers = nlohmann::json::array();
            for (const auto& [name, value] : r.headers) headers.push_back({name, value});
            nlohmann::json answer = {{"status", r.status}, {"statusText", r.status_text}, {"url", r.url},
                                     {"headers", headers}, {"rid", rid}};
            pending->response = std::move(r);
            reply(std::move(answer));
        });
    });
}

void HttpFetch::read_body(const nlohmann::json& args, Reply reply) {
    auto pending = take(args, true);
    if (!pending || !pending->response) return reply(ks::fail("petición desconocida o sin respuesta"));
    reply(nlohmann::json(base64_encode(pending->response->body)));
}

ks::Result<nlohmann::json> HttpFetch::cancel(const nlohmann::json& args) {
    if (auto pending = take(args, true)) pending->cancelled = true;
    return nlohmann::json(nullptr);
}

}  // namespace ksd
