/*
 * Parses the list feed's manifest through json::read_record with field tables. A manifest holds a
 * version, a map of named FileRefs and the allow FileRef. deserialize_file_ref parses each
 * FileRef, including each map value. Only the shape is checked here; the hash texts are not
 * validated.
 */
#include "records/manifest.h"

#include <array>

namespace ks {
namespace {

using json::FieldDef;
using json::Presence;

constexpr std::array<FieldDef, 2> kFileRefFields{{
    {"path", Presence::required},
    {"sha256", Presence::required},
}};
constexpr json::RecordShape kFileRefShape{"struct FileRef", "struct FileRef with 2 elements",
                                          kFileRefFields};

constexpr std::array<FieldDef, 3> kManifestFields{{
    {"version", Presence::required},
    {"lists", Presence::required},
    {"allow", Presence::required},
}};
constexpr json::RecordShape kManifestShape{"struct Manifest", "struct Manifest with 3 elements",
                                           kManifestFields};

}  // namespace

Result<FileRef> deserialize_file_ref(const json::Value& v) {
    FileRef f;
    KS_TRY(json::read_record(v, kFileRefShape, [&](std::size_t i, const json::Value& x) {
        // Index 0 writes path and any other index writes sha256; the ternary picks the target by
        // reference, which works because both members are strings.
        return json::store(json::read_string(x), i == 0 ? f.path : f.sha256);
    }));
    return f;
}

Result<Manifest> deserialize_manifest(const json::Value& v) {
    Manifest m;
    KS_TRY(json::read_record(v, kManifestShape, [&](std::size_t i, const json::Value& x) {
        switch (i) {
            case 0:
                return json::store(json::read_string(x), m.version);
            case 1:
                // Clearing first means a second "lists" value, if the reader passes one, replaces
                // the map instead of merging into it.
                m.lists.clear();
                return json::read_map(x, [&](const std::string& key, const json::Value& ref) {
                    // operator[] overwrites an existing entry, so of a repeated key inside one map
                    // the later wins.
                    return json::store(deserialize_file_ref(ref), m.lists[key]);
                });
            default:
                return json::store(deserialize_file_ref(x), m.allow);
        }
    }));
    return m;
}

}  // namespace ks
