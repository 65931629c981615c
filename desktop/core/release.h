// Semantic versions and the update feed's release document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ksd {

struct Semver {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  ///< pre-release identifiers; build metadata is dropped
};

/// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (a leading "v" is accepted).
std::optional<Semver> parse_semver(std::string_view text);

/// Semantic-version precedence: negative, zero or positive.
int compare_semver(const Semver& a, const Semver& b);

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    PlatformEntry entry;  ///< the entry chosen for this platform
    nlohmann::json raw;   ///< the whole document
};

/// Reads the feed's answer: nullopt (as a value) when `version` is not newer than `current`;
/// otherwise the release with the entry for `platform_key` + "-" + `installer_type`, or else
/// `platform_key`. Malformed documents and a missing entry are errors.
ks::Result<std::optional<Release>> read_release(std::string_view body, std::string_view current,
                                                std::string_view platform_key,
                                                std::string_view installer_type);

}  // namespace ksd
