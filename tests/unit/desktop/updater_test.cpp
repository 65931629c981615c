// The updater through its bridge commands, against a local HTTPS feed on loopback: the check's
// answers at the edge, the check's time limit and the download's stall limit against a feed
// that reads the request and never answers, and a facility going away while its check hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bridge/command_table.h"
#include "facilities/updater/updater.h"
#include "fakes/service/fake_https_server.h"
#include "fakes/service/test_ca.h"
#include "unit/desktop/queue_ui.h"

namespace ksd {
namespace {

using ks::test::FakeHttpsServer;
using ks::test::FakeReply;
using ks::test::LoggedRequest;
using nlohmann::json;

// The feed: answers per path, or reads the request and never answers ("stalled" paths); tells
// when a stalled request has arrived.
class Feed {
  public:
    explicit Feed(const ks::test::TestCa& ca)
        : server_(
              ca, [this](const LoggedRequest& r) { return answer(r); }, 2) {}

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    /// Answers `path` with `body` (a stall there ends for later requests).
    void route(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        stalled_.erase(path);
        bodies_[path] = std::move(body);
    }
    /// Stalls `path`; the future is ready once its first request has been read.
    std::future<void> stall(const std::string& path) {
        std::lock_guard lock(mutex_);
        arrived_.erase(path);
        stalled_[path] = std::promise<void>();
        return stalled_[path].get_future();
    }

  private:
    FakeReply answer(const LoggedRequest& request) {
        std::lock_guard lock(mutex_);
        if (const auto it = stalled_.find(request.target); it != stalled_.end()) {
            if (arrived_.insert(request.target).second) it->second.set_value();
            FakeReply reply;
            reply.hang = true;
            return reply;
        }
        const auto it = bodies_.find(request.target);
        if (it == bodies_.end()) return FakeReply{404, {}, "no encontrado", false};
        return FakeReply{200, {{"Content-Type", "application/json"}}, it->second, false};
    }

    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::promise<void>> stalled_;
    std::set<std::string> arrived_;
    FakeHttpsServer server_;  // last: stopped before the routes go
};

std::string release(const std::string& version, const std::string& package_url) {
    return json{
        {"version", version},
        {"notes", "Novedades"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64-run", {{"url", package_url}, {"signature", "c2lu"}}}}}}
        .dump();
}

class UpdaterTest : public ::testing::Test {
  protected:
    UpdaterTest() {
        config_.version = "0.7.0";
        config_.platform_key = "linux-x86_64";
        config_.installer_type = "run";
        config_.facilities.updater.endpoints = {feed_.url("/windows/latest.json")};
    }

    void make(UpdaterLimits limits) {
        table_ = CommandTable{};
        updater_.reset();
        ClientOptions options;
        options.ca_file = ca_.ca_file();
        updater_ = std::make_unique<Updater>(
            config_, ui_, workers_, options,
            [this](const std::filesystem::path&) {
                ++launched_;
                return ks::Result<void>();
            },
            [] {}, limits);
        register_updater_commands(table_, *updater_);
    }

    // Starts a page call whose answer comes later, into `slot`.
    void start(const std::string& command, std::optional<ks::Result<json>>& slot) {
        table_.dispatch(Caller{"main", "korin://localhost"}, BridgeMessage{command, json::object()},
                        [&slot](ks::Result<json> r) { slot.emplace(std::move(r)); });
    }

    ks::Result<json> call(const std::string& command) {
        std::optional<ks::Result<json>> answer;
        start(command, answer);
        EXPECT_TRUE(ui_.run_until([&] { return answer.has_value(); })) << command;
        if (!answer) return ks::fail("sin respuesta");
        return std::move(*answer);
    }

    static std::string error_of(const ks::Result<json>& r) {
        return r.ok() ? "<sin error: " + r.value().dump() + ">" : r.error().full();
    }

    ks::test::TestCa ca_;
    Feed feed_{ca_};
    Configuration config_;
    test::QueueUi ui_;
    WorkerPool workers_{2};
    CommandTable table_;
    int launched_ = 0;
    std::unique_ptr<Updater> updater_;
};

TEST_F(UpdaterTest, CheckAnswersNullOrTheUpdateRecord) {
    make({});
    feed_.route("/windows/latest.json", release("0.7.0", feed_.url("/paquete")));
    const auto same = call("updater.check");
    ASSERT_TRUE(same.ok()) << error_of(same);
    EXPECT_TRUE(same.value().is_null());

    feed_.route("/windows/latest.json", release("0.8.0", feed_.url("/paquete")));
    const auto newer = call("updater.check");
    ASSERT_TRUE(newer.ok()) << error_of(newer);
    EXPECT_EQ(newer.value()["version"], "0.8.0");
    EXPECT_EQ(newer.value()["currentVersion"], "0.7.0");
    EXPECT_EQ(newer.value()["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(newer.value()["body"], "Novedades");
    EXPECT_EQ(newer.value()["rawJson"], json::parse(release("0.8.0", feed_.url("/paquete"))));
}

// A feed that takes the request and never answers: the check fails at its time limit, and a
// package that never arrives fails the download at its stall limit; nothing is started.
TEST_F(UpdaterTest, SilentFeedAndStalledDownloadFailAtTheirLimits) {
    make({.check_s = 1, .download_stall_s = 1});
    auto checked = feed_.stall("/windows/latest.json");
    const auto check = call("updater.check");
    EXPECT_EQ(checked.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(error_of(check).rfind("no se pudo consultar las actualizaciones: error de red: ", 0),
              0u)
        << error_of(check);

    feed_.route("/windows/latest.json", release("0.8.0", feed_.url("/paquete")));
    make({.check_s = 60, .download_stall_s = 1});
    ASSERT_TRUE(call("updater.check").ok());
    auto downloading = feed_.stall("/paquete");
    const auto install = call("updater.download_and_install");
    EXPECT_EQ(downloading.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(error_of(install).rfind("no se pudo descargar la actualización: error de red: ", 0),
              0u)
        << error_of(install);
    EXPECT_EQ(launched_, 0);
}

// Closing the application while the check hangs well inside its limit: the facility goes at
// once (its exchange ends at the next transfer callback), no worker uses it afterwards, and the
// late outcome is dropped.
TEST_F(UpdaterTest, GoingAwayCancelsTheCheckInFlight) {
    make({.check_s = 600, .download_stall_s = 600});
    auto arrived = feed_.stall("/windows/latest.json");
    std::optional<ks::Result<json>> hung;
    start("updater.check", hung);
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    updater_->shutdown();
    workers_.stop();  // returns once the worker has given up the exchange
    updater_.reset();
    ui_.run_pending();
    EXPECT_FALSE(hung.has_value());
}

// The package's name on disk: Windows starts an NSIS installer through its shell only when the
// name ends in ".exe", whatever the feed's URL ends in.
TEST(InstallerFileName, KeepsTheUrlsSafeNameAndGivesAnNsisInstallerItsExtension) {
    const struct {
        const char* url;
        const char* type;
        const char* name;
    } cases[] = {
        {"https://u.example/paquetes/Setup_0.8.0.exe?firma=1#x", "nsis", "Setup_0.8.0.exe"},
        {"https://u.example/paquetes/SETUP.EXE", "nsis", "SETUP.EXE"},
        {"https://u.example/paquetes/setup", "nsis", "setup.exe"},
        {"https://u.example/paquetes/setup.exe.zip", "nsis", "setup.exe.zip.exe"},
        {"https://u.example/paquetes/", "nsis", "korin-selden-setup.exe"},
        {"https://u.example/paquetes/.exe", "nsis", "korin-selden-setup.exe"},
        {"https://u.example/p/a%20b;c.run", "run", "a20bc.run"},
        {"https://u.example/paquetes/", "run", "korin-selden-setup"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer_file_name(c.url, c.type), c.name) << c.url;
}

}  // namespace
}  // namespace ksd
