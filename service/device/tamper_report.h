// A single tamper report sent from outside the worker (the uninstall command, the service host
// after an unannounced stop), bounded so that neither is held up by an unreachable server.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "net/http_types.h"
#include "records/config.h"
#include "records/event.h"

namespace ks::device {

/// Time a tamper report may wait for the server.
inline constexpr std::chrono::seconds kTamperLimit{20};

/// Posts one event within 20 seconds; every outcome, a 401 included, is ignored.
void upload_event_with_timeout(const Config& config, const Event& event, HttpClientOptions options);

/// Appends a new event of this type to events.jsonl in the data folder and, when the PC is
/// linked, posts it at once. Never fails; blocks for at most about 20 seconds. The event stays
/// in the file and goes again, with the same uid, in the worker's next upload.
void report_tamper_now(std::string_view type);

/// The same with an explicit data folder and client options (tests hand in their CA).
void report_tamper_now(const std::filesystem::path& data_dir, std::string_view type,
                       HttpClientOptions options);

}  // namespace ks::device
