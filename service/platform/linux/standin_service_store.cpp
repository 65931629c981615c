// File formats of the stand-in service manager. Writes go to a temporary sibling that is then
// renamed over the old file, so a reader in another process never sees half a record.
#include "platform/linux/standin_service_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/linux/standin_service_manager.h"

namespace ks::platform::standin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Files are written with mode 0644, and any failure's errno becomes its Windows code, so every
// store error carries a Windows code in os_code().
Result<void> write_file_atomically(const fs::path& path, const std::string& text) {
    auto replaced = posix::replace_atomically(path, text, 0644);
    if (!replaced) return os_error(windows_code_for_errno(replaced.error().os_code()));
    return {};
}

// Parse runs with exceptions off: text that is not JSON, or JSON that is not an object (an array
// or a bare number), fails with 1015 rather than throwing.
Result<json> read_json(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) return os_error(windows_code_for_errno(text.error().os_code()));
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return os_error(1015);  // registry corrupt
    return value;
}

// Lenient field reader: a missing key or a value of another kind, including a negative number,
// reads as 0, so a hand-edited record never fails the whole read.
std::uint32_t u32(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint32_t>();
}

// Same rule for texts: anything but a JSON string reads as empty.
std::string text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

// One lock file covers the whole services folder, so updates to different services are serialized
// as well.
Result<posix::UniqueFd> lock_database() {
    return hold_lock(root() / "services" / ".lock");
}

// Examples: "a/b" and "a\b" fail with 123 because of the separator, ".." fails because it would
// name the parent folder, and a 257-byte name fails. Bytes at or above 0x80 pass, so UTF-8 names
// are accepted.
Result<void> check_service_name(const std::string& name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..") {
        return os_error(kErrorInvalidName);
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') {
            return os_error(kErrorInvalidName);
        }
    }
    return {};
}

// A service exists exactly when its config.json does; a filesystem error during the check reads as
// not existing.
bool service_exists(const std::string& name) {
    std::error_code ignored;
    return fs::exists(service_folder(name) / "config.json", ignored);
}

// The marker file's presence is the whole flag; a filesystem error reads as not pending.
bool service_delete_pending(const std::string& name) {
    std::error_code ignored;
    return fs::exists(service_folder(name) / "delete-pending", ignored);
}

Result<ServiceRecord> read_service(const std::string& name) {
    KS_TRY_ASSIGN(auto value, read_json(service_folder(name) / "config.json"));
    const json& j = value;
    ServiceRecord record;
    record.config.service_name = text(j, "serviceName");
    record.config.display_name = text(j, "displayName");
    record.config.service_type = u32(j, "serviceType");
    record.config.start_type = u32(j, "startType");
    record.config.error_control = u32(j, "errorControl");
    record.config.binary_path_name = text(j, "binaryPathName");
    record.description = text(j, "description");
    // A missing onNonCrashFailures keeps the false default, and non-object entries in the actions
    // list are skipped, so the list read back can be shorter than the file's array.
    if (auto fa = j.find("failureActions"); fa != j.end() && fa->is_object()) {
        record.failure_actions.reset_period_s = u32(*fa, "resetPeriod");
        if (auto flag = fa->find("onNonCrashFailures"); flag != fa->end() && flag->is_boolean())
            record.failure_actions.on_non_crash_failures = flag->get<bool>();
        if (auto list = fa->find("actions"); list != fa->end() && list->is_array()) {
            for (const auto& action : *list) {
                if (!action.is_object()) continue;
                record.failure_actions.actions.push_back(
                    {u32(action, "type"), u32(action, "delay")});
            }
        }
    }
    return record;
}

// Rewrites the whole record; the account is always written as LocalSystem and is never read back
// by read_service.
Result<void> write_service(const std::string& name, const ServiceRecord& record) {
    json actions = json::array();
    for (const auto& action : record.failure_actions.actions) {
        actions.push_back({{"type", action.type}, {"delay", action.delay_ms}});
    }
    json j = {
        {"serviceName", record.config.service_name},
        {"displayName", record.config.display_name},
        {"serviceType", record.config.service_type},
        {"startType", record.config.start_type},
        {"errorControl", record.config.error_control},
        {"binaryPathName", record.config.binary_path_name},
        {"account", "LocalSystem"},
        {"description", record.description},
        {"failureActions",
         {{"resetPeriod", record.failure_actions.reset_period_s},
          {"actions", actions},
          {"onNonCrashFailures", record.failure_actions.on_non_crash_failures}}},
    };
    std::error_code ec;
    // A new service has no folder yet, so it is created before the atomic write, which needs its
    // parent to exist.
    fs::create_directories(service_folder(name), ec);
    if (ec) return os_error(windows_code_for_errno(ec.value()));
    return write_file_atomically(service_folder(name) / "config.json", j.dump(2) + "\n");
}

// Returns field 22 of /proc/<pid>/stat. Counting starts at 3 because the first field after the
// last ')' is the state; a zombie or dead process, or a missing /proc entry, gives 0.
std::uint64_t process_start_time(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name in parentheses may hold spaces: fields are counted after its last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X")) return 0;  // already dead
        if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// Example: a recorded start of 5000, with the pid now reused by a process that started at 7000,
// gives false; a recorded start of 0 accepts any live process with that pid.
bool process_alive(std::uint32_t pid, std::uint64_t start_time) {
    if (pid == 0) return false;
    std::uint64_t now = process_start_time(pid);
    if (now == 0) return false;
    return start_time == 0 || now == start_time;
}

ServiceStatus read_status(const std::string& name) {
    ServiceStatus status;
    // A missing or unreadable status.json leaves the default STOPPED status, with the own-process
    // type set explicitly.
    auto value = read_json(service_folder(name) / "status.json");
    if (value) {
        const json& j = *value;
        status.service_type = u32(j, "serviceType");
        status.current_state = u32(j, "currentState");
        status.controls_accepted = u32(j, "controlsAccepted");
        status.win32_exit_code = u32(j, "win32ExitCode");
        status.service_specific_exit_code = u32(j, "serviceSpecificExitCode");
        status.check_point = u32(j, "checkPoint");
        status.wait_hint = u32(j, "waitHint");
        status.process_id = u32(j, "processId");
        std::uint64_t start = j.value("processStart", std::uint64_t{0});
        if (status.current_state != kServiceStopped && !process_alive(status.process_id, start)) {
            // The process ended without reporting STOPPED: the manager sees it stopped.
            status.current_state = kServiceStopped;
            status.controls_accepted = 0;
            status.process_id = 0;
            // An exit code the service itself reported is kept; only a zero code becomes 1067.
            if (status.win32_exit_code == 0) status.win32_exit_code = kErrorProcessAborted;
        }
    } else {
        status.service_type = kServiceWin32OwnProcess;
    }
    // A STOPPED status always reads with process id 0, even when the file recorded one.
    if (status.current_state == kServiceStopped) status.process_id = 0;
    return status;
}

// The start time is sampled at write time from /proc, so it pins the process running now; a
// STOPPED status stores pid 0 and start 0, whatever the caller passed.
Result<void> write_status(const std::string& name, const ServiceStatus& status) {
    std::uint32_t pid = status.current_state == kServiceStopped ? 0 : status.process_id;
    json j = {
        {"serviceType", status.service_type},
        {"currentState", status.current_state},
        {"controlsAccepted", status.controls_accepted},
        {"win32ExitCode", status.win32_exit_code},
        {"serviceSpecificExitCode", status.service_specific_exit_code},
        {"checkPoint", status.check_point},
        {"waitHint", status.wait_hint},
        {"processId", pid},
        {"processStart", pid ? process_start_time(pid) : std::uint64_t{0}},
    };
    return write_file_atomically(service_folder(name) / "status.json", j.dump(2) + "\n");
}

// Filesystem errors are ignored, so this call never fails.
void remove_service(const std::string& name) {
    std::error_code ignored;
    fs::remove_all(service_folder(name), ignored);
}

}  // namespace ks::platform::standin
