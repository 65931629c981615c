// The heartbeat: the service's health and versions, and what the server's reply asks for.
#pragma once

#include "device/api_client.h"
#include "net/https_client.h"
#include "shared/shared_state.h"

namespace ks::device {

/// POST /v1/device/heartbeat. On success lastHeartbeatAt is set (local time with its offset)
/// and lastError cleared; then a reply naming another policy version runs the policy sync at
/// once, and one naming another list version (or any, while none is in force) the list sync.
/// 401 unlinks the PC; any other failure sets lastError to "latido: " and the outermost text.
/// The list sync goes over `list_client`, the list-download client.
void send_heartbeat(SharedState& state, const DeviceApiClient& client,
                    const HttpsClient& list_client, bool dns_ok);

}  // namespace ks::device
