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
        auto read = json::read_record(v, kEnvelopeShape, [&](std::size_t, const json::Value& f) {
            auto p = deserialize_policy(f);  // null fails here as a type error
            if (!p) return Result<void>(std::move(p).error());
            policy = std::move(*p);
            return Result<void>();
        });
        if (!read) return std::move(read).error();
        return policy;
    });
}

Result<Beat> read_beat(std::string_view text) {
    return json::read_whole(text, [](const json::Value& v) -> Result<Beat> {
        Beat beat;
        auto read = json::read_record(v, kBeatShape, [&](std::size_t index, const json::Value& f) {
            if (index == 0) {
                auto n = json::read_optional(f, json::read_i64);
                if (!n) return Result<void>(std::move(n).error());
                beat.policy_version = *n;
            } else {
                auto s = json::read_optional(f, json::read_string);
                if (!s) return Result<void>(std::move(s).error());
                beat.list_version = std::move(*s);
            }
            return Result<void>();
        });
        if (!read) return std::move(read).error();
        return beat;
    });
}

}  // namespace ks::device
