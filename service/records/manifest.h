// The list feed's manifest and its file references.
#pragma once

#include <map>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"

namespace ks {

/// One list file of the feed: its path below the feed's base URL and its expected SHA-256 as
/// 64 lower-case hex digits.
struct FileRef {
    std::string path;
    std::string sha256;

    bool operator==(const FileRef&) const = default;
};

/// A feed release: its version, the blocking lists by name, and the "permitidos" list.
struct Manifest {
    std::string version;
    std::map<std::string, FileRef> lists;
    FileRef allow;

    bool operator==(const Manifest&) const = default;
};

/// Reads one FileRef (both fields required).
Result<FileRef> deserialize_file_ref(const json::Value& v);

/// Reads a Manifest (all fields required; in `lists` the later of a repeated key wins).
Result<Manifest> deserialize_manifest(const json::Value& v);

}  // namespace ks
