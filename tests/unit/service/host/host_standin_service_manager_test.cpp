// The stand-in service manager against real files and real service processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "host/expected_stop.h"
#include "host/service_config.h"
#include "platform/linux/standin_command_line.h"
#include "platform/linux/standin_service_manager.h"
#include "platform/service_manager.h"
#include "unit/service/host/host_test_support.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// Waits for a service process to act; the limit only stops a broken run from hanging.
template <class Condition>
bool eventually(Condition condition) {
    // 1000 tries at 20 ms each give roughly a 20 s ceiling, followed by one final check.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class HostStandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KS_STANDIN_ROOT", (temp_.path() / "standin").c_str(), 1);
        ::setenv("KS_DATA_DIR", (temp_.path() / "data").c_str(), 1);
        // The service's own folder, as a start of the real agent leaves it: the host reads the
        // expected-stop marker in no other.
        fs::create_directories(temp_.path() / "data");
        // Group or other access would make the host ignore the marker, so the marked stop later in
        // the process test would still be reported.
        fs::permissions(temp_.path() / "data", fs::perms::owner_all);
        ::unsetenv("KS_SAMPLE_AGENT_RETURNS");
        auto manager = scm_->open_sc_manager(kScManagerConnect | kScManagerCreateService);
        ASSERT_TRUE(manager);
        manager_ = *manager;
    }
    void TearDown() override {
        // Never leave a service process behind.
        auto status = query("Sample");
        // query returns a default status with process_id 0 when the service is missing or stopped,
        // so kill runs only for a live process.
        if (status.process_id != 0) ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
        ::unsetenv("KS_STANDIN_ROOT");
        ::unsetenv("KS_DATA_DIR");
    }

    // By default, the command line is the sample service binary, quoted by the Windows rules,
    // followed by "service".
    ServiceConfig sample_config(std::string command_line = "") {
        ServiceConfig config;
        config.service_name = "Sample";
        config.display_name = "Muestra — Protección";
        config.start_type = kServiceAutoStart;
        config.binary_path_name = command_line.empty()
                                      ? quote_windows_argument(KS_SAMPLE_SERVICE_BIN) + " service"
                                      : command_line;
        return config;
    }

    ScHandle create(std::string command_line = "") {
        // This handle is later used to start, control and delete the service, which a query-only
        // handle is refused.
        auto created = scm_->create_service(manager_, sample_config(command_line), 0xF01FF);
        // The error text is built only when creation fails.
        EXPECT_TRUE(created) << (created ? "" : created.error().full());
        return created ? *created : ScHandle{};
    }

    ServiceStatus query(const std::string& name) {
        auto opened = scm_->open_service(manager_, name, kServiceQueryStatus);
        // Any failure to open yields a default status. On success, the opened handle is closed
        // after the one query.
        if (!opened) return {};
        auto status = scm_->query_service_status(*opened);
        (void)scm_->close_service_handle(*opened);
        return status ? *status : ServiceStatus{};
    }

    std::string data_file(const char* name) {
        return test::read_text(temp_.path() / "data" / name);
    }

    test::TempFolder temp_;
    std::unique_ptr<ServiceControlManager> scm_ = make_service_control_manager();
    ScHandle manager_;
};

TEST(HostStandinCommandLine, SplitsAsWindowsDoesAndRoundTripsQuoting) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    // Backslashes are literal unless they come before a quote. There, each pair yields one
    // backslash and an odd one escapes the quote, so h\\\"i gives h\"i. Two quotes inside a quoted
    // part give one literal quote, tabs separate like spaces, and trailing white space adds no
    // argument.
    const Case cases[] = {
        {R"("C:\Program Files\k.exe" service)", {R"(C:\Program Files\k.exe)", "service"}},
        {R"(C:\k.exe service extra)", {R"(C:\k.exe)", "service", "extra"}},
        {R"(k.exe "a b" c\d "e\"f" "g\\" h\\\"i)",
         {"k.exe", "a b", R"(c\d)", R"(e"f)", R"(g\)", R"(h\"i)"}},
        {R"(k.exe "" "in ""quoted"" text")", {"k.exe", "", R"(in "quoted" text)"}},
        {"k.exe\t  a\t", {"k.exe", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standin::split_windows_command_line(c.line), c.args) << c.line;
    }
    // Each awkward value, including an empty one, trailing backslashes and a tab, must split back
    // unchanged after quote_windows_argument.
    const std::vector<std::string> awkward = {"plain",       "",        "two words", R"(tail\)",
                                              R"(quote"in)", R"(\\"\)", "tab\there"};
    std::string line = "prog.exe";
    for (const auto& a : awkward)
        line += " " + quote_windows_argument(a);
    std::vector<std::string> expected = {"prog.exe"};
    expected.insert(expected.end(), awkward.begin(), awkward.end());
    EXPECT_EQ(standin::split_windows_command_line(line), expected);
    // A value with no spaces, tabs or quotes is left unquoted.
    EXPECT_EQ(quote_windows_argument("plain"), "plain");
}

TEST_F(HostStandinTest, RecordsConfigurationAsFiles) {
    ScHandle service = create();
    ASSERT_TRUE(scm_->change_service_description(service, "Descripción"));
    // Reset period 86400, then two restart actions with delays of 5000 and 30000, and the flag for
    // non-crash failures.
    FailureActions actions{86400, {{kScActionRestart, 5000}, {kScActionRestart, 30000}}, true};
    ASSERT_TRUE(scm_->change_service_failure_actions(service, actions));
    ServiceConfig changed = sample_config("\"/x y/k\" service");
    changed.display_name = "Otro";
    ASSERT_TRUE(scm_->change_service_config(service, changed));

    auto j = nlohmann::json::parse(
        test::read_text(temp_.path() / "standin" / "services" / "Sample" / "config.json"));
    EXPECT_EQ(j["displayName"], "Otro");
    EXPECT_EQ(j["binaryPathName"], "\"/x y/k\" service");
    EXPECT_EQ(j["serviceType"], 16);
    EXPECT_EQ(j["startType"], 2);
    EXPECT_EQ(j["errorControl"], 1);
    EXPECT_EQ(j["account"], "LocalSystem");
    EXPECT_EQ(j["description"], "Descripción");
    EXPECT_EQ(j["failureActions"]["resetPeriod"], 86400);
    EXPECT_EQ(j["failureActions"]["actions"][1]["delay"], 30000);
    EXPECT_EQ(j["failureActions"]["onNonCrashFailures"], true);

    // A second create under the same name fails with kErrorServiceExists. Its message carries the
    // code as "(os error 1073)".
    auto again = scm_->create_service(manager_, sample_config(), kServiceQueryStatus);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().os_code(), kErrorServiceExists);
    EXPECT_EQ(again.error().message(), "El servicio especificado ya existe. (os error 1073)");

    ServiceStatus status = query("Sample");
    EXPECT_EQ(status.current_state, kServiceStopped);
    EXPECT_EQ(status.process_id, 0u);

    // Once the stopped service is deleted and its handle closed, the name no longer opens.
    ASSERT_TRUE(scm_->delete_service(service));
    EXPECT_TRUE(scm_->close_service_handle(service));
    auto missing = scm_->open_service(manager_, "Sample", kServiceQueryStatus);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), kErrorServiceDoesNotExist);
}

TEST_F(HostStandinTest, RefusesBadNamesHandlesAndRights) {
    // An empty name, "..", and names holding a forward or back slash are all rejected as invalid
    // names.
    for (const char* name : {"", "..", "a/b", "a\\b"}) {
        auto opened = scm_->open_service(manager_, name, kServiceQueryStatus);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error().os_code(), kErrorInvalidName) << name;
    }
    ScHandle service = create();
    auto read_only = scm_->open_service(manager_, "Sample", kServiceQueryStatus);
    ASSERT_TRUE(read_only);
    // A handle opened only with query rights is refused start and delete. The full handle used
    // below is not.
    EXPECT_EQ(scm_->start_service(*read_only).error().os_code(), kErrorAccessDenied);
    EXPECT_EQ(scm_->delete_service(*read_only).error().os_code(), kErrorAccessDenied);
    EXPECT_EQ(scm_->control_service(service, kServiceControlStop).error().os_code(),
              kErrorServiceNotActive);
    EXPECT_TRUE(scm_->close_service_handle(*read_only));
    // A closed handle cannot be closed again, and a manager handle cannot be queried as a service.
    EXPECT_EQ(scm_->close_service_handle(*read_only).error().os_code(), kErrorInvalidHandle);
    EXPECT_EQ(scm_->query_service_status(manager_).error().os_code(), kErrorInvalidHandle);
}

TEST_F(HostStandinTest, DispatcherOutsideTheManagerFailsWith1063) {
    auto result = service_dispatcher().start_service_ctrl_dispatcher(
        "Sample", [](const std::vector<std::string>&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code(), kErrorFailedServiceControllerConnect);
}

TEST_F(HostStandinTest, RunsARealServiceProcessAndDeliversControls) {
    ScHandle service = create();
    ASSERT_TRUE(scm_->start_service(service));
    ServiceStatus running = query("Sample");
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceRunning; }));
    running = query("Sample");
    EXPECT_EQ(running.controls_accepted, kServiceAcceptStop | kServiceAcceptShutdown);
    ASSERT_NE(running.process_id, 0u);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(running.process_id)));
    EXPECT_NE(static_cast<pid_t>(running.process_id), ::getppid());  // detached from us

    // control_service rejects a second start, Pause, Shutdown and an unknown code 200, each with
    // its own error. Interrogate returns the current status.
    EXPECT_EQ(scm_->start_service(service).error().os_code(), kErrorServiceAlreadyRunning);
    EXPECT_EQ(scm_->control_service(service, kServiceControlPause).error().os_code(),
              kErrorInvalidServiceControl);
    EXPECT_EQ(scm_->control_service(service, kServiceControlShutdown).error().os_code(),
              kErrorInvalidParameter);
    EXPECT_EQ(scm_->control_service(service, 200).error().os_code(), kErrorCallNotImplemented);
    // deliver_control bypasses control_service's checks and reaches the service process's handler,
    // which answers 120 to Pause.
    EXPECT_EQ(*standin::deliver_control("Sample", kServiceControlPause), 120u);
    auto interrogated = scm_->control_service(service, kServiceControlInterrogate);
    ASSERT_TRUE(interrogated);
    EXPECT_EQ(interrogated->current_state, kServiceRunning);

    // An unannounced stop is reported; the dispatcher then lets the process end.
    ASSERT_TRUE(scm_->control_service(service, kServiceControlStop));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceStopped; }));
    ASSERT_TRUE(
        eventually([&] { return !fs::exists("/proc/" + std::to_string(running.process_id)); }));
    // The sample process writes tamper.log and agent.log under KS_DATA_DIR, so the unannounced
    // stop shows up there.
    EXPECT_EQ(data_file("tamper.log"), "tamper_service_stopped\n");
    EXPECT_EQ(data_file("agent.log"), "started\nended\n");
    EXPECT_EQ(query("Sample").win32_exit_code, 0u);
    // Once the process has ended, a control delivered directly fails with kErrorServiceNotActive.
    auto gone = standin::deliver_control("Sample", kServiceControlStop);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().os_code(), kErrorServiceNotActive);

    // Started again, announced by the marker: nothing reported, marker gone.
    ASSERT_TRUE(scm_->start_service(service));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceRunning; }));
    // mark_expected_stop runs before the Stop, so the host finds the marker, deletes it and adds
    // nothing to tamper.log.
    mark_expected_stop(temp_.path() / "data");
    ASSERT_TRUE(scm_->control_service(service, kServiceControlStop));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceStopped; }));
    EXPECT_EQ(data_file("tamper.log"), "tamper_service_stopped\n");
    EXPECT_FALSE(fs::exists(temp_.path() / "data" / "detencion-esperada"));

    // Shutdown, which ControlService cannot send, comes from the system: no report.
    ASSERT_TRUE(scm_->start_service(service));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceRunning; }));
    // Shutdown reaches the process only through deliver_control, and it leaves tamper.log with its
    // single earlier line.
    EXPECT_EQ(*standin::deliver_control("Sample", kServiceControlShutdown), 0u);
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceStopped; }));
    EXPECT_EQ(data_file("tamper.log"), "tamper_service_stopped\n");
}

TEST_F(HostStandinTest, DeadProcessReadsAsStoppedAndDeletionWaitsForStop) {
    ScHandle service = create();
    ASSERT_TRUE(scm_->start_service(service));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceRunning; }));
    ::kill(static_cast<pid_t>(query("Sample").process_id), SIGKILL);
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceStopped; }));
    ServiceStatus dead = query("Sample");
    EXPECT_EQ(dead.process_id, 0u);
    EXPECT_EQ(dead.win32_exit_code, static_cast<std::uint32_t>(kErrorProcessAborted));

    ASSERT_TRUE(scm_->start_service(service));
    ASSERT_TRUE(eventually([&] { return query("Sample").current_state == kServiceRunning; }));
    // Deleting a running service only marks it. A second delete and a new create both fail until
    // the Stop ends the process and the name disappears.
    ASSERT_TRUE(scm_->delete_service(service));
    EXPECT_EQ(scm_->delete_service(service).error().os_code(), kErrorServiceMarkedForDelete);
    EXPECT_EQ(
        scm_->create_service(manager_, sample_config(), kServiceQueryStatus).error().os_code(),
        kErrorServiceMarkedForDelete);
    ASSERT_TRUE(scm_->control_service(service, kServiceControlStop));
    EXPECT_TRUE(
        eventually([&] { return !scm_->open_service(manager_, "Sample", kServiceQueryStatus); }));
    // Once the last handle is closed, the name can be created again.
    EXPECT_TRUE(scm_->close_service_handle(service));
    EXPECT_TRUE(scm_->create_service(manager_, sample_config(), kServiceQueryStatus));
}

TEST_F(HostStandinTest, StartFailuresAreReported) {
    struct Case {
        const char* command_line;
        int code;
    };
    const Case cases[] = {
        {"/nonexistent/k.exe service", kErrorFileNotFound},
        {"/bin/true service", kErrorProcessAborted},
    };
    for (const auto& c : cases) {
        ScHandle service = create(c.command_line);
        auto started = scm_->start_service(service);
        ASSERT_FALSE(started) << c.command_line;
        EXPECT_EQ(started.error().os_code(), c.code) << c.command_line;
        EXPECT_TRUE(eventually([&] { return query("Sample").current_state == kServiceStopped; }));
        // Each case deletes its service so the next case can create "Sample" again.
        ASSERT_TRUE(scm_->delete_service(service));
        (void)scm_->close_service_handle(service);
    }
}

}  // namespace
}  // namespace ks
