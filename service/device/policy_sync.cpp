/*
 * Fetches a policy newer than the one in force and installs it, or records the failure in
 * lastError.
 */
#include "device/policy_sync.h"

#include "device/answers.h"
#include "net/request_checks.h"

namespace ks::device {
namespace {

/// The policy the server sent, none for 304, or the failure.
Result<std::optional<Policy>> fetch_policy(const DeviceApiClient& client, std::int64_t since) {
    KS_TRY_ASSIGN(auto response, client.get("/v1/device/policy?since=" + std::to_string(since)));
    KS_TRY(check_api_status(response.status));
    // check_api_status already passed 304 as a success; it carries no body to read, so it becomes
    // an empty optional.
    if (response.status == 304) return std::optional<Policy>{};
    auto policy = read_policy_envelope(response.body);
    if (!policy) return net::decode_error(std::move(policy).error());
    return std::optional<Policy>{std::move(*policy)};
}

}  // namespace

void sync_policy(SharedState& state, const DeviceApiClient& client) {
    // The version in force is sent as since; for example, version 5 asks for
    // /v1/device/policy?since=5.
    auto fetched = fetch_policy(client, state.policy_version());
    if (!fetched) {
        if (is_unauthorized(fetched.error())) {
            state.forget_device(client.link());
        } else {
            state.set_last_error("política: " + fetched.error().message());
        }
        return;
    }
    auto& policy = *fetched;
    if (!policy) return;  // 304: the server has nothing newer

    // No version check happens here: whatever policy the server sends is installed.
    state.install_policy(std::move(*policy));
}

}  // namespace ks::device
