#include "device/event_upload.h"

#include <algorithm>

#include "device/request_bodies.h"
#include "store/events_file.h"

namespace ks::device {

Result<void> post_events(const DeviceApiClient& client, std::span<const Event> events) {
    KS_TRY_ASSIGN(auto response, client.post_json("/v1/device/events", events_body(events)));
    return check_api_status(response.status);
}

void upload_events(SharedState& state, const DeviceApiClient& client) {
    const auto dir = state.data_dir();
    if (!dir) return;  // no events file this run: its events are held in memory only
    const std::vector<Event> events = read_events(*dir);
    if (events.empty()) return;  // nothing sent, the file untouched

    std::size_t sent = 0;
    while (sent < events.size()) {
        const std::size_t n = std::min(kUploadBatch, events.size() - sent);
        auto posted = post_events(client, std::span<const Event>(events).subspan(sent, n));
        if (!posted) {
            if (is_unauthorized(posted.error())) state.forget_device(client.link());
            break;  // the rest waits for a later tick
        }
        sent += n;
    }
    if (sent == 0) return;
    // A failure leaves the sent events in the file; they go again with the same uids.
    (void)remove_sent_events(*dir, sent);
}

}  // namespace ks::device
