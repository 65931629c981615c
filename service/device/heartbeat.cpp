/*
 * Posts the heartbeat, records its outcome in the status, and lets the reply start a policy sync
 * or a list sync within the same call.
 */
#include "device/heartbeat.h"

#include "device/answers.h"
#include "device/local_time.h"
#include "device/policy_sync.h"
#include "device/request_bodies.h"
#include "listsync/list_sync.h"
#include "net/request_checks.h"

namespace ks::device {
namespace {

Result<Beat> post_heartbeat(const DeviceApiClient& client, std::string body) {
    KS_TRY_ASSIGN(auto response, client.post_json("/v1/device/heartbeat", std::move(body)));
    KS_TRY(check_api_status(response.status));
    // Every accepted status, 304 included, must carry a Beat.
    auto beat = read_beat(response.body);
    // A body that does not read as a Beat is wrapped by net::decode_error, so it reaches lastError
    // through the same path as a network failure.
    if (!beat) return net::decode_error(std::move(beat).error());
    return beat;
}

}  // namespace

void send_heartbeat(SharedState& state, const DeviceApiClient& client,
                    const HttpsClient& list_client, bool dns_ok) {
    // Read once and reused: the same value goes into the body and is compared with the reply, so a
    // policy installed meanwhile cannot make the two disagree.
    const std::int64_t sent_policy = state.policy_version();
    auto reply = post_heartbeat(client, heartbeat_body(state.list_version(), sent_policy, dns_ok));
    if (!reply) {
        if (is_unauthorized(reply.error())) {
            state.forget_device(client.link());
        } else {
            state.set_last_error("latido: " + reply.error().message());
        }
        return;
    }
    const Beat& beat = *reply;
    const auto now = state.clock().now();
    state.set_last_heartbeat(format_rfc3339_offset(now, local_offset(now)));
    state.set_last_error(std::nullopt);

    // For example, sent 7 and reply 9 runs the sync; a reply of 7, or a null one, does nothing.
    if (beat.policy_version && *beat.policy_version != sent_policy) {
        sync_policy(state, client);
    }
    // This compares optionals: with no version in force, any version the server names differs and
    // starts the sync, while a null reply never does.
    if (beat.list_version && state.list_version() != beat.list_version) {
        listsync::sync_lists(state, list_client);
    }
}

}  // namespace ks::device
