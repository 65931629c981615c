// Fetching the protection policy the user edits on the server.
#pragma once

#include "device/api_client.h"
#include "device/job_handles.h"

namespace ks::device {

/// GET /v1/device/policy?since=<version in force>. 304 changes nothing; a new policy replaces
/// the allowlist set, state.json (a failure there is ignored) and the status and policy copy,
/// in that order, whatever its version. 401 unlinks the PC; any other failure sets lastError to
/// "política: " and the error's outermost text.
void sync_policy(JobHandles& handles, const DeviceApiClient& client);

}  // namespace ks::device
