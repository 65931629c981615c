/*
 * Reads and writes the device link record. deserialize_config hands a field table to
 * json::read_record, whose callback gets each field's index in that table and stores the parsed
 * value into the matching Config member. config_to_json writes the same four keys in the same
 * order.
 */
#include "records/config.h"

#include <array>

#include "common/json_writer.h"

namespace ks {
namespace {

// The list feed's host, written once.
constexpr const char* kListsFeedUrl = "https://listas.korinselden.app";

using json::FieldDef;
using json::Presence;

// The switch in deserialize_config depends on these positions, so reordering this table changes
// which member each key fills. A missing defaulted field keeps Config's own default.
constexpr std::array<FieldDef, 4> kConfigFields{{
    {"apiUrl", Presence::required},
    {"deviceToken", Presence::required},
    {"deviceId", Presence::defaulted},
    {"listsUrl", Presence::defaulted},
}};
constexpr json::RecordShape kConfigShape{"struct Config", "struct Config with 4 elements",
                                         kConfigFields};

}  // namespace

std::string default_lists_url() {
    return kListsFeedUrl;
}

Result<Config> deserialize_config(const json::Value& v) {
    Config c;
    KS_TRY(json::read_record(v, kConfigShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0:
                return json::store(json::read_string(f), c.api_url);
            case 1:
                return json::store(json::read_string(f), c.device_token);
            case 2:
                return json::store(json::read_optional(f, json::read_i64), c.device_id);
            default:
                // Index 3 lands here, so listsUrl must stay last in the table.
                return json::store(json::read_string(f), c.lists_url);
        }
    }));
    return c;
}

std::string config_to_json(const Config& c) {
    json::Writer w(true);
    w.begin_object();
    w.key("apiUrl").string(c.api_url);
    w.key("deviceToken").string(c.device_token);
    // deviceId is always written, as null when absent, so the file always carries all four keys.
    w.key("deviceId");
    if (c.device_id) {
        w.integer(*c.device_id);
    } else {
        w.null();
    }
    w.key("listsUrl").string(c.lists_url);
    w.end_object();
    return w.take();
}

}  // namespace ks
