/*
 * Reads and writes the policy record and state.json. Every Policy field is defaulted, so a missing
 * key keeps the struct's default (level 1, ads blocked). Schedules are read as a list, each entry
 * through deserialize_one_schedule. write_policy emits every field in table order, and
 * state_to_json nests that object under "policy" in pretty form.
 */
#include "records/policy.h"

#include <array>

namespace ks {
namespace {

using json::FieldDef;
using json::Presence;

// deserialize_policy switches on these positions, and lockedByAlly is reached through the default
// case, so the order here must match that switch.
constexpr std::array<FieldDef, 7> kPolicyFields{{
    {"version", Presence::defaulted},
    {"level", Presence::defaulted},
    {"blockAds", Presence::defaulted},
    {"blockedApps", Presence::defaulted},
    {"schedules", Presence::defaulted},
    {"allowlist", Presence::defaulted},
    {"lockedByAlly", Presence::defaulted},
}};
constexpr json::RecordShape kPolicyShape{"struct Policy", "", kPolicyFields};

constexpr std::array<FieldDef, 3> kScheduleFields{{
    {"days", Presence::required},
    {"from", Presence::required},
    {"to", Presence::required},
}};
constexpr json::RecordShape kScheduleShape{"struct Schedule", "struct Schedule with 3 elements",
                                           kScheduleFields};

// State has one defaulted field: a missing "policy" keeps a default-constructed Policy.
constexpr std::array<FieldDef, 1> kStateFields{{{"policy", Presence::defaulted}}};
constexpr json::RecordShape kStateShape{"struct State", "", kStateFields};

}  // namespace

Result<Schedule> deserialize_one_schedule(const json::Value& v) {
    Schedule s;
    KS_TRY(json::read_record(v, kScheduleShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0:
                // Days are only read as unsigned integers here; no range check is made, so a 7
                // passes through.
                return json::store(json::read_list(f, json::read_u32), s.days);
            case 1:
                // from and to stay unparsed text at this point.
                return json::store(json::read_string(f), s.from);
            default:
                return json::store(json::read_string(f), s.to);
        }
    }));
    return s;
}

Result<std::vector<Schedule>> deserialize_schedule(const json::Value& v) {
    return json::read_list(v, deserialize_one_schedule);
}

Result<Policy> deserialize_policy(const json::Value& v) {
    Policy p;
    KS_TRY(json::read_record(v, kPolicyShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0:
                // A version that is not an integer fails the whole Policy, not just this field.
                return json::store(json::read_i64(f), p.version);
            case 1:
                return json::store(json::read_u8(f), p.level);
            case 2:
                return json::store(json::read_bool(f), p.block_ads);
            case 3:
                return json::store(json::read_list(f, json::read_string), p.blocked_apps);
            case 4:
                return json::store(deserialize_schedule(f), p.schedules);
            case 5:
                return json::store(json::read_list(f, json::read_string), p.allowlist);
            default:
                return json::store(json::read_bool(f), p.locked_by_ally);
        }
    }));
    return p;
}

Result<State> deserialize_state(const json::Value& v) {
    State s;
    // With a single field, the index is ignored and every call targets the policy.
    KS_TRY(json::read_record(v, kStateShape, [&](std::size_t, const json::Value& f) {
        return json::store(deserialize_policy(f), s.policy);
    }));
    return s;
}

// Every field is written, defaults included, so the output never depends on which keys the input
// had.
void write_policy(json::Writer& w, const Policy& p) {
    w.begin_object();
    w.key("version").integer(p.version);
    w.key("level").unsigned_integer(p.level);
    w.key("blockAds").boolean(p.block_ads);
    w.key("blockedApps").begin_array();
    for (const auto& app : p.blocked_apps)
        w.string(app);
    w.end_array();
    w.key("schedules").begin_array();
    for (const auto& s : p.schedules) {
        w.begin_object();
        w.key("days").begin_array();
        // Days are written in stored order, with no sorting or duplicate removal.
        for (auto d : s.days)
            w.unsigned_integer(d);
        w.end_array();
        w.key("from").string(s.from);
        w.key("to").string(s.to);
        w.end_object();
    }
    w.end_array();
    w.key("allowlist").begin_array();
    for (const auto& name : p.allowlist)
        w.string(name);
    w.end_array();
    w.key("lockedByAlly").boolean(p.locked_by_ally);
    w.end_object();
}

std::string state_to_json(const State& s) {
    json::Writer w(true);
    // begin_object returns the writer, so the "policy" key follows on the same chain.
    w.begin_object().key("policy");
    write_policy(w, s.policy);
    w.end_object();
    return w.take();
}

}  // namespace ks
