// Addresses on the list feed: the manifest and each list file, built from the feed's base
// address and a path taken from the manifest. The path is used as the manifest gives it, but a
// path that holds a control character, or an address that would reach another scheme, host or
// port than the feed's own, is refused: the manifest must not steer the service elsewhere.
#pragma once

#include <string>

#include "common/result.h"
#include "net/http_types.h"

namespace ks::listsync {

/// Longest manifest body read (the manifest names six files and a version).
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
/// Longest compressed list file read; a release of several million names fits easily.
inline constexpr std::size_t kMaxListFileBytes = 64u << 20;

/// Text of an answer over its cap (the shared client's wording).
inline constexpr const char* kTooLargeText = "la respuesta es demasiado grande";

/// Options of the list-download client: the 120-second limit on the whole exchange, no proxy,
/// no redirect (every request stays on the feed's own origin) and the list file cap.
HttpClientOptions list_client_options();

/// The feed address with its whole trailing run of "/" removed.
std::string feed_base(std::string feed_url);

/// base + "/manifest.json".
std::string manifest_address(const std::string& base);

/// base + "/" + path, or an error when the path holds a control character or the address
/// would leave the feed's scheme, host and port.
Result<std::string> list_file_address(const std::string& base, const std::string& path);

}  // namespace ks::listsync
