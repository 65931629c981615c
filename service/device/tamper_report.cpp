/*
 * Records one tamper event outside the worker: it appends the event to the data folder's event
 * file, then posts it only when a config loads, through a client whose total timeout is capped at
 * kTamperLimit, and drops every result.
 */
#include "device/tamper_report.h"

#include "device/api_client.h"
#include "device/event_upload.h"
#include "store/data_dir.h"
#include "store/events_file.h"
#include "store/records_files.h"

namespace ks::device {

void upload_event_with_timeout(const Config& config, const Event& event,
                               HttpClientOptions options) {
    // The limit covers connecting, sending and the answer.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kTamperLimit);
    // Zero means unset and is replaced; a longer limit is cut, so 60 s becomes 20 s while 5 s
    // stays.
    if (options.total_timeout.count() == 0 || options.total_timeout > limit) {
        options.total_timeout = limit;
    }
    auto client = DeviceApiClient::make(config, std::move(options));
    if (!client) return;
    (void)post_events(*client, std::span<const Event>(&event, 1));  // every outcome dropped
}

void report_tamper_now(const std::filesystem::path& data_dir, std::string_view type,
                       HttpClientOptions options) {
    const Event event = event_new(type);
    (void)append_event(data_dir, event);
    auto config = load_config(data_dir);
    if (!config) return;
    upload_event_with_timeout(*config, event, std::move(options));
}

void report_tamper_now(std::string_view type) {
    report_tamper_now(data_dir(), type, device_client_options());
}

}  // namespace ks::device
