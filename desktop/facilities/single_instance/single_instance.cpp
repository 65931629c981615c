#include "facilities/single_instance/single_instance.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ksd {
namespace {

using Clock = std::chrono::steady_clock;

// A well-behaved launch sends at once; a stalled peer must not freeze the window for long.
constexpr auto kReadLimit = std::chrono::milliseconds(2000);

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& runtime_dir,
                               std::string_view identifier)
    : endpoint_path_(runtime_dir / (std::string(identifier) + ".sock")),
      endpoint_(runtime_dir / (std::string(identifier) + ".lock"), endpoint_path_) {}

ks::Result<bool> SingleInstance::acquire() {
    return endpoint_.acquire();
}

ks::Result<void> SingleInstance::hand_over(const Handover& record, int attempts, int pause_ms,
                                           int wait_ms) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        // A full queue of pending connections counts as not found for this look.
        auto connection = platform::connect_to_instance(endpoint_path_, pause_ms);
        if (!connection) continue;
        // Sending and waiting for the acknowledgement share one deadline.
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        const auto bytes = encode_handover(record);
        std::uint8_t ack = 0;
        if (!connection->send_all(bytes, deadline) ||
            !connection->receive_all(std::span(&ack, 1), deadline))
            return ks::fail("la instancia en marcha no recibió el traspaso");
        return {};
    }
    return ks::fail("no se encontró la instancia en marcha");
}

ks::Result<Handover> SingleInstance::accept_one() {
    auto connection = endpoint_.accept();
    if (!connection) return std::move(connection).error();
    const auto deadline = Clock::now() + kReadLimit;
    std::uint8_t prefix[4];
    if (!connection->receive_all(prefix, deadline)) return ks::fail("traspaso incompleto");
    auto size = handover_length(std::span<const std::uint8_t, 4>(prefix, 4));
    if (!size) return std::move(size).error();
    std::vector<std::uint8_t> payload(size.value());
    if (!connection->receive_all(payload, deadline)) return ks::fail("traspaso incompleto");
    auto record = decode_handover(payload);
    if (record) {
        const std::uint8_t ack = 1;
        connection->send_all(std::span(&ack, 1), Clock::now() + kReadLimit);
    }
    return record;
}

}  // namespace ksd
