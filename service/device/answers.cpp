/*
 * Reads the two device API answers through the shared JSON record reader. Each shape table lists
 * the field names in order, and that order is the index the per-field callback receives;
 * read_whole takes the entire text as one value.
 */
#include "device/answers.h"

#include <array>

#include "common/json_reader.h"

namespace ks::device {
namespace {

constexpr std::array<json::FieldDef, 1> kEnvelopeFields = {{
    {"policy", json::Presence::required},
}};
constexpr json::RecordShape kEnvelopeShape{"struct PolicyEnvelope",
                                           "struct PolicyEnvelope with 1 element", kEnvelopeFields};

constexpr std::array<json::FieldDef, 2> kBeatFields = {{
    {"policyVersion", json::Presence::optional},
    {"listVersion", json::Presence::optional},
}};
constexpr json::RecordShape kBeatShape{"struct Beat", "struct Beat with 2 elements", kBeatFields};

}  // namespace

Result<Policy> read_policy_envelope(std::string_view text) {
    return json::read_whole(text, [](const json::Value& v) -> Result<Policy> {
        Policy policy;
        // The envelope has a single field, so the callback runs only for "policy" and ignores the
        // index.
        KS_TRY(json::read_record(v, kEnvelopeShape, [&](std::size_t, const json::Value& f) {
            return json::store(deserialize_policy(f), policy);  // null fails as a type error
        }));
        return policy;
    });
}

Result<Beat> read_beat(std::string_view text) {
    return json::read_whole(text, [](const json::Value& v) -> Result<Beat> {
        Beat beat;
        KS_TRY(json::read_record(v, kBeatShape, [&](std::size_t index, const json::Value& f) {
            // Index 0 is policyVersion and any other index is listVersion, matching the order of
            // kBeatFields; reordering that table would swap the two stores.
            if (index == 0)
                return json::store(json::read_optional(f, json::read_i64), beat.policy_version);
            return json::store(json::read_optional(f, json::read_string), beat.list_version);
        }));
        return beat;
    });
}

}  // namespace ks::device
