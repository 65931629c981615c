// The device link kept in config.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"

namespace ks {

/// The list feed's address: "https://" and the feed's host, no path, no trailing "/".
std::string default_lists_url();

/// The device link. Reading checks only the shape; pairing checks the values.
struct Config {
    std::string api_url;
    std::string device_token;
    std::optional<std::int64_t> device_id;
    std::string lists_url = default_lists_url();

    bool operator==(const Config&) const = default;
};

/// Reads a Config: apiUrl and deviceToken required, deviceId an integer or null, listsUrl
/// defaulting to the feed's address (null fails).
Result<Config> deserialize_config(const json::Value& v);

/// config.json's text: the Config in pretty form, all four keys, deviceId a number or null.
std::string config_to_json(const Config& c);

}  // namespace ks
