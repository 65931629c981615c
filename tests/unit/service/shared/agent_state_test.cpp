// The agent's shared state as the one place that persists what it installs: the device link
// under an unlink and a pairing landing at once (config.json, the link held and the status agree
// afterwards), a policy saved to state.json as it goes into force, and a list release written
// file by file with version.txt last, so a write that fails leaves the old release named on
// disk and in force; and, in a run without a data folder, nothing persisted anywhere.
#include "shared/agent_state.h"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <thread>

#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_upstream.h"
#include "fakes/service/gzip.h"
#include "fakes/service/temp_dir.h"
#include "fakes/service/watched_folder.h"
#include "lists/load.h"
#include "platform/files.h"
#include "store/data_dir.h"
#include "store/list_version.h"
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

class AgentStateStore : public ::testing::Test {
  protected:
    AgentStateStore()
        : upstream_(std::make_shared<test::FakeUpstream>(
              [](const Bytes& m) { return Result<Bytes>(m); })),
          state_(data_, std::nullopt, ProtectionStatus{}, std::nullopt,
                 dns_state_new(Engine{}, Policy{}, upstream_, nullptr, clock_), clock_) {}

    /// A release whose explicit list names `name`; the other five lists name "<category>.test".
    static std::vector<ListFile> release(const std::string& name) {
        std::vector<ListFile> files;
        for (std::size_t i = 0; i < kCategoryCount; ++i) {
            const auto category = static_cast<Category>(i);
            const std::string text = category == Category::explicito
                                         ? name + "\n"
                                         : std::string(category_name(category)) + ".test\n";
            files.push_back(ListFile{category, test::gzip(text)});
        }
        return files;
    }

    static bool blocks_in(AgentState& state, const std::string& name) {
        return list_contains_domain(state.dns()->engine().category(Category::explicito), name);
    }
    bool blocks(const std::string& name) { return blocks_in(state_, name); }

    test::TempDir dir_;
    test::FakeClock clock_;
    std::shared_ptr<test::FakeUpstream> upstream_;
    const std::filesystem::path data_ = dir_.path() / "datos";
    AgentState state_;
};

TEST_F(AgentStateStore, APolicyIsSavedAsItGoesIntoForce) {
    Policy policy;
    policy.version = 12;
    policy.level = 3;
    policy.allowlist = {"permitido.test"};
    state_.install_policy(policy);
    EXPECT_EQ(load_state(data_), policy);
    EXPECT_EQ(state_.policy_copy(), policy);
    EXPECT_EQ(state_.status().policy_version, 12);

    // A state.json that cannot be written does not keep the policy out of force.
    std::filesystem::remove(data_ / kStateFile);
    std::filesystem::create_directories(data_ / kStateFile / "x");
    policy.version = 13;
    state_.install_policy(policy);
    EXPECT_EQ(state_.policy_version(), 13);
}

TEST_F(AgentStateStore, AListReleaseIsWrittenVersionLastAndPutIntoForceFromDisk) {
    std::filesystem::create_directories(lists_dir(data_));
    ASSERT_TRUE(state_.install_lists(release("uno.test"), "v1").ok());
    EXPECT_EQ(read_list_version(lists_dir(data_)), "v1");
    EXPECT_EQ(state_.list_version(), "v1");
    EXPECT_EQ(state_.status().list_version, "v1");
    EXPECT_EQ(state_.status().list_entries, 1u);
    EXPECT_TRUE(blocks("uno.test"));
    // What is in force is what a restart would load.
    EXPECT_EQ(load_lists(lists_dir(data_)).version, "v1");

    // The fourth file cannot be renamed into place (a folder stands there): the first three of
    // the new release are on disk, but version.txt still names v1 and v1 stays in force.
    const auto fourth = static_cast<Category>(3);
    const auto blocked = lists_dir(data_) / list_file_name(category_name(fourth));
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked / "x");
    auto failed = state_.install_lists(release("dos.test"), "v2");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(read_list_version(lists_dir(data_)), "v1");
    EXPECT_EQ(state_.list_version(), "v1");
    EXPECT_TRUE(blocks("uno.test"));
    EXPECT_FALSE(blocks("dos.test"));
    const auto first = lists_dir(data_) / list_file_name(category_name(Category::explicito));
    EXPECT_EQ(*platform::read_file(first), release("dos.test")[0].bytes);

    // Once the way is clear the same release goes in whole.
    std::filesystem::remove_all(blocked);
    ASSERT_TRUE(state_.install_lists(release("dos.test"), "v2").ok());
    EXPECT_EQ(state_.list_version(), "v2");
    EXPECT_TRUE(blocks("dos.test"));
    EXPECT_FALSE(blocks("uno.test"));
}

// A run without a data folder of its own: a pairing and a list release fail with the folder's
// error, a policy and an unlink take effect in memory only, and nothing is read from or written
// to the default folder or a path relative to the working folder in its place.
TEST_F(AgentStateStore, WithoutADataFolderPairingAndListsFailAndNothingIsWritten) {
    const test::WatchedFolder watched;
    AgentState state(std::nullopt, std::nullopt, ProtectionStatus{}, std::nullopt,
                     dns_state_new(Engine{}, Policy{}, upstream_, nullptr, clock_), clock_);
    const Config device{"https://api.example.test/", "ksd_tok", 7};

    const auto linked = state.link_device(device);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().full(), "la carpeta de datos no está disponible");
    EXPECT_EQ(state.link(), std::nullopt);
    EXPECT_FALSE(state.status().configured);
    EXPECT_FALSE(state.wake().pending());

    const auto installed = state.install_lists(release("uno.test"), "v1");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().full(), "la carpeta de datos no está disponible");
    state.reload_lists();
    EXPECT_EQ(state.list_version(), std::nullopt);
    EXPECT_EQ(state.status().list_version, std::nullopt);
    EXPECT_FALSE(blocks_in(state, "uno.test"));

    Policy policy;
    policy.version = 12;
    policy.level = 3;
    state.install_policy(policy);
    EXPECT_EQ(state.policy_copy(), policy);
    EXPECT_EQ(state.status().policy_version, 12);

    // A link held without a folder (none can be made, but the unlink must not reach for one).
    AgentState held(std::nullopt, device, ProtectionStatus{}, std::nullopt,
                    dns_state_new(Engine{}, Policy{}, upstream_, nullptr, clock_), clock_);
    EXPECT_TRUE(held.forget_device(device));
    EXPECT_EQ(held.link(), std::nullopt);

    EXPECT_EQ(watched.entries(), test::WatchedFolder::as_made());
}

}  // namespace
}  // namespace ks
