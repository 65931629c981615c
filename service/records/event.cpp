/*
 * Makes, serialises and parses reports. event_new builds a uid source from the clock's time in
 * nanoseconds, a process-wide counter, the process id and the domain. It hashes that text with
 * SHA-256 and keeps the first 12 bytes as 24 hex digits. write_event and event_to_json leave out
 * absent optionals, and deserialize_event maps fields back by their index in kEventFields.
 */
#include "records/event.h"

#include <array>
#include <atomic>
#include <chrono>
#include <span>

#include "common/time_format.h"
#include "platform/sha256.h"
#include "platform/this_process.h"

namespace ks {
namespace {

// Makes two events of one process differ even within one clock tick.
std::atomic<std::uint64_t> event_counter{0};

using json::FieldDef;
using json::Presence;

// deserialize_event switches on these positions; occurredAt is reached through the default case,
// so it must stay last.
constexpr std::array<FieldDef, 6> kEventFields{{
    {"uid", Presence::required},
    {"type", Presence::required},
    {"category", Presence::optional},
    {"domain", Presence::optional},
    {"level", Presence::optional},
    {"occurredAt", Presence::required},
}};
constexpr json::RecordShape kEventShape{"struct Event", "struct Event with 6 elements",
                                        kEventFields};

// Nanoseconds since 1970 as a signed 64-bit number, 0 when the instant does not fit.
std::int64_t nanos_since_epoch(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    using D = system_clock::duration;
    // Guards the cast to nanoseconds against signed overflow. An instant outside that range gives
    // 0, and the counter and process id still keep uids apart.
    const D d = t.time_since_epoch();
    if (d > duration_cast<D>(nanoseconds::max()) || d < duration_cast<D>(nanoseconds::min())) {
        return 0;
    }
    return duration_cast<nanoseconds>(d).count();
}

}  // namespace

std::string event_uid_source(std::int64_t nanos, std::uint64_t counter, std::uint32_t pid,
                             const std::optional<std::string>& domain) {
    return std::to_string(nanos) + "-" + std::to_string(counter) + "-" + std::to_string(pid) + "-" +
           domain.value_or("");
}

Event event_new(std::string_view type, std::optional<std::string> category,
                std::optional<std::string> domain, std::optional<std::uint8_t> level,
                const Clock& clock) {
    const auto now = clock.now();
    // Relaxed order is enough: only the distinct value matters, not its ordering with other
    // memory.
    const std::uint64_t counter = event_counter.fetch_add(1, std::memory_order_relaxed);
    const std::string source =
        event_uid_source(nanos_since_epoch(now), counter, platform::process_id(), domain);
    const auto digest = platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
    Event e;
    // A SHA-256 digest has 32 bytes; the first 12 give 24 hex digits, so a uid is 28 characters
    // long.
    e.uid = "win-" + hex_lower(std::span(digest).first(12));
    e.type = std::string(type);
    e.category = std::move(category);
    e.domain = std::move(domain);
    e.level = level;
    // The uid and occurredAt come from the same clock reading.
    e.occurred_at = format_utc_seconds(now);
    return e;
}

void write_event(json::Writer& w, const Event& e) {
    w.begin_object();
    w.key("uid").string(e.uid);
    w.key("type").string(e.type);
    if (e.category) w.key("category").string(*e.category);
    if (e.domain) w.key("domain").string(*e.domain);
    // Optional fields are left out when absent rather than written as null.
    if (e.level) w.key("level").unsigned_integer(*e.level);
    w.key("occurredAt").string(e.occurred_at);
    w.end_object();
}

std::string event_to_json(const Event& e) {
    // A default Writer gives the compact single-line form, unlike the pretty files.
    json::Writer w;
    write_event(w, e);
    return w.take();
}

Result<Event> deserialize_event(const json::Value& v) {
    Event e;
    KS_TRY(json::read_record(v, kEventShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0:
                return json::store(json::read_string(f), e.uid);
            case 1:
                return json::store(json::read_string(f), e.type);
            case 2:
                return json::store(json::read_optional(f, json::read_string), e.category);
            case 3:
                return json::store(json::read_optional(f, json::read_string), e.domain);
            case 4:
                return json::store(json::read_optional(f, json::read_u8), e.level);
            default:
                return json::store(json::read_string(f), e.occurred_at);
        }
    }));
    return e;
}

}  // namespace ks
