// The device API jobs against a local HTTPS fake of the server: the exact requests, what each
// job makes of every kind of answer, the batched upload with its rewrite of events.jsonl, and the
// tamper report sent from outside the worker.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device/event_upload.h"
#include "device/heartbeat.h"
#include "device/policy_sync.h"
#include "device/tamper_report.h"
#include "fakes/service/fake_shared_state.h"
#include "fakes/service/scripted_https_server.h"
#include "fakes/service/watched_folder.h"
#include "lists/engine.h"
#include "listsync/feed_address.h"
#include "store/events_file.h"

namespace ks::device {
namespace {

namespace fs = std::filesystem;
using test::FakeSharedState;
using test::Reply;
using test::ScriptedHttpsServer;
using test::TestCa;

// Reads the whole file as raw bytes, for exact comparisons.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds event i with a uid of "win-" followed by i padded to 24 digits, 28 characters in all,
// which is the length uids_in reads back; the domain differs per i so events stay unequal.
Event numbered(int i) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "win-%024d", i);
    return Event{
        uid, "blocked", "explicito", "n" + std::to_string(i) + ".test", 1, "2026-12-13T09:00:00Z"};
}

class DeviceJobsTest : public ::testing::Test {
  protected:
    /// A fresh data folder and shared state (also between the rows of a table).
    void SetUp() override {
        // Each call makes a new folder beside the CA file (data1, data2 and so on) and a new
        // shared state trusting the test CA, so table rows start clean. The server and its request
        // log are kept across calls.
        dir_ = fs::path(ca_.ca_file()).parent_path() / ("data" + std::to_string(++round_));
        fs::create_directories(dir_);
        HttpClientOptions lists = listsync::list_client_options();
        lists.ca_file = ca_.ca_file();
        handles_ = std::make_unique<FakeSharedState>(dir_, lists);
    }
    // Device client options trusting the test CA, with the total time limit the row needs.
    HttpClientOptions options(std::chrono::milliseconds limit) const {
        HttpClientOptions o = device_client_options();
        o.ca_file = ca_.ca_file();
        o.total_timeout = limit;
        return o;
    }
    DeviceApiClient client(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        // The link held is the one the client is built from, so a 401 unlinks.
        Config link{server_.base_url() + "/", "ksd_tok", 4, ""};
        handles_->set_link(link);
        return std::move(*DeviceApiClient::make(link, options(limit)));
    }
    // A failed ASSERT inside this helper only leaves the helper, so it does not stop the calling
    // test.
    void write_events(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(append_event(dir_, numbered(i)).ok());
    }
    /// The events of one logged upload request, by their numbers.
    static std::vector<std::string> uids_in(const test::LoggedRequest& r) {
        std::vector<std::string> out;
        // Each match of the uid key is followed by the key's own 7 characters and then a
        // 28-character uid.
        for (size_t at = r.body.find("\"uid\":\""); at != std::string::npos;
             at = r.body.find("\"uid\":\"", at + 1)) {
            out.push_back(r.body.substr(at + 7, 28));
        }
        return out;
    }

    TestCa ca_;
    ScriptedHttpsServer server_{ca_};
    // Counts SetUp calls so each fresh data folder gets its own name.
    int round_ = 0;
    fs::path dir_;
    // Recreated by every SetUp, which drops whatever state the previous row left.
    std::unique_ptr<FakeSharedState> handles_;
};

// The answers every job meets, and what each job makes of them.
struct StatusCase {
    const char* name;
    Reply reply;
    // A hanging reply is paired with a 300 ms client limit, so the row ends by time-out quickly.
    bool timeout = false;
};

// good_body is used for the 200 row only. 204 and 304 come with no body, the 404 with an HTML
// body, and the bad JSON row cuts a policy object short.
std::vector<StatusCase> status_cases(const std::string& good_body) {
    return {
        {"200", Reply{200, good_body}},
        {"204", Reply{204, ""}},
        {"304", Reply{304, ""}},
        {"401", Reply{401, "{}"}},
        {"404", Reply{404, "<html/>", "text/html"}},
        {"500", Reply{500, "{}"}},
        {"time-out", Reply::hanging(), true},
        {"bad JSON", Reply{200, "{\"policy\":"}},
    };
}

TEST_F(DeviceJobsTest, PolicySyncStatusTable) {
    // Each error is prefixed by the job's name. A 304 and a 401 keep the previous error, while a
    // 204 counts as an undecodable body.
    const std::map<std::string, std::optional<std::string>> want_error = {
        {"200", "anterior"},  // a good sync leaves lastError alone
        {"204", "política: no se pudo decodificar el cuerpo de la respuesta"},
        {"304", "anterior"},
        {"401", "anterior"},
        {"404", "política: la API respondió 404"},
        {"500", "política: la API respondió 500"},
        {"time-out", "política: se agotó el tiempo de espera de la solicitud"},
        {"bad JSON", "política: no se pudo decodificar el cuerpo de la respuesta"},
    };
    // The allowlist entry Ok.Test. is found below as ok.test, so the lookup ignores case and the
    // final dot.
    for (auto& c : status_cases(R"({"policy":{"version":3,"level":2,"allowlist":["Ok.Test."]}})")) {
        SCOPED_TRACE(c.name);
        // Called by hand so each row gets its own folder and state; config.json is written so that
        // a 401 can be seen to delete it.
        SetUp();
        fs::create_directories(dir_);
        std::ofstream(dir_ / "config.json") << "{}";
        Policy start;
        start.version = 5;
        handles_->set_policy(start);
        handles_->set_last_error("anterior");
        server_.on("/v1/device/policy", c.reply);
        auto cl = client(c.timeout ? std::chrono::milliseconds{300} : std::chrono::seconds{10});
        sync_policy(*handles_, cl);

        EXPECT_EQ(handles_->last_error, want_error.at(c.name));
        // No error text may contain the device token.
        EXPECT_EQ(handles_->last_error.value_or("").find("ksd_tok"), std::string::npos);
        const bool installed = std::string(c.name) == "200";
        // Only the 200 row installs. There the version becomes 3, the status shows it, and
        // state.json is written; every other row keeps version 5 and writes nothing.
        EXPECT_EQ(handles_->policy_version(), installed ? 3 : 5);
        EXPECT_EQ(handles_->status_policy_version, installed ? 3 : 0);
        EXPECT_EQ(list_contains_domain(handles_->engine().allowlist, "ok.test"), installed);
        EXPECT_EQ(fs::exists(dir_ / "state.json"), installed);
        // Only a 401 forgets the link, exactly once, and removes config.json.
        EXPECT_EQ(handles_->forgotten, std::string(c.name) == "401" ? 1 : 0);
        EXPECT_EQ(fs::exists(dir_ / "config.json"), std::string(c.name) != "401");
    }
    // The log holds every row's requests. The last one shows a GET with no body that asks for
    // changes since the version in force, 5.
    const auto log = server_.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, "GET");
    EXPECT_EQ(log.back().target, "/v1/device/policy?since=5");
    EXPECT_EQ(test::header_of(log.back(), "authorization"), "Device ksd_tok");
    EXPECT_EQ(log.back().body, "");
}

TEST_F(DeviceJobsTest, APolicyOfALowerVersionStillReplacesTheOneInForce) {
    // A policy is installed by replacement, not by comparing versions: 2 replaces 9, and the state
    // file records it.
    Policy start;
    start.version = 9;
    handles_->set_policy(start);
    server_.on("/v1/device/policy", Reply{200, R"([{"version":2,"level":3}])"});
    auto cl = client();
    sync_policy(*handles_, cl);
    EXPECT_EQ(handles_->policy_version(), 2);
    EXPECT_EQ(handles_->status_level, 3);
    EXPECT_NE(read_file(dir_ / "state.json").find("\"version\": 2"), std::string::npos);
}

TEST_F(DeviceJobsTest, HeartbeatStatusTable) {
    // Unlike the policy sync, a successful heartbeat clears lastError and a 304 is an undecodable
    // body. A 401 keeps the previous error while forgetting the link.
    const std::map<std::string, std::optional<std::string>> want_error = {
        {"200", std::nullopt},
        {"204", "latido: no se pudo decodificar el cuerpo de la respuesta"},
        {"304", "latido: no se pudo decodificar el cuerpo de la respuesta"},
        {"401", "anterior"},
        {"404", "latido: la API respondió 404"},
        {"500", "latido: la API respondió 500"},
        {"time-out", "latido: se agotó el tiempo de espera de la solicitud"},
        {"bad JSON", "latido: no se pudo decodificar el cuerpo de la respuesta"},
    };
    for (auto& c : status_cases("{}")) {
        SCOPED_TRACE(c.name);
        SetUp();
        handles_->set_last_error("anterior");
        server_.on("/v1/device/heartbeat", c.reply);
        auto cl = client(c.timeout ? std::chrono::milliseconds{300} : std::chrono::seconds{10});
        // The last argument is the service state, sent as protection.service.
        send_heartbeat(*handles_, cl, handles_->list_client(), true);
        EXPECT_EQ(handles_->last_error, want_error.at(c.name));
        // The heartbeat time is recorded only when the reply reads.
        EXPECT_EQ(handles_->last_heartbeat.has_value(), std::string(c.name) == "200");
        EXPECT_EQ(handles_->forgotten, std::string(c.name) == "401" ? 1 : 0);
    }
    // The exact request; the array form of the reply is a Beat too.
    SetUp();
    // The state is fresh again: policy version 0 and no list version give 0 and null in the body.
    server_.on("/v1/device/heartbeat", Reply{200, "[null,null]"});
    auto cl = client();
    send_heartbeat(*handles_, cl, handles_->list_client(), false);
    EXPECT_TRUE(handles_->last_heartbeat.has_value());
    const auto log = server_.requests_for("/v1/device/heartbeat");
    EXPECT_EQ(log.back().body,
              R"({"appVersion":"windows-0.7.0","listVersion":null,"policyVersion":0,)"
              R"("protection":{"service":false}})");
    EXPECT_EQ(test::header_of(log.back(), "content-type"), "application/json");
    EXPECT_EQ(test::header_of(log.back(), "authorization"), "Device ksd_tok");
}

TEST_F(DeviceJobsTest, AHeartbeatReplyNamingNewVersionsRunsBothSyncsAtOnce) {
    // The heartbeat is sent with the versions in force, 6 and v1. A reply naming 7 and v2 then
    // runs the policy sync and the list sync in that order, and the list sync starts at
    // manifest.json under the lists link.
    Policy start;
    start.version = 6;
    handles_->set_policy(start);
    handles_->set_list_version("v1");
    handles_->set_lists_url(server_.base_url());
    server_.on("/v1/device/heartbeat", Reply{200, R"({"policyVersion":7,"listVersion":"v2"})"});
    server_.on("/v1/device/policy", Reply{200, R"({"policy":{"version":7}})"});
    auto cl = client();
    send_heartbeat(*handles_, cl, handles_->list_client(), true);

    std::vector<std::string> targets;
    for (const auto& r : server_.requests())
        targets.push_back(r.target);
    // Only the first three targets are checked, since the list sync may go on after the manifest.
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], "/v1/device/heartbeat");
    EXPECT_EQ(targets[1], "/v1/device/policy?since=6");
    EXPECT_EQ(targets[2], "/manifest.json");
    EXPECT_EQ(handles_->policy_version(), 7);
    EXPECT_NE(server_.requests()[0].body.find("\"listVersion\":\"v1\""), std::string::npos);

    // The same versions as in force: neither sync runs.
    SetUp();
    // Fresh state has policy version 0, so a reply of 0 and v2 matches what is in force and only
    // the heartbeat itself is sent.
    handles_->set_list_version("v2");
    handles_->set_lists_url(server_.base_url());
    server_.on("/v1/device/heartbeat", Reply{200, R"({"policyVersion":0,"listVersion":"v2"})"});
    auto again = client();
    const auto before = server_.requests().size();
    send_heartbeat(*handles_, again, handles_->list_client(), true);
    EXPECT_EQ(server_.requests().size(), before + 1);
}

TEST_F(DeviceJobsTest, UploadStatusTable) {
    for (auto& c : status_cases("")) {
        if (std::string(c.name) == "bad JSON") continue;  // the upload never reads the body
        SCOPED_TRACE(c.name);
        SetUp();
        write_events(3);
        const std::string before = read_file(dir_ / "events.jsonl");
        server_.on("/v1/device/events", c.reply);
        auto cl = client(c.timeout ? std::chrono::milliseconds{300} : std::chrono::seconds{10});
        upload_events(*handles_, cl);
        // 200, 204 and 304 all count as accepted: they empty the file but keep it. Any other
        // answer leaves the file byte for byte, and the upload never records an error.
        const bool accepted = c.name == std::string("200") || c.name == std::string("204") ||
                              c.name == std::string("304");
        EXPECT_EQ(read_file(dir_ / "events.jsonl"), accepted ? "" : before);
        EXPECT_TRUE(fs::exists(dir_ / "events.jsonl"));
        EXPECT_EQ(handles_->last_error, std::nullopt);
        EXPECT_EQ(handles_->forgotten, std::string(c.name) == "401" ? 1 : 0);
    }
}

TEST_F(DeviceJobsTest, UploadGoesInBatchesAndKeepsWhatWasNotAccepted) {
    // The 450 events go in batches of 200. The first batch is accepted, the second meets a 500,
    // and the upload stops without sending the last 50.
    write_events(450);
    server_.on_sequence("/v1/device/events", {Reply{200, ""}, Reply{500, ""}});
    auto cl = client();
    upload_events(*handles_, cl);

    const auto log = server_.requests_for("/v1/device/events");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(uids_in(log[0]).size(), 200u);
    EXPECT_EQ(uids_in(log[0]).front(), numbered(0).uid);
    EXPECT_EQ(uids_in(log[1]).size(), 200u);
    EXPECT_EQ(uids_in(log[1]).front(), numbered(200).uid);
    const auto left = read_events(dir_);
    // The file keeps the unaccepted events in their order, numbers 200 to 449.
    ASSERT_EQ(left.size(), 250u);
    EXPECT_EQ(left.front(), numbered(200));
    EXPECT_EQ(left.back(), numbered(449));

    // Next tick: everything accepted in 200 + 50; the file stays, empty.
    server_.on("/v1/device/events", Reply{204, ""});
    upload_events(*handles_, cl);
    const auto all = server_.requests_for("/v1/device/events");
    // The log still holds the first tick's two requests, so the second tick's batches are entries
    // 2 and 3.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(uids_in(all[2]).size(), 200u);
    EXPECT_EQ(uids_in(all[3]).size(), 50u);
    EXPECT_EQ(read_file(dir_ / "events.jsonl"), "");
}

TEST_F(DeviceJobsTest, AnEventAppendedDuringAnUploadSurvivesTheRewrite) {
    write_events(2);
    // A line that is not an event is added to the file.
    std::ofstream(dir_ / "events.jsonl", std::ios::app) << "no es un evento\n";
    const Event late = numbered(77);
    // The hook runs while the upload's request is with the server, so the late event lands after
    // the upload has read the file.
    server_.on("/v1/device/events",
               Reply{200, ""}.then_before([&] { ASSERT_TRUE(append_event(dir_, late).ok()); }));
    auto cl = client();
    upload_events(*handles_, cl);
    // After the rewrite only the late event remains. The two uploaded events are gone, and the
    // unreadable line is dropped too.
    EXPECT_EQ(read_file(dir_ / "events.jsonl"), event_to_json(late) + "\n");
}

TEST_F(DeviceJobsTest, AnUnauthorizedFirstBatchUnlinksAndLeavesTheFile) {
    write_events(250);
    std::ofstream(dir_ / "config.json") << "{}";
    const std::string before = read_file(dir_ / "events.jsonl");
    server_.on("/v1/device/events", Reply{401, ""});
    auto cl = client();
    upload_events(*handles_, cl);
    // The 401 on the first of two batches stops the upload after one request. It unlinks the
    // device, deletes config.json and leaves every event in the file.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(handles_->forgotten, 1);
    EXPECT_FALSE(fs::exists(dir_ / "config.json"));
    EXPECT_EQ(read_file(dir_ / "events.jsonl"), before);
}

// A run without a data folder has no events file: the upload reads none, neither the default
// folder's nor one relative to the working folder, and sends nothing.
TEST_F(DeviceJobsTest, WithoutADataFolderTheUploadReadsAndSendsNothing) {
    const test::WatchedFolder watched;
    // An events file is written in the working folder, where a run without a data folder must not
    // look.
    ASSERT_TRUE(append_event(fs::current_path(), numbered(1)).ok());
    const auto before = watched.entries();
    // A shared state with no data folder, linked the same way as the others.
    FakeSharedState homeless(std::nullopt, listsync::list_client_options());
    server_.on("/v1/device/events", Reply{200, ""});
    const Config link{server_.base_url() + "/", "ksd_tok", 4, ""};
    homeless.set_link(link);
    upload_events(homeless, *DeviceApiClient::make(link, options(std::chrono::seconds{10})));
    EXPECT_TRUE(server_.requests().empty());
    // The listing of the watched folder is unchanged, so nothing was written there either.
    EXPECT_EQ(watched.entries(), before);
}

TEST_F(DeviceJobsTest, TamperReportsAreAppendedAndPostedButA401ChangesNothing) {
    // Here the link lives only in config.json, with a doubled slash after the base link;
    // report_tamper_now reads it from the folder it is given, not from a shared state.
    const std::string config =
        R"({"apiUrl":")" + server_.base_url() + R"(//","deviceToken":"ksd_tok","deviceId":4})";
    struct Case {
        const char* name;
        bool linked;
        Reply reply;
    } cases[] = {
        {"not linked", false, Reply{200, ""}},
        {"accepted", true, Reply{200, ""}},
        {"401", true, Reply{401, ""}},
        {"unreachable", true, Reply::hanging()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.linked) std::ofstream(dir_ / "config.json") << config;
        server_.on("/v1/device/events", c.reply);
        const auto before = server_.requests().size();
        // The event is appended in every row, linked or not, and posted only when linked.
        report_tamper_now(dir_, "tamper_uninstall_attempt",
                          options(std::chrono::milliseconds{300}));
        const auto events = read_events(dir_);
        // The file still holds the event after an accepted post, so this path does not rewrite
        // events.jsonl.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, "tamper_uninstall_attempt");
        // config.json survives the 401 row, unlike with the device jobs.
        EXPECT_EQ(fs::exists(dir_ / "config.json"), c.linked);
        const auto log = server_.requests();
        ASSERT_EQ(log.size(), before + (c.linked ? 1 : 0));
        if (c.linked) {
            EXPECT_EQ(log.back().target, "/v1/device/events");
            // The body carries only occurredAt, type and uid, the fields a tamper event sets.
            EXPECT_EQ(log.back().body, R"({"events":[{"occurredAt":")" + events[0].occurred_at +
                                           R"(","type":"tamper_uninstall_attempt","uid":")" +
                                           events[0].uid + R"("}]})");
        }
    }
}

}  // namespace
}  // namespace ks::device
