/*
 * Checks service_control_handler's answer to each control code and its effect on HandlerState. The
 * state's stop source fires for stop and shutdown, while the stop_requested flag is set only by
 * stop.
 */
#include "host/control_handler.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

struct Harness {
    HandlerState state;
    std::uint32_t send(std::uint32_t code) {
        // Passes event type 0 and no event data; the handler reaches its state through the context
        // pointer.
        return service_control_handler(code, 0, nullptr, &state);
    }
};

TEST(HostControlHandler, AnswersEveryCode) {
    struct Case {
        std::uint32_t code;
        std::uint32_t result;
        bool fires;
        bool flags;
    };
    const Case cases[] = {
        {1, 0, true, true},       // stop
        {5, 0, true, false},      // shutdown
        {4, 0, false, false},     // interrogate
        {2, 120, false, false},   // pause
        {3, 120, false, false},   // continue
        {6, 120, false, false},   // parameter change
        {15, 120, false, false},  // pre-shutdown
        {128, 120, false, false}, {255, 120, false, false},
        {0, 120, false, false},   {0xFFFFFFFF, 120, false, false},
    };
    for (const auto& c : cases) {
        Harness h;
        EXPECT_EQ(h.send(c.code), c.result) << c.code;
        EXPECT_EQ(h.state.stop.stop_requested(), c.fires) << c.code;
        EXPECT_EQ(h.state.stop_requested.load(), c.flags) << c.code;
    }
}

TEST(HostControlHandler, SignalFiresOnceAndLaterStopStillSetsFlag) {
    Harness h;
    int fired = 0;
    // A stop source's request succeeds only once. The callback therefore runs on the first
    // shutdown and not again on the two stops, which still set the flag.
    std::stop_callback count(h.state.stop.get_token(), [&] { ++fired; });
    EXPECT_EQ(h.send(5), 0u);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(h.state.stop_requested.load());
    EXPECT_EQ(h.send(1), 0u);
    EXPECT_EQ(h.send(1), 0u);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(h.state.stop_requested.load());
}

TEST(HostControlHandler, StopWithNobodyWaitingStillSetsTheFlag) {
    HandlerState state;
    // No token was taken and no callback registered, and the flag is set all the same.
    EXPECT_EQ(service_control_handler(1, 0, nullptr, &state), 0u);
    EXPECT_TRUE(state.stop_requested.load());
}

}  // namespace
}  // namespace ks
