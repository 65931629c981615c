#include "localapi/handler.h"

#include "common/utf8.h"
#include "localapi/answers.h"
#include "localapi/config_save.h"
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

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> find_origin(std::span<const Header> headers) {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, "Origin")) return std::string_view(h.value);
    return std::nullopt;
}

// A body that is not UTF-8 counts as empty, which no JSON reader accepts.
std::string_view body_text(std::string_view body) {
    return is_valid_utf8(body) ? body : std::string_view();
}

Routed get_status(ApiContext& ctx) {
    return {200, status_to_json(ctx.status.clone())};
}

Routed get_extension_policy(ApiContext& ctx) {
    const auto status = ctx.status.clone();
    const auto policy = ctx.filter.policy_copy();
    return {200, extension_policy_to_json(policy, status)};
}

Routed post_extension_event(ApiContext& ctx, std::optional<std::string_view> origin,
                            std::optional<std::string_view> body) {
    // Only the application and browser extensions may raise block alerts; a web page's forged
    // report would reach the user's allies.
    if (origin && !is_cors_allowed(*origin)) return fixed(404, kBodyNotFound);
    if (!body) return fixed(400, kBodyBadEvent);
    auto parsed = parse_event_body(body_text(*body));
    if (!parsed) return fixed(400, kBodyBadEvent);
    Category category;
    if (parsed->category == "explicito") {
        category = Category::explicito;
    } else if (parsed->category == "sugerente") {
        category = Category::sugerente;
    } else {
        return fixed(400, kBodyBadEvent);
    }
    auto domain = normalize_event_domain(parsed->domain);
    if (!domain) return fixed(400, kBodyBadEvent);
    const std::uint8_t effective =
        ctx.status.update([](ProtectionStatus& s) { return s.effective_level; });
    ctx.filter.record_block(*domain, category, effective == 0 ? 1 : effective);
    return fixed(200, kBodyOk);
}

Routed post_configure(ApiContext& ctx, std::optional<std::string_view> origin,
                      std::optional<std::string_view> body) {
    if (origin && !is_application_origin(*origin)) return fixed(404, kBodyNotFound);
    if (!body) return fixed(400, kBodyUnreadablePairing);
    auto parsed = parse_configure_body(body_text(*body));
    if (!parsed) return fixed(400, kBodyUnreadablePairing);
    if (!parsed->device_token.starts_with(kDeviceTokenPrefix) ||
        !parsed->api_url.starts_with("https://"))
        return fixed(400, kBodyBadPairing);

    return ctx.config.with_lock([&](std::optional<Config>& held) -> Routed {
        if (held && held->device_token != parsed->device_token)
            return fixed(409, kBodyAlreadyLinked);
        Config next;
        next.api_url = parsed->api_url;
        next.device_token = parsed->device_token;
        next.device_id = parsed->device_id;
        next.lists_url = default_lists_url();
        if (auto saved = save_config(ctx.data_dir, next); !saved)
            return {500, not_saved_body(saved.error().message())};
        held = std::move(next);
        ctx.status.update([&](ProtectionStatus& s) {
            s.configured = true;
            s.device_id = parsed->device_id;
            ctx.wake.notify();
        });
        return fixed(200, kBodyOk);
    });
}

}  // namespace

Answer handle_request(ApiContext& ctx, std::string_view method, std::string_view target,
                      std::span<const Header> headers, std::optional<std::string_view> body) {
    const auto origin = find_origin(headers);
    Routed routed;
    if (method == "OPTIONS") {
        routed = {204, ""};
    } else if (method == "GET" && target == "/status") {
        routed = get_status(ctx);
    } else if (method == "GET" && target == "/extension/policy") {
        routed = get_extension_policy(ctx);
    } else if (method == "POST" && target == "/extension/event") {
        routed = post_extension_event(ctx, origin, body);
    } else if (method == "POST" && target == "/configure") {
        routed = post_configure(ctx, origin, body);
    } else {
        routed = fixed(404, kBodyNotFound);
    }

    Answer answer;
    answer.status = routed.status;
    answer.body = std::move(routed.body);
    answer.headers.emplace_back("Content-Type", "application/json");
    if (origin && is_cors_allowed(*origin)) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
        answer.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    }
    return answer;
}

}  // namespace ks::localapi
