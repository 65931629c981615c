// The stand-in service manager's records: one folder per service under the stand-in root, with
// the configuration and the last reported status as JSON files that tests can read.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/linux/posix_files.h"
#include "platform/service_manager.h"

namespace ks::platform::standin {

/// Everything the manager records about one service.
struct ServiceRecord {
    ServiceConfig config;
    std::string description;
    FailureActions failure_actions;
};

/// Takes the manager's database lock (an exclusive flock across processes), held while the
/// descriptor lives. Fails when it cannot be taken; nothing then touches the records.
[[nodiscard]] Result<posix::UniqueFd> lock_database();

/// Refuses names that Windows refuses or that would leave the services folder (error 123).
Result<void> check_service_name(const std::string& name);

bool service_exists(const std::string& name);
bool service_delete_pending(const std::string& name);

Result<ServiceRecord> read_service(const std::string& name);
Result<void> write_service(const std::string& name, const ServiceRecord& record);

/// The status last reported. A recorded process that is no longer alive reads as STOPPED with
/// process id 0 (the service manager notices a dead service process); a service marked for
/// deletion whose process is gone is removed here.
ServiceStatus read_status(const std::string& name);

/// Records a status. `process_id` is stored with the process's start time so that a reused
/// process id is never taken for the service.
Result<void> write_status(const std::string& name, const ServiceStatus& status);

/// Whether `pid` is alive and still the process whose start time was recorded (0: any).
bool process_alive(std::uint32_t pid, std::uint64_t start_time);

/// The start time of a process in clock ticks since boot, 0 when it cannot be read.
std::uint64_t process_start_time(std::uint32_t pid);

/// Removes the service's folder (the service is stopped).
void remove_service(const std::string& name);

}  // namespace ks::platform::standin
