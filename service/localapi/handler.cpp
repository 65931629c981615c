/*
 * Routes each request by its method and exact target to a private handler, which returns a status
 * and a body. The result is then wrapped in an Answer with Content-Type and, for allowed origins,
 * CORS headers. The event and configure routes check the Origin header first and answer 404, as
 * for an unknown route, when the origin is refused. Only then do they parse and validate the body
 * before touching SharedState. A request without an Origin header passes the origin checks.
 */
#include "localapi/handler.h"

#include "common/ascii.h"
#include "common/utf8.h"
#include "localapi/answers.h"
#include "localapi/origins.h"

namespace ks::localapi {

namespace {

struct Routed {
    unsigned status;
    std::string body;
};

Routed fixed(unsigned status, std::string_view body) {
    return {status, std::string(body)};
}

// Header names match without regard to case, and the first Origin header wins; without one the
// result is none.
std::optional<std::string_view> find_origin(std::span<const Header> headers) {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, "Origin")) return std::string_view(h.value);
    return std::nullopt;
}

// A body that is not UTF-8 counts as empty, which no JSON reader accepts.
std::string_view body_text(std::string_view body) {
    return is_valid_utf8(body) ? body : std::string_view();
}

Routed get_status(SharedState& state) {
    return {200, status_to_json(state.status())};
}

Routed get_extension_policy(SharedState& state) {
    const auto status = state.status();
    const auto policy = state.policy_copy();
    return {200, extension_policy_to_json(policy, status)};
}

Routed post_extension_event(SharedState& state, std::optional<std::string_view> origin,
                            std::optional<std::string_view> body) {
    // Only the application and browser extensions may raise block alerts; a web page's forged
    // report would reach the user's allies.
    if (origin && !is_cors_allowed(*origin)) return fixed(404, kBodyNotFound);
    // No body means the request body was longer than kMaxRequestBody and was left unread.
    if (!body) return fixed(400, kBodyBadEvent);
    // A body that is not UTF-8 becomes empty text, fails parsing, and gets the same 400 as
    // malformed JSON.
    auto parsed = parse_event_body(body_text(*body));
    if (!parsed) return fixed(400, kBodyBadEvent);
    Category category;
    // Only these two category names are accepted; any other name gets 400.
    if (parsed->category == "explicito") {
        category = Category::explicito;
    } else if (parsed->category == "sugerente") {
        category = Category::sugerente;
    } else {
        return fixed(400, kBodyBadEvent);
    }
    auto domain = normalize_event_domain(parsed->domain);
    if (!domain) return fixed(400, kBodyBadEvent);
    state.record_block(*domain, category);
    return fixed(200, kBodyOk);
}

Routed post_configure(SharedState& state, std::optional<std::string_view> origin,
                      std::optional<std::string_view> body) {
    // Pairing is stricter than events: only the exact application origins may pair, and extension
    // origins get 404.
    if (origin && !is_application_origin(*origin)) return fixed(404, kBodyNotFound);
    if (!body) return fixed(400, kBodyUnreadablePairing);
    auto parsed = parse_configure_body(body_text(*body));
    if (!parsed) return fixed(400, kBodyUnreadablePairing);
    if (!parsed->device_token.starts_with(kDeviceTokenPrefix) ||
        !parsed->api_url.starts_with("https://"))
        return fixed(400, kBodyBadPairing);

    Config next;
    next.api_url = parsed->api_url;
    next.device_token = parsed->device_token;
    next.device_id = parsed->device_id;
    // lists_url always takes the default, because the pairing body has no field for it.
    next.lists_url = default_lists_url();
    auto linked = state.link_device(std::move(next));
    // A failed save answers 500 with the error's message, and an already-linked device answers
    // 409.
    if (!linked) return {500, not_saved_body(linked.error().message())};
    if (*linked == LinkOutcome::already_linked) return fixed(409, kBodyAlreadyLinked);
    return fixed(200, kBodyOk);
}

}  // namespace

Answer handle_request(SharedState& state, std::string_view method, std::string_view target,
                      std::span<const Header> headers, std::optional<std::string_view> body) {
    const auto origin = find_origin(headers);
    Routed routed;
    // OPTIONS answers 204 for any target, which lets preflight requests succeed; CORS headers are
    // still added only for allowed origins.
    if (method == "OPTIONS") {
        routed = {204, ""};
    } else if (method == "GET" && target == "/status") {
        routed = get_status(state);
    } else if (method == "GET" && target == "/extension/policy") {
        routed = get_extension_policy(state);
    } else if (method == "POST" && target == "/extension/event") {
        routed = post_extension_event(state, origin, body);
    } else if (method == "POST" && target == "/configure") {
        routed = post_configure(state, origin, body);
    } else {
        routed = fixed(404, kBodyNotFound);
    }

    Answer answer;
    answer.status = routed.status;
    answer.body = std::move(routed.body);
    answer.headers.emplace_back("Content-Type", "application/json");
    // CORS headers echo the caller's own origin and are added for every route and status, 404 and
    // 204 included.
    if (origin && is_cors_allowed(*origin)) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
        answer.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    }
    return answer;
}

}  // namespace ks::localapi
