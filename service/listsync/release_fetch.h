// Fetching a list release: the manifest, then the six files, each checked against its SHA-256
// and decoded once before anything is written. The whole release is held in memory.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "lists/release_files.h"
#include "net/https_client.h"
#include "records/category.h"
#include "records/manifest.h"

namespace ks::listsync {

/// GET base + "/manifest.json" and read it as a Manifest. The status is not examined: any body
/// that reads as a Manifest is used; anything else fails with the client's decode text.
Result<Manifest> fetch_manifest(const HttpsClient& client, const std::string& base);

/// The FileRef that serves a category: "permitidos" from `allow` (even when `lists` also has
/// that key), the others from `lists`; fails with "falta una lista en el manifiesto".
Result<const FileRef*> file_ref(const Manifest& manifest, Category category);

/// Downloads the six files in category order ("permitidos" from `allow`) and checks each:
/// SHA-256 in exact lower-case hex, then a gzip of UTF-8 text. The first failure ends it.
Result<std::vector<ListFile>> download_release(const HttpsClient& client, const std::string& base,
                                               const Manifest& manifest);

/// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace ks::listsync
