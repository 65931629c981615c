// The worker's schedule and tick, with a fake clock: ticks that are due run back to back without
// any real wait, so these tests never sleep.
#include "agent/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_platform.h"
#include "shared/agent_state.h"
#include "store/data_dir.h"
#include "store/records_files.h"

namespace ks {
namespace {

// Every resolve fails, so no test can reach a real network.
class NoUpstream final : public Upstream {
  public:
    boost::asio::awaitable<Result<Bytes>> resolve(Bytes) override { co_return fail("sin red"); }
};

// Records which jobs ran, each tagged with the tick's number in run order, and lets a test act
// from inside a job (move the clock, give a signal).
class RecordingJobs final : public NetworkJobs {
  public:
    std::vector<std::string> log;
    std::function<void(const std::string&)> during;
    bool client_fails = false;

    // The log entry is recorded before the hook runs, so a hook that stops the loop still sees its
    // job in the log.
    void note(const std::string& job) {
        log.push_back(job);
        if (during) during(job);
    }
    void sync_lists() override { note("lists"); }
    // Setting `client_fails` makes the tick run without any device job, which is what the unlinked
    // or clientless test relies on.
    Result<std::unique_ptr<DeviceJobs>> api_client_new(const Config&) override {
        if (client_fails) return fail("cliente");
        return std::unique_ptr<DeviceJobs>(std::make_unique<Device>(*this));
    }

  private:
    // Writes to the owning `RecordingJobs`' log, so list and device jobs appear in one sequence.
    class Device final : public DeviceJobs {
      public:
        explicit Device(RecordingJobs& jobs) : jobs_(jobs) {}
        void sync_policy() override { jobs_.note("policy"); }
        void send_heartbeat(bool dns_ok) override {
            jobs_.note(dns_ok ? "heartbeat" : "heartbeat(dns down)");
        }
        void upload_events() override { jobs_.note("upload"); }

      private:
        RecordingJobs& jobs_;
    };
};

// Fixture whose data folder is unique to this process id. `dir_` and `clock_` are declared before
// `state_`, which needs both. The state starts linked with list version `v1` in force.
class WorkerTest : public ::testing::Test {
  protected:
    WorkerTest() {
        // Clears anything left in the folder by an earlier run with the same process id.
        std::filesystem::remove_all(dir_);
        platform::AdapterAddresses a;
        a.oper_status = platform::kIfOperStatusUp;
        a.if_type = platform::kIfTypeEthernet;
        a.adapter_name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
        adapters_.adapters = {a};
    }

    ~WorkerTest() override { std::filesystem::remove_all(dir_); }

    Worker make_worker() {
        return Worker(
            *state_, adapters_, registry_, jobs_, [this](Event e) { events_.push_back(e); },
            WorkerOptions{std::chrono::seconds(60), &clock_});
    }

    test::FakeClock clock_;
    std::stop_source stop_;
    const std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("ks-worker-" + std::to_string(::getpid()));
    std::unique_ptr<AgentState> state_ = std::make_unique<AgentState>(
        dir_, Config{"https://api", "ksd_A", 1, "https://l"}, ProtectionStatus{}, "v1",
        dns_state_new(Engine{}, Policy{}, std::make_shared<NoUpstream>(), nullptr, clock_), clock_);
    test::FakeAdapterTable adapters_;
    test::FakeRegistry registry_;
    RecordingJobs jobs_;
    std::vector<Event> events_;
};

using Log = std::vector<std::string>;

// Worked schedule with a version in force: upload runs every tick, policy every 5, heartbeat every
// 15 and lists every 360. Count 0 runs everything, so 15 gives policy+heartbeat+upload, 21 only
// upload, and 360 everything again.
TEST_F(WorkerTest, JobsRunByTheTickCount) {
    auto worker = make_worker();
    std::map<std::uint64_t, Log> seen;
    for (std::uint64_t c = 0; c <= 360; ++c) {
        jobs_.log.clear();
        worker.tick();
        seen[c] = jobs_.log;
    }
    EXPECT_EQ(seen[0], (Log{"lists", "policy", "heartbeat", "upload"}));
    EXPECT_EQ(seen[1], (Log{"upload"}));
    EXPECT_EQ(seen[5], (Log{"policy", "upload"}));
    EXPECT_EQ(seen[10], (Log{"policy", "upload"}));
    EXPECT_EQ(seen[15], (Log{"policy", "heartbeat", "upload"}));
    EXPECT_EQ(seen[21], (Log{"upload"}));
    EXPECT_EQ(seen[360], (Log{"lists", "policy", "heartbeat", "upload"}));
    EXPECT_EQ(worker.count(), 361u);

    // No list version in force: lists every 10 ticks.
    std::filesystem::remove_all(lists_dir(dir_));
    state_->reload_lists();
    worker.reset_count();
    for (std::uint64_t c = 0; c <= 20; ++c) {
        jobs_.log.clear();
        worker.tick();
        seen[c] = jobs_.log;
    }
    EXPECT_EQ(seen[10], (Log{"lists", "policy", "upload"}));
    EXPECT_EQ(seen[20], (Log{"lists", "policy", "upload"}));
    EXPECT_EQ(seen[11], (Log{"upload"}));
}

TEST_F(WorkerTest, UnlinkedOrClientlessTicksRunNoDeviceJob) {
    auto worker = make_worker();
    // Unlinked: count 0 runs only lists, and count 1 runs nothing, since lists is not due.
    ASSERT_TRUE(state_->forget_device(*state_->link()));
    worker.tick();
    worker.tick();
    EXPECT_EQ(jobs_.log, (Log{"lists"}));

    ASSERT_TRUE(state_->link_device(Config{"https://api", "ksd_A", 1, "https://l"}).ok());
    jobs_.client_fails = true;
    worker.reset_count();
    jobs_.log.clear();
    worker.tick();
    EXPECT_EQ(jobs_.log, (Log{"lists"}));
    // The count still advances even though the client could not be built.
    EXPECT_EQ(worker.count(), 1u);
}

TEST_F(WorkerTest, DnsChangedBehindOurBackIsReportedExceptOnTheFirstTick) {
    auto worker = make_worker();
    // `adapters_.calls` records two adapter calls on this first tick.
    worker.tick();  // count 0: pins, no report
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(adapters_.calls.size(), 2u);
    EXPECT_TRUE(state_->status().dns_ok);

    // Clearing the servers makes the adapter look unpinned again. On a tick with count above 0
    // this raises `tamper_dns_changed`, with no category, domain or level.
    adapters_.adapters[0].dns_servers.clear();  // still not pinned: someone undid it
    worker.tick();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].type, "tamper_dns_changed");
    EXPECT_FALSE(events_[0].category || events_[0].domain || events_[0].level);

    // After a wake-up the count is 0 again: a change then is not reported.
    worker.reset_count();
    worker.tick();
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(WorkerTest, AdapterFailureSetsDnsDownAndTheErrorStaysUntilAHeartbeatClearsIt) {
    auto worker = make_worker();
    // The adapter listing fails once with code 8. The heartbeat then gets `dns_ok` false, and the
    // error text carries the code.
    adapters_.listing_codes = {8};
    worker.tick();
    auto s = state_->status();
    EXPECT_FALSE(s.dns_ok);
    EXPECT_EQ(s.last_error, "dns: GetAdaptersAddresses falló (8)");
    EXPECT_EQ(jobs_.log, (Log{"lists", "policy", "heartbeat(dns down)", "upload"}));

    // DNS recovers, but the error stays, because only a heartbeat clears it and `RecordingJobs`'
    // heartbeat does nothing.
    worker.tick();
    s = state_->status();
    EXPECT_TRUE(s.dns_ok);
    EXPECT_EQ(s.last_error, "dns: GetAdaptersAddresses falló (8)");
}

TEST_F(WorkerTest, EffectiveLevelFollowsThePolicyCopy) {
    auto worker = make_worker();
    EXPECT_EQ(state_->status().effective_level, 0);
    Policy p;
    p.level = 2;
    state_->dns()->replace_policy(p);
    worker.tick();
    EXPECT_EQ(state_->status().effective_level, 2);
    EXPECT_EQ(registry_.writes, 23);  // browser policies written on the tick
}

// The first upload moves the clock to 150 s, so the ticks due at 60 s and 120 s are both past and
// run with no wait. The third upload stops the loop, which leaves the count at 3.
TEST_F(WorkerTest, FirstTickAtOnceAndMissedTicksBackToBack) {
    auto worker = make_worker();
    int uploads = 0;
    jobs_.during = [&](const std::string& job) {
        if (job != "upload") return;
        if (++uploads == 1) clock_.advance(std::chrono::seconds(150));  // a 150 s tick
        if (uploads == 3) stop_.request_stop();
    };
    worker.run(stop_.get_token(), state_->wake());
    // Tick 0 at once, then ticks 1 and 2 (due at 60 s and 120 s) with no wait in between.
    EXPECT_EQ(jobs_.log, (Log{"lists", "policy", "heartbeat", "upload", "upload", "upload"}));
    EXPECT_EQ(worker.count(), 3u);
}

// Two notifies during a tick collapse into one extra tick, and it runs at count 0 with every job.
// The second upload stops the loop, so the final count is 1.
TEST_F(WorkerTest, WakeUpsDuringATickGiveOneFreshTick) {
    auto worker = make_worker();
    int uploads = 0;
    jobs_.during = [&](const std::string& job) {
        if (job != "upload") return;
        if (++uploads == 1) {
            state_->wake().notify();
            state_->wake().notify();
        } else {
            stop_.request_stop();
        }
    };
    worker.run(stop_.get_token(), state_->wake());
    EXPECT_EQ(jobs_.log, (Log{"lists", "policy", "heartbeat", "upload", "lists", "policy",
                              "heartbeat", "upload"}));
    EXPECT_EQ(worker.count(), 1u);
}

// The stop arrives during the first job, yet the remaining jobs of that tick still run. No second
// tick starts.
TEST_F(WorkerTest, StopDuringATickLetsTheTickFinish) {
    auto worker = make_worker();
    jobs_.during = [&](const std::string& job) {
        if (job == "lists") stop_.request_stop();
    };
    worker.run(stop_.get_token(), state_->wake());
    EXPECT_EQ(jobs_.log, (Log{"lists", "policy", "heartbeat", "upload"}));
}

TEST_F(WorkerTest, StopWhileWaitingEndsTheLoop) {
    auto worker = make_worker();
    // Lets the main thread ask for a stop only after tick 0 has finished and the loop is waiting.
    std::latch first_tick(1);
    jobs_.during = [&](const std::string& job) {
        if (job == "upload") first_tick.count_down();
    };
    std::thread loop([&] { worker.run(stop_.get_token(), state_->wake()); });
    first_tick.wait();
    stop_.request_stop();  // the loop is waiting for a tick 60 s away
    loop.join();
    EXPECT_EQ(worker.count(), 1u);
}

// `forget_device` removes only `config.json`; `state.json` stays. A second call with the same link
// finds nothing held and returns false.
TEST_F(WorkerTest, ForgetDeviceUnlinksLocally) {
    const Config link = *state_->link();
    ASSERT_TRUE(save_config(dir_, link).ok());
    std::ofstream(dir_ / "state.json") << "{}";
    EXPECT_TRUE(state_->forget_device(link));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "state.json"));
    EXPECT_FALSE(state_->link().has_value());
    EXPECT_FALSE(state_->status().configured);
    EXPECT_FALSE(state_->status().device_id.has_value());
    EXPECT_FALSE(state_->forget_device(link));  // nothing held: nothing to undo
    std::filesystem::remove_all(dir_);
}

}  // namespace
}  // namespace ks
