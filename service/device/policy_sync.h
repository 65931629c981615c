// Fetching the protection policy the user edits on the server.
#pragma once

#include "device/api_client.h"
#include "shared/shared_state.h"

namespace ks::device {

/// GET /v1/device/policy?since=<version in force>. 304 changes nothing; a new policy replaces
/// state.json (a failure there is ignored), then the allowlist set, the status and the policy
/// copy, whatever its version. 401 unlinks the PC; any other failure sets lastError to
/// "política: " and the error's outermost text.
void sync_policy(SharedState& state, const DeviceApiClient& client);

}  // namespace ks::device
