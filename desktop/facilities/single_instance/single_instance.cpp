/*
 * Wraps the platform's instance lock and hand-over endpoint: acquire and listen go straight to the
 * endpoint, and hand_over retries the platform hand-over while no endpoint is found.
 */
#include "facilities/single_instance/single_instance.h"

#include <chrono>
#include <thread>

namespace ksd {

SingleInstance::SingleInstance(std::string_view identifier)
    : identifier_(identifier), endpoint_(identifier) {}

ks::Result<bool> SingleInstance::acquire() {
    return endpoint_.acquire();
}

ks::Result<void> SingleInstance::hand_over(const Handover& record, int attempts, int pause_ms,
                                           int wait_ms) {
    const std::chrono::milliseconds pause(pause_ms), wait(wait_ms);
    // With the defaults, 40 tries with 25 ms between them give at most 39 pauses, or 975 ms of
    // sleep plus each call's own time. Only a missing endpoint is retried; a record not taken
    // fails at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(pause);
        switch (platform::hand_over_to_instance(identifier_, record, pause, wait)) {
            case platform::HandOverOutcome::delivered:
                return {};
            case platform::HandOverOutcome::not_taken:
                return ks::fail("la instancia en marcha no recibió el traspaso");
            case platform::HandOverOutcome::no_endpoint:
                break;
        }
    }
    return ks::fail("no se encontró la instancia en marcha");
}

ks::Result<void> SingleInstance::listen(platform::RecordCallback on_record) {
    return endpoint_.listen(std::move(on_record));
}

}  // namespace ksd
