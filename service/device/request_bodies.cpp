/*
 * Builds the JSON bodies of the heartbeat and the event upload with the streaming writer; keys
 * appear in the order of the calls.
 */
#include "device/request_bodies.h"

#include "common/json_writer.h"

namespace ks::device {

std::string heartbeat_body(const std::optional<std::string>& list_version,
                           std::int64_t policy_version, bool dns_ok) {
    json::Writer w;
    w.begin_object();
    w.key("appVersion").string(kAppVersion);
    w.key("listVersion");
    if (list_version) {
        w.string(*list_version);
    } else {
        // listVersion is always present, written as null when no list is in force rather than left
        // out.
        w.null();
    }
    w.key("policyVersion").integer(policy_version);
    w.key("protection").begin_object().key("service").boolean(dns_ok).end_object();
    w.end_object();
    return w.take();
}

std::string events_body(std::span<const Event> events) {
    json::Writer w;
    w.begin_object().key("events").begin_array();
    for (const Event& e : events) {
        w.begin_object();
        // Absent optional fields are left out entirely, while occurredAt, type and uid are written
        // for every event.
        if (e.category) w.key("category").string(*e.category);
        if (e.domain) w.key("domain").string(*e.domain);
        if (e.level) w.key("level").unsigned_integer(*e.level);
        w.key("occurredAt").string(e.occurred_at);
        w.key("type").string(e.type);
        w.key("uid").string(e.uid);
        w.end_object();
    }
    w.end_array().end_object();
    return w.take();
}

}  // namespace ks::device
