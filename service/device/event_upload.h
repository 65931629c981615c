// Uploading events.jsonl to the server in batches, and removing what the server accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "device/api_client.h"
#include "records/event.h"
#include "shared/shared_state.h"

namespace ks::device {

/// Most events in one upload request.
inline constexpr std::size_t kUploadBatch = 200;

/// POST /v1/device/events with these events; the answer's body is not read. Succeeds when the
/// server accepted them (2xx or 304); a 401 fails with ErrorCause::unauthorized.
Result<void> post_events(const DeviceApiClient& client, std::span<const Event> events);

/// Sends the file's events in file order, at most 200 per request, stopping at the first
/// failed batch (401 unlinks the PC; other failures are dropped). Then removes the events sent
/// from the front of the file under the events file's lock, so events appended meanwhile stay.
/// A run without a data folder has no file, and sends nothing.
void upload_events(SharedState& state, const DeviceApiClient& client);

}  // namespace ks::device
