/*
 * Drives the install, stop, uninstall, wait-for-stop and run-program host commands against the
 * scripted fakes, checking the exact order of logged steps, the printed messages and the error
 * codes. Host wires one log, shared by the service manager, process and protection fakes, into a
 * HostEnv. It adds a temporary data folder, a fixed clock, and sleep and tamper hooks that only
 * append to the same log, so waits and reports appear in order among the service calls. Each test
 * builds a fresh Host, scripts the fakes and runs a command; most then check that every service
 * handle was closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "host/expected_stop.h"
#include "host/host_commands.h"
#include "unit/service/host/host_command_fakes.h"
#include "unit/service/host/host_test_support.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using platform::kServiceRunning;
using platform::kServiceStartPending;
using platform::kServiceStopped;
using test::FakeScm;

// Exact log line of the scheduled-task removal. It comes first in stop and uninstall and after the
// failure actions in install, and tests count it to see whether that step ran.
const std::string kSchtasks = "run /sys32/schtasks.exe /Delete /TN KorinSeldenVigilante /F";
// 2026-12-14 08:30:00 UTC: a folder moved aside at install is stamped "20261214-083000".
constexpr std::chrono::system_clock::time_point kNow{std::chrono::seconds{1797237000}};

// The one entry set aside in `parent` by the install's start, stamped with its moment and random
// letters.
fs::path aside_in(const fs::path& parent) {
    // Every entry with the aside prefix is gathered, so the count check below catches a second
    // folder set aside.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(parent)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("KorinSelden.ajena-")) found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u);
    // When nothing is found, a path that does not exist is returned, so later checks fail instead
    // of front() being called on an empty vector.
    if (found.empty()) return parent / "none";
    // The stamp must come from env.now, that is kNow, followed by eight lowercase letters.
    EXPECT_TRUE(std::regex_match(found.front().filename().string(),
                                 std::regex(R"(KorinSelden\.ajena-20261214-083000-[a-z]{8})")))
        << found.front();
    return found.front();
}

// The fakes take log by reference in their initializers, so log must stay declared before them.
struct Host {
    test::Log log;
    test::FakeScm scm{log};
    test::FakeProcesses processes{log};
    test::FakeProtection protection{log};
    test::TempFolder data;
    std::ostringstream out;
    std::ostringstream err;
    HostEnv env;

    Host() {
        env.scm = &scm;
        env.processes = &processes;
        env.protection = &protection;
        // The data folder is a name under the temporary folder and is not created up front;
        // commands find nothing there unless a test makes something.
        env.data_dir = [this] { return data.path() / "KorinSelden"; };
        env.now = [] { return kNow; };
        // Sleeps return at once and are logged with their length, so tests count retries and polls
        // by counting "sleep 1000" or "sleep 500".
        env.sleep = [this](std::chrono::milliseconds ms) {
            log.push_back("sleep " + std::to_string(ms.count()));
        };
        // " (marker)" is added when the marker file exists at report time. FullOrder expects it
        // missing, so uninstall reports before it writes the marker.
        env.report_tamper_now = [this](const std::string& type) {
            log.push_back("tamper " + type + (marker() ? " (marker)" : ""));
        };
        env.out = &out;
        env.err = &err;
    }
    bool marker() const { return fs::exists(data.path() / "KorinSelden" / "detencion-esperada"); }
    long count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }
    // Empty once every handle the fake gave out has been closed.
    void expect_closed() const { EXPECT_TRUE(scm.open_handles.empty()); }
};

TEST(HostInstall, FreshInstallRegistersStartsAndWritesPolicies) {
    Host h;
    ASSERT_TRUE(install_command(h.env));
    EXPECT_EQ(h.out.str(), "Servicio de Korin Selden instalado y en marcha.\n");
    // Nothing is installed, so open_service fails and the service is created. Both handles are
    // closed before the browser policies are applied.
    const test::Log expected = {
        "open_sc_manager 3",
        "open_service KorinSeldenGuard 54",
        "create_service 54",
        "change_service_description",
        "change_service_failure_actions",
        kSchtasks,
        "query",
        "query",
        "start_service",
        "close",
        "close",
        "apply_browser_policies",
    };
    EXPECT_EQ(h.log, expected);
    ASSERT_TRUE(h.scm.config);
    EXPECT_EQ(h.scm.config->service_name, "KorinSeldenGuard");
    EXPECT_EQ(h.scm.config->display_name, "Korin Selden \u2014 Protecci\u00f3n");
    // Type, start and error-control values are compared as raw numbers.
    EXPECT_EQ(h.scm.config->service_type, 0x10u);
    EXPECT_EQ(h.scm.config->start_type, 2u);
    EXPECT_EQ(h.scm.config->error_control, 1u);
    // The executable path is quoted because it contains spaces, and the service argument follows
    // it.
    EXPECT_EQ(h.scm.config->binary_path_name,
              "\"C:\\Program Files\\Korin Selden\\korin-selden-guard.exe\" service");
    EXPECT_EQ(*h.scm.description,
              "Filtro DNS local de Korin Selden. Si se detiene, tu aliado recibe un aviso.");
    ASSERT_TRUE(h.scm.failure_actions);
    // One day, in seconds.
    EXPECT_EQ(h.scm.failure_actions->reset_period_s, 86400u);
    EXPECT_TRUE(h.scm.failure_actions->on_non_crash_failures);
    ASSERT_EQ(h.scm.failure_actions->actions.size(), 3u);
    // All three actions have type 1; the delay grows to 30 s on the third.
    const std::uint32_t delays[] = {5000, 5000, 30000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(h.scm.failure_actions->actions[i].type, 1u);
        EXPECT_EQ(h.scm.failure_actions->actions[i].delay_ms, delays[i]);
    }
    h.expect_closed();
}

TEST(HostInstall, RunningServiceIsReconfiguredNotRestarted) {
    Host h;
    h.scm.installed = true;
    h.scm.statuses = {FakeScm::state(kServiceRunning, 77)};
    h.processes.exit_codes["schtasks.exe"] = 1;  // no watchdog task: changes nothing
    ASSERT_TRUE(install_command(h.env));
    // Installed, so the config is changed in place instead of created; running, so start is
    // skipped.
    EXPECT_EQ(h.count("change_service_config"), 1);
    EXPECT_EQ(h.scm.create_calls, 0);
    EXPECT_EQ(h.count("start_service"), 0);
    EXPECT_EQ(h.out.str(), "Servicio de Korin Selden instalado y en marcha.\n");
    h.expect_closed();
}

TEST(HostInstall, CreateRetriesThirtyTimesThenFailsWithLastError) {
    Host h;
    // 31 failures against 31 attempts. The nth call fails with 1072 + n - 1, so the error kept is
    // the last one, 1072 + 30, and a 1000 ms sleep falls between attempts, 30 in all.
    h.scm.create_failures = 31;
    auto result = install_command(h.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code(), 1072 + 30);
    EXPECT_EQ(h.scm.create_calls, 31);
    EXPECT_EQ(h.count("sleep 1000"), 30);
    // A create that never succeeds ends the command before the scheduled task and everything after
    // it.
    EXPECT_EQ(h.count(kSchtasks), 0);
    EXPECT_EQ(h.out.str(), "");
    h.expect_closed();

    Host later;
    // With four failures, the fifth call succeeds after four sleeps and the install goes on to
    // start the service.
    later.scm.create_failures = 4;
    ASSERT_TRUE(install_command(later.env));
    EXPECT_EQ(later.scm.create_calls, 5);
    EXPECT_EQ(later.count("sleep 1000"), 4);
    EXPECT_EQ(later.count("start_service"), 1);
}

TEST(HostInstall, PendingServiceIsPolledThirtyTimesAndNotStarted) {
    Host h;
    // The single answer repeats, so the service stays start-pending. After 31 queries and 29
    // one-second sleeps the install stops waiting, does not start it, and still succeeds.
    h.scm.statuses = {FakeScm::state(kServiceStartPending, 9)};
    ASSERT_TRUE(install_command(h.env));
    EXPECT_EQ(h.scm.query_calls, 31);
    EXPECT_EQ(h.count("sleep 1000"), 29);
    EXPECT_EQ(h.count("start_service"), 0);

    Host settles;
    // Pending, then stopped: start is sent once a query sees stopped, after three queries in all.
    settles.scm.statuses = {FakeScm::state(kServiceStartPending), FakeScm::state(kServiceStopped)};
    ASSERT_TRUE(install_command(settles.env));
    EXPECT_EQ(settles.scm.query_calls, 3);
    EXPECT_EQ(settles.count("start_service"), 1);
}

// Whatever stands at the data folder's name, the install reports what became of it on standard
// error and goes on to start the service, which tries again at its start: a folder someone else
// made is moved aside for a fresh one (what could not be copied named), and a name where no
// folder can be had keeps nothing from starting.
TEST(HostInstall, TheDataFolderIsHadAndReportedAndTheInstallGoesOn) {
    struct Case {
        const char* what;
        // The data folder, relative to the test's folder, and what stands there first.
        const char* at;
        // Builds what stands at the name before the install runs.
        std::function<void(const fs::path& parent)> make;
        // Called after the install, because the aside folder's name holds random letters.
        std::function<std::string(const fs::path& parent)> err;
        bool fresh;  // a fresh folder at the name, the one found moved aside as it was
    };
    const Case cases[] = {
        {"a folder someone else made", "KorinSelden",
         [](const fs::path& parent) {
             // config.json is a folder here, so copying it back fails with "not a file".
             fs::create_directories(parent / "KorinSelden" / "config.json");
             // Mode 0755 marks the folder as not made by the service, so install moves it aside.
             fs::permissions(parent / "KorinSelden", fs::perms(0755));
         },
         [](const fs::path& parent) {
             return "[korin-selden] la carpeta de datos no era del servicio: se apartó en " +
                    aside_in(parent).string() +
                    "\n[korin-selden] no se copió de la carpeta apartada: config.json: no es un "
                    "archivo\n";
         },
         true},
        {"a file where its parent goes", "archivo/KorinSelden",
         [](const fs::path& parent) { test::write_text(parent / "archivo", "x"); },
         [](const fs::path&) {
             return std::string(
                 "[korin-selden] datos: no se pudo abrir la carpeta que contiene "
                 "la carpeta de datos: Not a directory (os error 20)\n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        const fs::path parent = h.data.path();
        c.make(parent);
        // Takes parent and c by reference; both outlive h in this iteration.
        h.env.data_dir = [&] { return parent / c.at; };
        ASSERT_TRUE(install_command(h.env));
        EXPECT_EQ(h.err.str(), c.err(parent));
        EXPECT_EQ(h.out.str(), "Servicio de Korin Selden instalado y en marcha.\n");
        EXPECT_EQ(h.count("start_service"), 1);
        EXPECT_EQ(h.count("apply_browser_policies"), 1);
        h.expect_closed();
        if (c.fresh) {
            // The old contents sit in the aside folder, and the fresh folder at the name is empty
            // and owner-only.
            EXPECT_TRUE(fs::is_directory(aside_in(parent) / "config.json"));
            EXPECT_TRUE(fs::is_empty(parent / "KorinSelden"));
            EXPECT_EQ(fs::status(parent / "KorinSelden").permissions(), fs::perms::owner_all);
        }
    }
}

TEST(HostInstall, FailuresEndTheCommand) {
    struct Case {
        const char* name;
        std::function<void(Host&)> script;
        int os_code;
        bool policies_applied;
    };
    // Each case breaks one step. Only the policy failure comes after the service started, so only
    // it sees apply called, and its message-only error reads as OS code 0.
    const Case cases[] = {
        {"no executable path", [](Host& h) { h.processes.executable_error = 2; }, 2, false},
        {"access denied", [](Host& h) { h.scm.manager_error = 5; }, 5, false},
        {"reconfigure refused",
         [](Host& h) {
             h.scm.installed = true;
             h.scm.change_error = 5;
         },
         5, false},
        {"description refused", [](Host& h) { h.scm.description_error = 1072; }, 1072, false},
        {"query fails", [](Host& h) { h.scm.statuses = {fail("q", 6)}; }, 6, false},
        {"start fails", [](Host& h) { h.scm.start_error = 1053; }, 1053, false},
        {"policies fail", [](Host& h) { h.protection.apply_error = "registro"; }, 0, true},
    };
    for (const auto& c : cases) {
        Host h;
        c.script(h);
        auto result = install_command(h.env);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().os_code(), c.os_code) << c.name;
        EXPECT_EQ(h.count("apply_browser_policies"), c.policies_applied ? 1 : 0) << c.name;
        EXPECT_EQ(h.out.str(), "") << c.name;
        h.expect_closed();
    }
}

TEST(HostStop, StopsRunningServiceAfterMarkingIt) {
    Host h;
    h.scm.installed = true;
    // Running twice, then stopped. The first query leads to the stop control, which the fake
    // refuses, and 500 ms polls go on until a query sees stopped.
    h.scm.statuses = {FakeScm::state(kServiceRunning, 77), FakeScm::state(kServiceRunning, 77),
                      FakeScm::state(kServiceStopped)};
    ASSERT_TRUE(stop_command(h.env));
    EXPECT_TRUE(h.marker());
    // The scheduled task is removed before the service manager is opened, and the refused control
    // does not end the command.
    const test::Log expected = {
        kSchtasks,
        "open_sc_manager 1",
        "open_service KorinSeldenGuard 36",
        "query",
        "control 1",
        "sleep 500",
        "query",
        "sleep 500",
        "query",
        "close",
        "close",
    };
    EXPECT_EQ(h.log, expected);
    EXPECT_EQ(h.out.str(), "Servicio de Korin Selden detenido para actualizar.\n");
}

TEST(HostStop, NothingToStopStillSucceeds) {
    // Covers not installed, where open_service fails with the not-installed code, and installed
    // with the open refused by 5. Neither sends a control, and the command succeeds.
    for (std::optional<int> open_error : {std::optional<int>{}, std::optional<int>{5}}) {
        Host h;
        h.scm.installed = open_error.has_value();  // not installed, or not ours to stop
        h.scm.open_error = open_error;
        h.processes.start_error = 2;  // no schtasks at all
        ASSERT_TRUE(stop_command(h.env));
        EXPECT_TRUE(h.marker());
        EXPECT_EQ(h.count("control 1"), 0);
        EXPECT_EQ(h.out.str(), "Servicio de Korin Selden detenido para actualizar.\n");
        h.expect_closed();
    }
}

TEST(HostStop, QueryOrManagerFailureEndsTheCommand) {
    Host h;
    h.scm.installed = true;
    // The one failing answer repeats, so the first query fails and ends the command, with the
    // handles still closed.
    h.scm.statuses = {fail("q", 6)};
    EXPECT_FALSE(stop_command(h.env));
    EXPECT_EQ(h.out.str(), "");
    h.expect_closed();

    Host m;
    // Opening the manager fails and its code is returned, but the marker exists, so marking comes
    // before opening the manager.
    m.scm.manager_error = 5;
    auto result = stop_command(m.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code(), 5);
    EXPECT_TRUE(m.marker());
}

TEST(HostWaitStopped, EndsStuckProcessButNeverItself) {
    struct Case {
        const char* name;
        std::uint32_t pid;
        bool killed;
    };
    // 4242 is FakeProcesses::own_pid, so that case must not be killed; 0 gives no process to kill.
    const Case cases[] = {
        {"other process", 77, true}, {"own process", 4242, false}, {"none", 0, false}};
    for (const auto& c : cases) {
        Host h;
        // The service never leaves running. After 61 queries and 60 sleeps of 500 ms, taskkill
        // runs only for pid 77 and is followed by one 1000 ms sleep, and the wait still succeeds.
        h.scm.statuses = {FakeScm::state(kServiceRunning, c.pid)};
        ASSERT_TRUE(wait_service_stopped(h.env, platform::ScHandle{1})) << c.name;
        EXPECT_EQ(h.scm.query_calls, 61) << c.name;
        EXPECT_EQ(h.count("sleep 500"), 60) << c.name;
        EXPECT_EQ(h.count("run /sys32/taskkill.exe /F /PID 77"), c.killed ? 1 : 0) << c.name;
        EXPECT_EQ(h.count("sleep 1000"), c.killed ? 1 : 0) << c.name;
    }

    Host failing;
    // A failing query during the polls ends the wait with that code.
    failing.scm.statuses = {FakeScm::state(kServiceRunning, 77), fail("q", 6)};
    auto result = wait_service_stopped(failing.env, platform::ScHandle{1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code(), 6);
}

TEST(HostUninstall, FullOrder) {
    Host h;
    h.scm.installed = true;
    h.scm.statuses = {FakeScm::state(kServiceRunning, 77), FakeScm::state(kServiceStopped)};
    ASSERT_TRUE(uninstall_command(h.env));
    // Delete follows the first query that sees stopped; the adapter resets and policy removal come
    // only after both handles are closed.
    const test::Log expected = {
        "tamper tamper_uninstall_attempt",
        kSchtasks,
        "open_sc_manager 1",
        "open_service KorinSeldenGuard 65572",
        "query",
        "control 1",
        "sleep 500",
        "query",
        "delete_service",
        "close",
        "close",
        "list_adapters",
        "reset Ethernet v4",
        "reset Ethernet v6",
        "reset Wi-Fi v4",
        "reset Wi-Fi v6",
        "remove_browser_policies",
    };
    EXPECT_EQ(h.log, expected);
    EXPECT_TRUE(h.marker());
    EXPECT_EQ(h.out.str(), "Servicio de Korin Selden desinstalado.\n");
}

TEST(HostUninstall, NotInstalledStillCleansUp) {
    Host h;
    ASSERT_TRUE(uninstall_command(h.env));
    EXPECT_EQ(h.count("delete_service"), 0);
    EXPECT_EQ(h.count("remove_browser_policies"), 1);
    EXPECT_EQ(h.count("reset Wi-Fi v6"), 1);
    EXPECT_EQ(h.out.str(), "Servicio de Korin Selden desinstalado.\n");
}

// `stop` and `uninstall` write the marker and the tamper event only into the service's own data
// folder (made when nothing is at the name). Into any other folder they write nothing, read no
// device link from it, say so on standard error and go on as always.
TEST(HostStopAndUninstall, WriteOnlyIntoTheServicesOwnDataFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> make;
        bool own;
    };
    const Case cases[] = {
        {"nothing at the name", [](const fs::path&) {}, true},
        {"the service's own folder",
         [](const fs::path& data) {
             // An owner-only mode marks a folder as the service's own; 0755 below marks one open
             // to others.
             fs::create_directory(data);
             fs::permissions(data, fs::perms::owner_all);
         },
         true},
        {"a folder open to others",
         [](const fs::path& data) {
             fs::create_directory(data);
             fs::permissions(data, fs::perms(0755));
         },
         false},
    };
    const std::string refused =
        "[korin-selden] la carpeta de datos no es del servicio: no se escribió en ella\n";
    for (const auto& c : cases) {
        for (const bool uninstall : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (uninstall ? ", uninstall" : ", stop"));
            Host h;
            // The same path the command will see, since data_dir is fixed per Host.
            const fs::path data = h.env.data_dir();
            c.make(data);
            ASSERT_TRUE(uninstall ? uninstall_command(h.env) : stop_command(h.env));
            EXPECT_EQ(h.marker(), c.own);
            // The tamper event is written only by uninstall, and only into its own folder.
            EXPECT_EQ(h.count("tamper tamper_uninstall_attempt"), uninstall && c.own ? 1 : 0);
            EXPECT_EQ(h.err.str(), c.own ? "" : refused);
            EXPECT_EQ(h.out.str(), uninstall
                                       ? "Servicio de Korin Selden desinstalado.\n"
                                       : "Servicio de Korin Selden detenido para actualizar.\n");
            // A refused folder is left as found: empty and still 0755.
            if (!c.own) {
                EXPECT_TRUE(fs::is_empty(data));
                EXPECT_EQ(fs::status(data).permissions(), fs::perms(0755));
            }
        }
    }
}

TEST(HostUninstall, FailuresEndTheCommand) {
    Host adapters;
    // The list failure's message is passed back unchanged, and the policies are not removed.
    adapters.protection.list_error = "sin adaptadores";
    auto result = uninstall_command(adapters.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "sin adaptadores");
    EXPECT_EQ(adapters.count("remove_browser_policies"), 0);

    Host deleting;
    // A delete failure ends the command before any adapter is listed, yet both handles are closed.
    deleting.scm.installed = true;
    deleting.scm.delete_error = 5;
    ASSERT_FALSE(uninstall_command(deleting.env));
    EXPECT_EQ(deleting.count("list_adapters"), 0);
    deleting.expect_closed();
}

TEST(HostRunProgram, ExitCodesAndStartFailures) {
    Host h;
    // A nonzero exit code becomes an error naming the program. taskkill.exe has no entry, so it
    // exits 0 and succeeds, and a start failure keeps its OS code.
    h.processes.exit_codes["schtasks.exe"] = 1;
    auto failed = run_program(h.env, "schtasks.exe", {"/Delete"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "schtasks.exe terminó con error");
    EXPECT_TRUE(run_program(h.env, "taskkill.exe", {}));
    h.processes.start_error = 2;
    auto missing = run_program(h.env, "taskkill.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), 2);
}

}  // namespace
}  // namespace ks
