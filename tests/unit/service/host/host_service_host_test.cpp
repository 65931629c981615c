/*
 * Drives run_service_main with a recording dispatcher and a scripted runtime, with no service
 * manager involved. ServiceRun fills ServiceHostDeps with the dispatcher, a fake clock, the data
 * folder, a runtime factory and a sink for tamper reports, and then runs the host. The runtime's
 * script sends controls through the handler that the host registered, and then waits on its stop
 * token. Each test checks the status reports, the tamper types recorded and whether the
 * "detencion-esperada" marker in the data folder survives.
 */
#include "host/service_host.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/service/fake_clock.h"
#include "unit/service/host/host_test_support.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using platform::ServiceStatus;

// The dispatcher side as the service manager would see it: the reports made and the handler.
class RecordingDispatcher final : public platform::ServiceDispatcher {
  public:
    // The host under test registers its handler directly, so this path only returns a failure.
    Result<void> start_service_ctrl_dispatcher(const std::string&,
                                               platform::ServiceMainFunction) override {
        return fail("not used");
    }
    Result<platform::StatusHandle> register_service_ctrl_handler_ex(const std::string& name,
                                                                    platform::HandlerFunction h,
                                                                    void* context) override {
        registered_name = name;
        // With fail_register set, no handler is stored. The host must then report nothing and
        // never build a runtime.
        if (fail_register) return fail("registro", 1063);
        handler = h;
        handler_context = context;
        // set_service_status checks for id 7, so a report made with any other handle fails the
        // test.
        return platform::StatusHandle{7};
    }
    Result<void> set_service_status(platform::StatusHandle handle,
                                    const ServiceStatus& status) override {
        EXPECT_EQ(handle.id, 7u);
        reports.push_back(status);
        // Only the Running report fails. That report is still recorded, so the test sees exactly
        // one report.
        if (fail_running_report && status.current_state == platform::kServiceRunning) {
            return fail("estado", 6);
        }
        return {};
    }
    // Calls the host's handler with the host's own context, as the service manager would. It needs
    // a successful registration first, because handler stays null otherwise.
    std::uint32_t control(std::uint32_t code) { return handler(code, 0, nullptr, handler_context); }

    bool fail_register = false;
    bool fail_running_report = false;
    std::string registered_name;
    platform::HandlerFunction handler = nullptr;
    void* handler_context = nullptr;
    std::vector<ServiceStatus> reports;
};

// What the agent does while it runs, given the dispatcher (to send controls) and its signal.
using AgentScript = std::function<Result<void>(RecordingDispatcher&, std::stop_token&)>;

// run_agent hands control to the script. shutdown only sets a flag owned by ServiceRun, so tests
// can see that the host called it.
class ScriptedRuntime final : public ServiceRuntime {
  public:
    ScriptedRuntime(RecordingDispatcher& d, AgentScript s, bool& shut)
        : dispatcher_(d), script_(std::move(s)), shut_(shut) {}
    Result<void> run_agent(const fs::path&, std::stop_token stop) override {
        return script_(dispatcher_, stop);
    }
    void shutdown() override { shut_ = true; }

  private:
    RecordingDispatcher& dispatcher_;
    AgentScript script_;
    bool& shut_;
};

struct ServiceRun {
    test::TempFolder data;
    // The data folder the service is given: the private temporary folder unless a test says.
    fs::path dir = data.path();
    test::FakeClock clock;
    RecordingDispatcher dispatcher;
    std::vector<std::string> tamper;
    bool runtime_built = false;
    bool runtime_shut = false;
    bool runtime_fails = false;

    void go(AgentScript script) {
        ServiceHostDeps deps;
        deps.dispatcher = &dispatcher;
        deps.clock = &clock;
        // The lambda captures this rather than a copy of dir, so a test that redirects dir before
        // go() is seen by the host.
        deps.data_dir = [this] { return dir; };
        // runtime_fails makes construction fail after the host has already reported Running.
        // runtime_built tells tests whether construction got that far.
        deps.build_runtime = [&]() -> Result<std::unique_ptr<ServiceRuntime>> {
            if (runtime_fails) return fail("sin hilos");
            runtime_built = true;
            return std::unique_ptr<ServiceRuntime>(
                new ScriptedRuntime(dispatcher, script, runtime_shut));
        };
        deps.report_tamper_now = [this](const std::string& type) { tamper.push_back(type); };
        run_service_main(deps);
    }

    // Writes the marker and back-dates its modification time by age from the fake clock's now. A
    // negative age dates it in the future, so -86400 puts it a day ahead.
    void marker_aged(std::chrono::seconds age) {
        test::write_text(dir / "detencion-esperada", "1");
        fs::last_write_time(dir / "detencion-esperada",
                            std::chrono::file_clock::from_sys(clock.now() - age));
    }
    bool marker_present() const { return fs::exists(dir / "detencion-esperada"); }
};

// The agent waits for its signal after the given controls arrive, as the real loop does.
AgentScript controls_then_wait(std::vector<std::uint32_t> codes) {
    return [codes](RecordingDispatcher& d, std::stop_token& stop) -> Result<void> {
        for (auto code : codes)
            EXPECT_EQ(d.control(code), 0u);
        wait_until_stopped(stop);
        return {};
    };
}

// service_type 0x10, check_point 0 and wait_hint 30000 are the same in every report checked here.
// Only state, accepted controls and the two exit codes vary.
void expect_report(const ServiceStatus& s, std::uint32_t state, std::uint32_t accepted,
                   std::uint32_t win32, std::uint32_t specific) {
    EXPECT_EQ(s.service_type, 0x10u);
    EXPECT_EQ(s.current_state, state);
    EXPECT_EQ(s.controls_accepted, accepted);
    EXPECT_EQ(s.win32_exit_code, win32);
    EXPECT_EQ(s.service_specific_exit_code, specific);
    EXPECT_EQ(s.check_point, 0u);
    EXPECT_EQ(s.wait_hint, 30000u);
}

TEST(HostServiceMain, StopDecidesByMarker) {
    struct Case {
        const char* name;
        bool marker;
        std::chrono::seconds age;
        bool event;
    };
    // A Stop counts as tamper when there is no marker or the marker is 900 s old. A marker 3 s
    // old, or one dated in the future, counts as announced.
    const Case cases[] = {
        {"no marker", false, std::chrono::seconds{0}, true},
        {"old marker", true, std::chrono::seconds{900}, true},
        {"fresh marker", true, std::chrono::seconds{3}, false},
        {"future marker", true, std::chrono::seconds{-86400}, false},
    };
    for (const auto& c : cases) {
        ServiceRun run;
        if (c.marker) run.marker_aged(c.age);
        run.go(controls_then_wait({platform::kServiceControlStop}));
        EXPECT_EQ(run.dispatcher.registered_name, "KorinSeldenGuard");
        ASSERT_EQ(run.dispatcher.reports.size(), 2u) << c.name;
        // 4 and 1 are the Windows running and stopped states. 5 combines accept-stop (1) and
        // accept-shutdown (4), and the stopped report accepts nothing.
        expect_report(run.dispatcher.reports[0], 4, 5, 0, 0);
        expect_report(run.dispatcher.reports[1], 1, 0, 0, 0);
        EXPECT_EQ(run.tamper, c.event ? std::vector<std::string>{"tamper_service_stopped"}
                                      : std::vector<std::string>{})
            << c.name;
        // The marker is gone after every Stop, whether or not it led to a report.
        EXPECT_FALSE(run.marker_present()) << c.name;
        EXPECT_TRUE(run.runtime_shut);
    }
}

// A run without a data folder of its own reads and writes nothing under the name: after a Stop
// the marker found there is neither read nor removed, and nothing is reported (the report would
// be written there). An old marker shows it: read, it would be removed and the stop reported.
TEST(HostServiceMain, AFolderNotTheServicesOwnIsLeftAloneAfterAStop) {
    struct Case {
        const char* what;
        std::function<void(ServiceRun&)> make;
    };
    const Case cases[] = {
        {"open to others", [](ServiceRun& run) { fs::permissions(run.dir, fs::perms(0755)); }},
        {"a link to a private folder",
         [](ServiceRun& run) {
             // Creates "propia" with permissions copied from the private folder, links "enlace" to
             // it, and hands the service the link rather than the folder.
             fs::create_directory(run.data.path() / "propia", run.data.path());
             fs::create_directory_symlink(run.data.path() / "propia", run.data.path() / "enlace");
             run.dir = run.data.path() / "enlace";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceRun run;
        c.make(run);
        // At 5000 s old, this marker would produce a tamper report if the host read it.
        run.marker_aged(std::chrono::seconds{5000});
        run.go(controls_then_wait({platform::kServiceControlStop}));
        EXPECT_TRUE(run.tamper.empty());
        EXPECT_TRUE(run.marker_present());
        ASSERT_EQ(run.dispatcher.reports.size(), 2u);
        expect_report(run.dispatcher.reports[1], 1, 0, 0, 0);
    }
}

TEST(HostServiceMain, ShutdownAndSelfEndedAgentLeaveMarkerAlone) {
    const AgentScript scripts[] = {
        controls_then_wait({platform::kServiceControlShutdown}),
        [](RecordingDispatcher&, std::stop_token&) -> Result<void> { return fail("agente"); },
    };
    for (const auto& script : scripts) {
        ServiceRun run;
        run.marker_aged(std::chrono::seconds{5000});
        run.go(script);
        EXPECT_TRUE(run.tamper.empty());
        EXPECT_TRUE(run.marker_present());
        ASSERT_EQ(run.dispatcher.reports.size(), 2u);
        expect_report(run.dispatcher.reports[1], 1, 0, 0, 0);
    }
}

TEST(HostServiceMain, TwoStopsSignalOnceAndReportOnce) {
    ServiceRun run;
    int woken = 0;
    run.go([&](RecordingDispatcher& d, std::stop_token& stop) -> Result<void> {
        // The callback runs each time a stop is requested on the token. Two Stops must request it
        // only once.
        std::stop_callback count(stop, [&] { ++woken; });
        EXPECT_EQ(d.control(platform::kServiceControlStop), 0u);
        EXPECT_EQ(d.control(platform::kServiceControlStop), 0u);
        EXPECT_EQ(d.control(platform::kServiceControlInterrogate), 0u);
        // Pause is not among the accepted controls, so the handler answers 120 instead of 0.
        EXPECT_EQ(d.control(platform::kServiceControlPause), 120u);
        return {};
    });
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(run.tamper.size(), 1u);
    EXPECT_EQ(run.dispatcher.reports.size(), 2u);  // interrogate reports nothing
}

TEST(HostServiceMain, EarlyFailuresReportNothingFurther) {
    {
        ServiceRun run;
        run.dispatcher.fail_register = true;
        // The empty control list leaves the script only waiting, but registration fails before any
        // runtime exists.
        run.go(controls_then_wait({}));
        EXPECT_TRUE(run.dispatcher.reports.empty());
        EXPECT_FALSE(run.runtime_built);
    }
    {
        ServiceRun run;
        run.dispatcher.fail_running_report = true;
        run.go(controls_then_wait({}));
        EXPECT_EQ(run.dispatcher.reports.size(), 1u);
        EXPECT_FALSE(run.runtime_built);
    }
}

TEST(HostServiceMain, FailureAfterRunningIsReportedAsFailure) {
    {
        ServiceRun run;
        run.runtime_fails = true;
        run.go(controls_then_wait({}));
        ASSERT_EQ(run.dispatcher.reports.size(), 2u);
        // 1066 tells the service manager to read the service-specific code, here
        // kExitRuntimeUnavailable. No Stop came, so there is no tamper report.
        expect_report(run.dispatcher.reports[1], 1, 0, 1066, kExitRuntimeUnavailable);
        EXPECT_TRUE(run.tamper.empty());
    }
    {
        ServiceRun run;
        run.go([](RecordingDispatcher& d, std::stop_token&) -> Result<void> {
            EXPECT_EQ(d.control(platform::kServiceControlStop), 0u);
            // The exception escapes run_agent after a Stop that was already reported as tamper.
            // The host reports the run as kExitAgentCrashed.
            throw std::runtime_error("boom");
        });
        ASSERT_EQ(run.dispatcher.reports.size(), 2u);
        expect_report(run.dispatcher.reports[1], 1, 0, 1066, kExitAgentCrashed);
        EXPECT_EQ(run.tamper.size(), 1u);
    }
}

}  // namespace
}  // namespace ks
