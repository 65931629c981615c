// Scriptable stand-ins for the pieces the service-management commands use. Every call goes
// into one shared log, so tests can check the order of steps across all of them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_commands.h"

namespace ks::test {

using Log = std::vector<std::string>;

// Each method appends one line to the shared log and answers from the script fields. The fields
// are read at call time, so a test may change them between commands.
class FakeScm final : public platform::ServiceControlManager {
  public:
    explicit FakeScm(Log& log) : log_(log) {}

    // Script.
    std::optional<int> manager_error;
    // Read by open_service and changed by the fake itself: a successful create_service sets it and
    // a successful delete_service clears it.
    bool installed = false;
    std::optional<int> open_error;  ///< when installed (e.g. 5)
    // Failing calls return create_error plus the attempt number minus one. With 1072 and three
    // failures the codes are 1072, 1073 and 1074, so a test can tell which attempt's error the
    // command reported.
    int create_failures = 0;        ///< CreateServiceW calls that fail first
    int create_error = 1072;
    std::optional<int> change_error;
    std::optional<int> description_error;
    std::optional<int> delete_error;
    std::optional<int> start_error;
    /// Answers for QueryServiceStatusEx, in order; the last one repeats.
    std::deque<Result<platform::ServiceStatus>> statuses{state(platform::kServiceStopped)};

    // Observations.
    std::optional<platform::ServiceConfig> config;
    std::optional<std::string> description;
    std::optional<platform::FailureActions> failure_actions;
    // Ids from handle() that are not yet closed; an empty set after a command means each handle it
    // opened was closed exactly once.
    std::set<std::uint64_t> open_handles;
    int create_calls = 0;
    int query_calls = 0;

    // Only the state and process id are set; any other status fields keep their defaults.
    static platform::ServiceStatus state(std::uint32_t current, std::uint32_t pid = 0) {
        platform::ServiceStatus s;
        s.current_state = current;
        s.process_id = pid;
        return s;
    }

    Result<platform::ScHandle> open_sc_manager(std::uint32_t access) override {
        log_.push_back("open_sc_manager " + std::to_string(access));
        // Checked before any handle is made, so a failed open leaves nothing open.
        if (manager_error) return err(*manager_error);
        return handle();
    }
    Result<platform::ScHandle> open_service(platform::ScHandle manager, const std::string& name,
                                            std::uint32_t access) override {
        // A manager handle that was never opened, or was already closed, fails the test, though
        // the call still goes on.
        EXPECT_TRUE(open_handles.count(manager.id));
        log_.push_back("open_service " + name + " " + std::to_string(access));
        // Not being installed is checked first, so open_error only takes effect when installed is
        // true.
        if (!installed) return err(1060);
        if (open_error) return err(*open_error);
        return handle();
    }
    Result<platform::ScHandle> create_service(platform::ScHandle, const platform::ServiceConfig& c,
                                              std::uint32_t access) override {
        ++create_calls;
        log_.push_back("create_service " + std::to_string(access));
        if (create_calls <= create_failures) return err(create_error + create_calls - 1);
        // The config and the installed flag change only on a successful create.
        config = c;
        installed = true;
        return handle();
    }
    Result<void> change_service_config(platform::ScHandle,
                                       const platform::ServiceConfig& c) override {
        log_.push_back("change_service_config");
        if (change_error) return err(*change_error);
        config = c;
        return {};
    }
    Result<void> change_service_description(platform::ScHandle, const std::string& d) override {
        log_.push_back("change_service_description");
        if (description_error) return err(*description_error);
        description = d;
        return {};
    }
    Result<void> change_service_failure_actions(platform::ScHandle,
                                                const platform::FailureActions& a) override {
        log_.push_back("change_service_failure_actions");
        failure_actions = a;
        return {};
    }
    Result<platform::ServiceStatus> query_service_status(platform::ScHandle) override {
        ++query_calls;
        log_.push_back("query");
        // The front answer is copied and the last one is never popped. A queue of pending then
        // stopped answers pending once and stopped to every later query.
        auto answer = statuses.front();
        if (statuses.size() > 1) statuses.pop_front();
        return answer;
    }
    Result<void> start_service(platform::ScHandle) override {
        log_.push_back("start_service");
        if (start_error) return err(*start_error);
        return {};
    }
    Result<platform::ServiceStatus> control_service(platform::ScHandle,
                                                    std::uint32_t control) override {
        log_.push_back("control " + std::to_string(control));
        return err(1061);  // refused controls must not end a command
    }
    Result<void> delete_service(platform::ScHandle) override {
        log_.push_back("delete_service");
        if (delete_error) return err(*delete_error);
        installed = false;
        return {};
    }
    Result<void> close_service_handle(platform::ScHandle h) override {
        // Erasing an id that is not in the set returns 0, which fails the test for a double or
        // stray close; the close is logged either way.
        EXPECT_EQ(open_handles.erase(h.id), 1u) << "closed twice or never opened";
        log_.push_back("close");
        return {};
    }

  private:
    // The code goes into the message and is also kept as the OS code that tests read with
    // os_code().
    static Error err(int code) { return fail("error " + std::to_string(code), code); }
    platform::ScHandle handle() {
        // Ids start at 100 and only grow, so no two handles from one fake share an id.
        open_handles.insert(next_);
        return platform::ScHandle{next_++};
    }
    Log& log_;
    std::uint64_t next_ = 100;
};

// Exit codes are looked up by file name alone, so a run of "/sys32/schtasks.exe" uses the
// "schtasks.exe" entry.
class FakeProcesses final : public platform::Processes {
  public:
    explicit FakeProcesses(Log& log) : log_(log) {}

    // A missing entry means exit code 0, so every program succeeds unless scripted otherwise.
    std::map<std::string, std::uint32_t> exit_codes;  ///< by file name; default 0
    std::optional<int> start_error;
    // Tests give the service this pid to stand for the caller's own process.
    std::uint32_t own_pid = 4242;
    std::optional<int> executable_error;

    Result<std::uint32_t> run_and_wait(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) override {
        std::string line = "run " + program.string();
        for (const auto& a : args)
            line += " " + a;
        log_.push_back(line);
        // The run is logged before the scripted start failure, so a run that never started still
        // appears in the log.
        if (start_error) return fail("no start", *start_error);
        auto it = exit_codes.find(program.filename().string());
        return it == exit_codes.end() ? 0u : it->second;
    }
    std::uint32_t current_process_id() override { return own_pid; }
    Result<std::filesystem::path> current_executable() override {
        if (executable_error) return fail("exe", *executable_error);
        // The install's binary path is this path in quotes, followed by the service argument.
        return std::filesystem::path("C:\\Program Files\\Korin Selden\\korin-selden-guard.exe");
    }
    // Programs are run from here, which is why logged runs start with "/sys32/".
    std::filesystem::path system_folder() override { return "/sys32"; }

  private:
    Log& log_;
};

// Failures scripted here carry only a message, which tests read as OS code 0.
class FakeProtection final : public HostProtection {
  public:
    explicit FakeProtection(Log& log) : log_(log) {}

    std::optional<std::string> apply_error;
    std::optional<std::string> list_error;
    // This order sets the order of resets in the uninstall log, with v4 before v6 for each
    // adapter.
    std::vector<std::string> adapters{"Ethernet", "Wi-Fi"};

    Result<void> apply_browser_policies() override {
        log_.push_back("apply_browser_policies");
        if (apply_error) return fail(*apply_error);
        return {};
    }
    // Cannot fail, so it shows up only in the log.
    void remove_browser_policies() override { log_.push_back("remove_browser_policies"); }
    Result<std::vector<std::string>> list_adapters() override {
        log_.push_back("list_adapters");
        if (list_error) return fail(*list_error);
        return adapters;
    }
    Result<void> reset_adapter_dns(const std::string& adapter, bool ipv6) override {
        log_.push_back("reset " + adapter + (ipv6 ? " v6" : " v4"));
        // Every reset fails, so an uninstall that still succeeds must have gone past each failed
        // reset.
        return fail("reset fails, and is ignored");
    }

  private:
    Log& log_;
};

}  // namespace ks::test
