#include "device/policy_sync.h"

#include "device/answers.h"
#include "net/request_checks.h"
#include "store/records_files.h"

namespace ks::device {
namespace {

/// The policy the server sent, none for 304, or the failure.
ApiResult<std::optional<Policy>> fetch_policy(const DeviceApiClient& client, std::int64_t since) {
    auto response = client.get("/v1/device/policy?since=" + std::to_string(since));
    if (auto* err = std::get_if<ApiError>(&response)) return std::move(*err);
    const auto& ok = std::get<HttpResponse>(response);
    if (auto status = check_api_status(ok.status)) return std::move(*status);
    if (ok.status == 304) return std::optional<Policy>{};
    auto policy = read_policy_envelope(ok.body);
    if (!policy) return ApiError::from(net::decode_error(std::move(policy).error()));
    return std::optional<Policy>{std::move(*policy)};
}

}  // namespace

void sync_policy(SharedState& state, const DeviceApiClient& client) {
    auto fetched = fetch_policy(client, state.policy_version());
    if (auto* err = std::get_if<ApiError>(&fetched)) {
        if (err->unauthorized) {
            state.forget_device(client.link());
        } else {
            state.set_last_error("política: " + err->error.message());
        }
        return;
    }
    auto& policy = std::get<std::optional<Policy>>(fetched);
    if (!policy) return;  // 304: the server has nothing newer

    // Ignored on failure: the policy still takes effect and is fetched again after a restart.
    (void)save_state(state.data_dir(), *policy);
    state.install_policy(std::move(*policy));
}

}  // namespace ks::device
