// The protection policy, its risk windows, and state.json's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace ks {

/// One risk window: the days it starts on (0 = Sunday ... 6 = Saturday) and its "%H:%M" bounds,
/// kept as texts (they are parsed when the level is computed).
struct Schedule {
    std::vector<std::uint32_t> days;
    std::string from;
    std::string to;

    bool operator==(const Schedule&) const = default;
};

/// The protection policy. Every field has a default; the default Policy blocks ads.
struct Policy {
    std::int64_t version = 0;
    std::uint8_t level = 1;  // kept as sent; the effective level maps it to 1-3
    bool block_ads = true;
    std::vector<std::string> blocked_apps;  // kept, not enforced
    std::vector<Schedule> schedules;
    std::vector<std::string> allowlist;
    bool locked_by_ally = false;  // kept, not enforced

    bool operator==(const Policy&) const = default;
};

/// The content of state.json.
struct State {
    Policy policy;

    bool operator==(const State&) const = default;
};

/// Reads a Policy (object or array form).
Result<Policy> deserialize_policy(const json::Value& v);

/// Reads one Schedule (object or array form).
Result<Schedule> deserialize_one_schedule(const json::Value& v);

/// Reads a Policy's "schedules" value: a list of Schedule.
Result<std::vector<Schedule>> deserialize_schedule(const json::Value& v);

/// Reads a State; a missing "policy" is the default Policy, a null one fails.
Result<State> deserialize_state(const json::Value& v);

/// Writes a Policy object, keys in their fixed order.
void write_policy(json::Writer& w, const Policy& p);

/// state.json's text: the State in pretty form, no final line end.
std::string state_to_json(const State& s);

}  // namespace ks
