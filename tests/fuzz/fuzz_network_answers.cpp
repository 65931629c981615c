// Feeds arbitrary bytes to what the network jobs take from outside: the device API's policy
// envelope and heartbeat reply, and a manifest path joined to the feed's address. Every input
// must end in a value or a clean error; an accepted path never leaves the feed nor carries a
// control character into a request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/answers.h"
#include "listsync/feed_address.h"
#include "net/request_checks.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ks::device::read_policy_envelope(text);
    if (auto beat = ks::device::read_beat(text); !beat) {
        check(!beat.error().message().empty());
    }
    const std::string base = "https://listas.test:8443/base";
    if (auto address = ks::listsync::list_file_address(base, std::string(text))) {
        check(address->rfind(base + "/", 0) == 0);
        check(!ks::net::has_control_char(*address));
    }
    return 0;
}
