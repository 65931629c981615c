// The network jobs as the worker runs them, over the agent's real shared records: a tick with
// the count at 0 (start-up, or the tick right after a pairing) runs every job against the local
// feed and device API, and the new lists answer DNS queries at once.
#include "agent/run_agent.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <map>

#include "agent/worker.h"
#include "device/api_client.h"
#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_platform.h"
#include "fakes/service/fake_upstream.h"
#include "fakes/service/gzip.h"
#include "fakes/service/scripted_https_server.h"
#include "fakes/service/temp_dir.h"
#include "listsync/feed_address.h"
#include "listsync/release_fetch.h"
#include "localapi/handler.h"
#include "proxy/handle_query.h"
#include "shared/agent_state.h"
#include "store/events_file.h"
#include "store/records_files.h"

namespace ks {
namespace {

using test::Reply;

// Fixture for the worker's real network jobs, run against a local scripted HTTPS server. Members
// are built in declaration order, so `data_` can rely on `dir_` and `server_` can rely on `ca_`.
// `state_` is built in the constructor body, after `clock_` and `upstream_` already exist. The
// agent starts linked as device 7 with token `ksd_tok`.
class NetworkJobsTest : public ::testing::Test {
  protected:
    NetworkJobsTest() {
        ProtectionStatus linked;
        linked.configured = true;
        linked.device_id = 7;
        // The API base is the server URL with a trailing slash, and the feed is the same server.
        // The `ProtectionStatus` passed in already says configured with device 7, so the first
        // tick runs the device jobs.
        state_ = std::make_unique<AgentState>(
            data_, Config{server_.base_url() + "/", "ksd_tok", 7, server_.base_url()}, linked,
            std::nullopt, dns_state_new(Engine{}, Policy{}, upstream_, nullptr, clock_), clock_);
        // A single adapter that is up and of Ethernet type, so the worker's DNS step has one
        // adapter to work on.
        platform::AdapterAddresses a;
        a.oper_status = platform::kIfOperStatusUp;
        a.if_type = platform::kIfTypeEthernet;
        a.adapter_name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
        adapters_.adapters = {a};

        HttpClientOptions lists = listsync::list_client_options();
        HttpClientOptions device = device::device_client_options();
        // The chained assignment gives both clients the test CA's file, so TLS to `server_`
        // verifies. Each client keeps its other options.
        lists.ca_file = device.ca_file = ca_.ca_file();
        // Created once; every worker the fixture makes shares these jobs.
        jobs_ = make_network_jobs(*state_, lists, device).value();
    }

    /// Serves a release on the feed; answers its files' bytes by category name.
    std::map<std::string, std::string> serve_release(const std::string& version,
                                                     const std::string& explicit_names) {
        // Example for version `v1`: each category gets the route `/v1/<name>.gz`, and its manifest
        // entry holds that path and the SHA-256 of the gzipped bytes, not of the plain text.
        std::map<std::string, std::string> bodies;
        std::string lists;
        for (auto name : kCategoryNames) {
            const std::string body =
                test::gzip(name == "explicito" ? explicit_names : std::string(name) + ".test\n");
            const std::string path = version + "/" + std::string(name) + ".gz";
            server_.on("/" + path, Reply{200, body, "application/gzip"});
            bodies[std::string(name)] = body;
            const std::string ref =
                R"({"path":")" + path + R"(","sha256":")" + listsync::sha256_hex(body) + "\"}";
            // When `permitidos` is reached, the other entries are wrapped into the full manifest
            // and `permitidos` becomes its `allow` ref. The manifest is complete only if
            // `permitidos` is the last name in `kCategoryNames`.
            if (name == "permitidos") {
                lists = R"({"version":")" + version + R"(","lists":{)" + lists + R"(},"allow":)" +
                        ref + "}";
            } else {
                // The first entry gets no leading comma. For example, `"a":{...}` comes first and
                // then `,"b":{...}` follows.
                lists += (lists.empty() ? "\"" : ",\"") + std::string(name) + "\":" + ref;
            }
        }
        server_.on("/manifest.json", Reply{200, lists});
        return bodies;
    }

    /// The release the feed serves, already on disk and in force: the tick's list sync stops
    /// after the manifest.
    void install_release(const std::string& version) {
        // Writes exactly what the feed serves, as `listas/<name>.txt.gz` plus `version.txt`. It
        // then reloads, so the version on disk matches the manifest's version.
        const auto dir = data_ / "listas";
        std::filesystem::create_directories(dir);
        for (const auto& [name, body] : serve_release(version, "malo.test\n"))
            std::ofstream(dir / (name + ".txt.gz"), std::ios::binary) << body;
        std::ofstream(dir / "version.txt") << version;
        state_->reload_lists();
    }

    /// The filter's answer to an A query, as a listener would send it.
    Bytes ask(const std::string& name) {
        // `out` stays empty until the coroutine has finished.
        std::optional<Result<Bytes>> out;
        boost::asio::co_spawn(
            ioc_,
            [&]() -> boost::asio::awaitable<void> {
                out = co_await handle_query(state_->dns(), dns_build_query(0x1234, name, kTypeA));
            },
            boost::asio::detached);
        // `run` returns once the query coroutine is done. `restart` is needed because a stopped
        // `io_context` would not run the next `ask`.
        ioc_.run();
        ioc_.restart();
        // The double dereference assumes the coroutine finished and `handle_query` succeeded.
        return std::move(**out);
    }
    bool blocked(const std::string& name) {
        const Bytes q = dns_build_query(0x1234, name, kTypeA);
        // The same id (`0x1234`) is used on both sides, so a blocked name matches byte for byte. A
        // name sent upstream comes back as the echo, which never equals the blocked response.
        return ask(name) == dns_blocked_response(*parse_query(q));
    }

    // 60 s interval on the fake clock; events the worker reports are dropped.
    Worker worker() {
        return Worker(
            *state_, adapters_, registry_, *jobs_, [](Event) {},
            WorkerOptions{std::chrono::seconds(60), &clock_});
    }

    test::TempDir dir_;
    const std::filesystem::path data_ = dir_.path() / "datos";
    test::TestCa ca_;
    test::ScriptedHttpsServer server_{ca_};
    test::FakeClock clock_;
    std::shared_ptr<test::FakeUpstream> upstream_ =
        std::make_shared<test::FakeUpstream>([](const Bytes& m) {
            Bytes echo = m;
            // Sets the QR bit of the DNS header, which turns the echoed query into a response.
            echo[2] |= 0x80;
            return Result<Bytes>(echo);
        });
    std::unique_ptr<AgentState> state_;
    test::FakeAdapterTable adapters_;
    test::FakeRegistry registry_;
    std::unique_ptr<NetworkJobs> jobs_;
    boost::asio::io_context ioc_;
};

// Three events are queued first, so the final empty `read_events` shows that the upload removed
// them. Before the tick the engine is empty, so nothing is blocked.
TEST_F(NetworkJobsTest, TheFirstTickRunsEveryJobAndTheNewListsAnswerAtOnce) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(append_event(data_, event_new("blocked")).ok());
    serve_release("v1", "malo.test\n");
    server_.on("/v1/device/policy",
               Reply{200, R"({"policy":{"version":3,"level":2,"allowlist":["sub.malo.test"]}})"});
    server_.on("/v1/device/heartbeat", Reply{200, R"({"policyVersion":3,"listVersion":"v1"})"});
    server_.on("/v1/device/events", Reply{200, "{}"});
    EXPECT_FALSE(blocked("otro.malo.test"));

    auto w = worker();
    w.tick();

    std::vector<std::string> targets;
    for (const auto& r : server_.requests())
        targets.push_back(r.method + " " + r.target);
    // Ten requests: the manifest, the six category files (indices 1–6), then policy, heartbeat and
    // events, in that order. `since=0` comes from the initial `Policy{}`.
    ASSERT_EQ(targets.size(), 10u);
    EXPECT_EQ(targets[0], "GET /manifest.json");
    EXPECT_EQ(targets[6], "GET /v1/permitidos.gz");
    EXPECT_EQ(targets[7], "GET /v1/device/policy?since=0");
    EXPECT_EQ(targets[8], "POST /v1/device/heartbeat");
    EXPECT_EQ(targets[9], "POST /v1/device/events");
    // The heartbeat already reports the list and policy versions that this same tick installed.
    EXPECT_EQ(server_.requests()[8].body,
              R"({"appVersion":"windows-0.7.0","listVersion":"v1","policyVersion":3,)"
              R"("protection":{"service":true}})");

    const ProtectionStatus s = state_->status();
    EXPECT_EQ(s.list_version, "v1");
    EXPECT_EQ(s.list_entries, 1u);
    EXPECT_EQ(s.policy_version, 3);
    EXPECT_EQ(s.level, 2);
    EXPECT_TRUE(s.last_heartbeat_at.has_value());
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_EQ(state_->list_version(), "v1");
    EXPECT_EQ(state_->dns()->policy().version, 3);
    EXPECT_TRUE(read_events(data_).empty());

    // The swap is live: the same DnsState answers from the new sets and the new allowlist.
    EXPECT_TRUE(blocked("otro.malo.test"));
    EXPECT_FALSE(blocked("sub.malo.test"));
}

TEST_F(NetworkJobsTest, A401UnlinksButFilteringGoesOnWithTheLastPolicy) {
    std::filesystem::create_directories(data_);
    ASSERT_TRUE(append_event(data_, event_new("blocked")).ok());
    { std::ofstream(data_ / "config.json") << "{}"; }
    // The release is already in force, so list sync asks only for the manifest.
    install_release("v0");
    server_.on("/v1/device/policy", Reply{401, ""});
    server_.on("/v1/device/heartbeat", Reply{401, ""});
    server_.on("/v1/device/events", Reply{401, ""});
    Policy kept;
    kept.version = 4;
    kept.allowlist = {"kept.test"};
    // Version 4 is what the policy request sends as `since`. The test then checks that it survives
    // the unlink.
    state_->dns()->replace_policy(kept);

    // The first policy answer unlinks; the tick's heartbeat and upload still run with the
    // client already built, get 401 too and change nothing more.
    auto w = worker();
    w.tick();
    std::vector<std::string> targets;
    for (const auto& r : server_.requests())
        targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/manifest.json", "/v1/device/policy?since=4",
                                                 "/v1/device/heartbeat", "/v1/device/events"}));
    EXPECT_FALSE(std::filesystem::exists(data_ / "config.json"));
    EXPECT_EQ(state_->link(), std::nullopt);
    const ProtectionStatus s = state_->status();
    EXPECT_FALSE(s.configured);
    EXPECT_EQ(s.device_id, std::nullopt);
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_EQ(state_->dns()->policy(), kept);
    // The upload got 401, so the one queued event stays in the file.
    EXPECT_EQ(read_events(data_).size(), 1u);

    // With the release in force, no list sync is due on counts 1–15. That is why the request count
    // stays at 4.
    for (int i = 0; i < 15; ++i)
        w.tick();  // unlinked: no device job goes out
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(NetworkJobsTest, AnOld401NeverUndoesAPairingMadeSince) {
    // The policy sync's 401 unlinks; the user pairs again while the same tick's heartbeat and
    // upload still run with the old token; their 401s must leave the new link alone.
    const Config old_link = *state_->link();
    // Saved to disk so the final `load_config` check shows the file now follows the new pairing.
    ASSERT_TRUE(save_config(data_, old_link).ok());
    ASSERT_TRUE(append_event(data_, event_new("blocked")).ok());
    install_release("v0");

    const std::string pairing =
        R"({"apiUrl":")" + server_.base_url() + R"(","deviceToken":"ksd_nuevo","deviceId":8})";
    unsigned paired = 0;
    server_.on("/v1/device/policy", Reply{401, ""});
    // `then_before` runs the local pairing while the heartbeat, still using the old token, is in
    // flight; its 401 then arrives after the new link is in place.
    server_.on("/v1/device/heartbeat", Reply{401, ""}.then_before([&] {
        paired = localapi::handle_request(*state_, "POST", "/configure", {}, pairing).status;
    }));
    server_.on("/v1/device/events", Reply{401, ""});

    auto w = worker();
    w.tick();
    ASSERT_EQ(paired, 200u);
    // The upload still runs once on the old client after the pairing.
    EXPECT_EQ(server_.requests_for("/v1/device/events").size(), 1u);
    const auto held = state_->link();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->device_token, "ksd_nuevo");
    EXPECT_EQ(load_config(data_), held);
    const ProtectionStatus s = state_->status();
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.device_id, 8);

    // The next tick (the pairing's wake-up) uses the new token.
    server_.on("/v1/device/policy", Reply{304, ""});
    server_.on("/v1/device/heartbeat", Reply{200, R"({"policyVersion":null,"listVersion":null})"});
    server_.on("/v1/device/events", Reply{200, "{}"});
    // Count 0 again, so every device job runs, now through a client built from the new link.
    w.reset_count();
    w.tick();
    EXPECT_EQ(test::header_of(server_.requests_for("/v1/device/policy").back(), "authorization"),
              "Device ksd_nuevo");
}

}  // namespace
}  // namespace ks
