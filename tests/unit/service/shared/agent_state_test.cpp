// The device link under an unlink and a pairing of the same device landing at once: whichever
// wins, config.json, the link held and the status agree afterwards.
#include "shared/agent_state.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_upstream.h"
#include "fakes/service/temp_dir.h"
#include "store/records_files.h"

namespace ks {
namespace {

TEST(AgentStateLink, UnlinkAndPairingRacingLeaveFileLinkAndStatusAgreeing) {
    test::TempDir dir;
    test::FakeClock clock;
    auto upstream =
        std::make_shared<test::FakeUpstream>([](const Bytes& m) { return Result<Bytes>(m); });
    const auto data = dir.path() / "datos";
    AgentState state(data, std::nullopt, ProtectionStatus{}, std::nullopt,
                     dns_state_new(Engine{}, Policy{}, upstream, nullptr, clock), clock);
    const Config device{"https://api.example.test/", "ksd_tok", 7};

    for (int round = 0; round < 2000; ++round) {
        ASSERT_EQ(state.link_device(device).value(), LinkOutcome::linked);
        std::barrier start(2);
        std::thread unlink([&] {
            start.arrive_and_wait();
            state.forget_device(device);
        });
        std::thread pair([&] {
            start.arrive_and_wait();
            (void)state.link_device(device);  // the same token pairs again
        });
        unlink.join();
        pair.join();

        const auto link = state.link();
        const ProtectionStatus status = state.status();
        ASSERT_EQ(load_config(data), link) << "round " << round;
        ASSERT_EQ(status.configured, link.has_value()) << "round " << round;
        ASSERT_EQ(status.device_id, link ? link->device_id : std::nullopt) << "round " << round;
    }
}

}  // namespace
}  // namespace ks
