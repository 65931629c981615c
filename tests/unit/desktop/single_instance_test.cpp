// The single instance through the platform's real endpoint (a Unix socket watched by GLib on
// Linux, a message-only window on Windows). Every test waits for the event it needs: the
// record delivered on this (the user-interface) thread, the launches ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "facilities/single_instance/single_instance.h"
#include "platform/paths.h"

namespace ksd {
namespace {

using Clock = std::chrono::steady_clock;

// An identifier of its own per test, so that tests never meet each other or a running program;
// whatever the backend left in the runtime folder under it goes with the test.
struct UniqueIdentifier {
    std::string value;
    UniqueIdentifier() {
        std::random_device random;
        value = "ks-test-" + std::to_string(random()) + "-" + std::to_string(random());
    }
    ~UniqueIdentifier() {
        auto dir = platform::user_runtime_dir();
        if (!dir) return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir.value(), ec))
            if (entry.path().filename().u8string().starts_with(
                    std::u8string(value.begin(), value.end())))
                std::filesystem::remove(entry.path(), ec);
    }
};

// Counts launches that have ended, and waits for a number of them.
class Ended {
  public:
    void one() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_for(int count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(SingleInstance, FirstOwnsSecondHandsOver) {
    UniqueIdentifier id;
    SingleInstance first(id.value);
    ASSERT_TRUE(first.acquire().value());
    std::optional<Handover> received;
    ASSERT_TRUE(first.listen([&](Handover record) { received = std::move(record); }).ok());

    SingleInstance second(id.value);
    ASSERT_FALSE(second.acquire().value());
    // Non-ASCII text and "&" cross the hand-over unchanged.
    const Handover record{"/home/ana/Núñez & hijos",
                          {"/opt/ks", "com.korinsw.selden:/oauth?code=ñ1&state=b2"}};
    std::optional<ks::Result<void>> sent;
    std::thread launch([&] { sent = second.hand_over(record); });
    // The record arrives while this thread runs its event loop, as the shell's loop would.
    const bool delivered = platform::run_ui_events_until([&] { return received.has_value(); },
                                                         Clock::now() + std::chrono::seconds(30));
    launch.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(received->working_dir, record.working_dir);
    EXPECT_EQ(received->args, record.args);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->ok()) << sent->error().full();
}

TEST(SingleInstance, EndedInstanceLeavesNothingThatBlocks) {
    UniqueIdentifier id;
    {
        SingleInstance ended(id.value);
        ASSERT_TRUE(ended.acquire().value());
        ASSERT_TRUE(ended.listen([](Handover) {}).ok());
    }
    SingleInstance next(id.value);
    EXPECT_TRUE(next.acquire().value());
    EXPECT_TRUE(next.listen([](Handover) {}).ok());
}

// The first instance holds the lock but has no endpoint yet (still starting): the launch gives
// up after its looks instead of waiting.
TEST(SingleInstance, NoEndpointGivesUpAfterItsAttempts) {
    UniqueIdentifier id;
    SingleInstance starting(id.value);
    ASSERT_TRUE(starting.acquire().value());
    SingleInstance launch(id.value);
    ASSERT_FALSE(launch.acquire().value());
    const auto began = Clock::now();
    const auto sent = launch.hand_over({"/", {"/opt/ks"}}, 3, 1, 100);
    EXPECT_FALSE(sent.ok());
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

// A first instance whose loop never runs (stopped, hung): every later launch still gives up
// on its own within its limits, however many come.
TEST(SingleInstance, LaunchesAgainstAHungFirstInstanceAllEnd) {
    UniqueIdentifier id;
    SingleInstance hung(id.value);
    ASSERT_TRUE(hung.acquire().value());
    ASSERT_TRUE(
        hung.listen([](Handover) { ADD_FAILURE() << "a hung instance took a record"; }).ok());
    constexpr int launches = 12;
    auto ended = std::make_shared<Ended>();
    auto failed = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < launches; ++i) {
        // Detached: a launch that blocks for ever must fail the test, not hang it.
        std::thread([identifier = id.value, ended, failed] {
            SingleInstance launch(identifier);
            if (!launch.hand_over({"/", {"/opt/ks", "app:/x"}}, 40, 25, 1000).ok()) ++*failed;
            ended->one();
        }).detach();
    }
    // Each launch takes at most about 1 s of looks plus 1 s of waiting.
    EXPECT_TRUE(ended->wait_for(launches, std::chrono::seconds(60)));
    EXPECT_EQ(*failed, launches);
}

}  // namespace
}  // namespace ksd
