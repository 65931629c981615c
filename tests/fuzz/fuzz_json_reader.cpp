// Feeds arbitrary bytes to the strict JSON reader and every record reader on top of it: any
// input must end in a value or a clean error, and what reads must survive a write and re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"
#include "records/config.h"
#include "records/event.h"
#include "records/manifest.h"
#include "records/policy.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = ks::json::parse(text);
    if (!value) {
        // Every error names a place.
        check(value.error().message().find(" at line ") != std::string::npos);
        return 0;
    }
    if (auto e = ks::deserialize_event(*value)) {
        auto again = ks::json::read_whole(ks::event_to_json(*e), ks::deserialize_event);
        check(again.ok() && *again == *e);
    }
    if (auto s = ks::deserialize_state(*value)) {
        auto again = ks::json::read_whole(ks::state_to_json(*s), ks::deserialize_state);
        check(again.ok() && *again == *s);
    }
    if (auto c = ks::deserialize_config(*value)) {
        auto again = ks::json::read_whole(ks::config_to_json(*c), ks::deserialize_config);
        check(again.ok() && *again == *c);
    }
    (void)ks::deserialize_policy(*value);
    (void)ks::deserialize_manifest(*value);
    return 0;
}
