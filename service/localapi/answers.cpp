/*
 * Builds the local API's JSON answers with json::Writer and reads its request bodies through
 * json::read_whole and json::read_record. The record shapes fix each field's index, and the
 * callbacks switch on that index to decide which member the value is stored in. The status and
 * policy writers emit their keys in a fixed order. A reported domain is checked by
 * normalize_event_domain after parsing, as a separate step. Ids in the pairing body may arrive as
 * JSON integers or as decimal strings.
 */
#include "localapi/answers.h"

#include <array>
#include <charconv>

#include "common/ascii.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace ks::localapi {

namespace {

using json::FieldDef;
using json::Presence;

// The order here is the index the parse callback switches on (0 apiUrl, 1 deviceToken, 2
// deviceId), so reordering these entries would store values in the wrong members.
constexpr std::array<FieldDef, 3> kConfigureFields{{
    {"apiUrl", Presence::required},
    {"deviceToken", Presence::required},
    {"deviceId", Presence::defaulted},
}};
constexpr json::RecordShape kConfigureShape{
    "struct ConfigureBody", "struct ConfigureBody with 3 elements", kConfigureFields};

// Index 0 is category and index 1 is domain, as parse_event_body's callback assumes.
constexpr std::array<FieldDef, 2> kEventFields{{
    {"category", Presence::required},
    {"domain", Presence::required},
}};
constexpr json::RecordShape kEventShape{"struct Body", "struct Body with 2 elements", kEventFields};

// Writes JSON null for an empty optional, so the key is still emitted and the record always
// carries every key.
void optional_string(json::Writer& w, const std::optional<std::string>& s) {
    if (s) {
        w.string(*s);
    } else {
        w.null();
    }
}

// An Id: null, an integer in the signed 64-bit range, or a string that is wholly such an integer
// in decimal with an optional sign.
Result<std::optional<std::int64_t>> read_id(const json::Value& v) {
    // A null id leaves the device id unset rather than failing.
    if (v.kind == json::Kind::null) return std::optional<std::int64_t>{};
    if (v.kind == json::Kind::integer) {
        KS_TRY_ASSIGN(auto n, json::read_i64(v));
        return std::optional<std::int64_t>{n};
    }
    if (v.kind != json::Kind::string) return json::invalid_type(v, "an id");
    std::string_view text = v.text;
    // The '+' is stripped by hand because from_chars refuses it: "+42" reads as 42, while "+-42"
    // is refused on the next line.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // from_chars takes an optional "-" and digits only: no space, no second sign.
    if (text.empty() || (plus && text.front() == '-')) return json::invalid_value(v, "an id");
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Requiring the parse to end at the text's end refuses trailing bytes such as "42 " or "42x";
    // an out-of-range value such as "9223372036854775808" fails through ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return json::invalid_value(v, "an id");
    return std::optional<std::int64_t>{n};
}

}  // namespace

std::string not_saved_body(std::string_view message) {
    json::Writer w;
    w.begin_object().key("error").string("no_guardado").key("message").string(message).end_object();
    return w.take();
}

// Optional fields are written as null, never omitted, so a reader can rely on every key being
// present.
std::string status_to_json(const ProtectionStatus& s) {
    json::Writer w;
    w.begin_object();
    w.key("version").string(s.version);
    w.key("configured").boolean(s.configured);
    w.key("deviceId");
    if (s.device_id) {
        w.integer(*s.device_id);
    } else {
        w.null();
    }
    w.key("listVersion");
    optional_string(w, s.list_version);
    w.key("listEntries").unsigned_integer(s.list_entries);
    w.key("policyVersion").integer(s.policy_version);
    w.key("level").unsigned_integer(s.level);
    w.key("effectiveLevel").unsigned_integer(s.effective_level);
    w.key("dnsOk").boolean(s.dns_ok);
    w.key("lastHeartbeatAt");
    optional_string(w, s.last_heartbeat_at);
    w.key("lastError");
    optional_string(w, s.last_error);
    w.end_object();
    return w.take();
}

std::string extension_policy_to_json(const Policy& policy, const ProtectionStatus& status) {
    json::Writer w;
    w.begin_object();
    w.key("allowlist").begin_array();
    for (const auto& name : policy.allowlist)
        w.string(name);
    w.end_array();
    w.key("blockAds").boolean(policy.block_ads);
    w.key("configured").boolean(status.configured);
    // An effective level of 0 is sent as 1 and any other value as it stands: 0 gives 1, and 3
    // gives 3.
    w.key("level").unsigned_integer(status.effective_level == 0 ? 1 : status.effective_level);
    w.end_object();
    return w.take();
}

Result<ConfigureBody> parse_configure_body(std::string_view text) {
    return json::read_whole(text, [](const json::Value& v) -> Result<ConfigureBody> {
        ConfigureBody body;
        // Each field is passed to the callback with its index in kConfigureShape; a failed store
        // makes KS_TRY return that error instead of the body.
        KS_TRY(json::read_record(v, kConfigureShape, [&](std::size_t i, const json::Value& f) {
            switch (i) {
                case 0:
                    return json::store(json::read_string(f), body.api_url);
                case 1:
                    return json::store(json::read_string(f), body.device_token);
                default:
                    // body.device_id starts empty, and read_id also keeps it empty for a JSON
                    // null.
                    return json::store(read_id(f), body.device_id);
            }
        }));
        return body;
    });
}

Result<EventBody> parse_event_body(std::string_view text) {
    return json::read_whole(text, [](const json::Value& v) -> Result<EventBody> {
        EventBody body;
        KS_TRY(json::read_record(v, kEventShape, [&](std::size_t i, const json::Value& f) {
            // Index 0 stores into category and any other index into domain; which category names
            // are allowed is decided by the caller.
            return json::store(json::read_string(f), i == 0 ? body.category : body.domain);
        }));
        return body;
    });
}

std::optional<std::string> normalize_event_domain(std::string_view domain) {
    // Trimming comes before lower-casing and dot removal, so " Example.COM. " becomes
    // "example.com".
    std::string name = ascii_lower(std::string(trim_unicode_space(domain)));
    // Every trailing dot is dropped, so "a.b.." becomes "a.b"; a name made only of dots ends up
    // empty and is refused below.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    // Both the 253-byte limit and the dot test apply after stripping, so a single label such as
    // "localhost" is refused.
    if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos)
        return std::nullopt;
    // label counts the bytes of the current label and resets at each dot. A zero count when a dot
    // is reached means an empty label, as in "a..b" or ".a".
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return std::nullopt;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        // Only ASCII lower-case letters, digits and hyphens pass, since ascii_lower has already
        // folded upper case. A 64th byte in one label fails.
        if (!ok || ++label > 63) return std::nullopt;
    }
    if (label == 0) return std::nullopt;
    return name;
}

}  // namespace ks::localapi
