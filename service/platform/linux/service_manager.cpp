// The stand-in service manager, control side. Its database is a folder of files under the
// stand-in root (see standin_service_manager.h); a started service is a real detached process
// whose dispatcher answers controls on a local socket. It never reports a success it did not
// have: a start returns only once the service process has connected, and a dead process reads
// as stopped.
#include "platform/service_manager.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/linux/standin_command_line.h"
#include "platform/linux/standin_service_manager.h"
#include "platform/linux/standin_service_store.h"
#include "platform/linux/standin_spawn.h"

namespace ks::platform {

namespace standin {

std::filesystem::path service_folder(const std::string& name) {
    return root() / "services" / name;
}

}  // namespace standin

namespace {

using namespace standin;

// Rights that change a service: the caller must be able to write to its records.
constexpr std::uint32_t kWriteRights = kServiceChangeConfig | kServiceStart | kServiceStop |
                                       kServicePauseContinue | kServiceUserDefinedControl | kDelete;

// How long a start waits for the service process to connect its dispatcher.
constexpr int kStartTimeoutMs = 30000;

// access() checks with the process's real user and group IDs, so a right that changes a service is
// refused to a caller who cannot write that service's records.
bool writable(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// A service marked for deletion is removed once its process is gone.
void drop_if_deleted(const std::string& name) {
    // Callers hold the database lock, so the status read and the removal see the same records;
    // only a stopped service is removed.
    if (service_delete_pending(name) && read_status(name).current_state == kServiceStopped) {
        remove_service(name);
    }
}

// Handles are ids in an in-memory table, each marked as a manager or a service handle and carrying
// the access asked for at open; every call checks that access first, then takes the database lock
// before touching the records.
class StandinServiceControlManager final : public ServiceControlManager {
  public:
    // A failure to create the services folder is ignored here; a caller asking to create services
    // must still be able to write to that folder.
    Result<ScHandle> open_sc_manager(std::uint32_t access) override {
        std::error_code ignored;
        std::filesystem::create_directories(root() / "services", ignored);
        if ((access & kScManagerCreateService) && !writable(root() / "services")) {
            return os_error(kErrorAccessDenied);
        }
        return add_handle({true, {}, access});
    }

    // Rights are checked once, at open: a handle opened with any write right needs write access to
    // the service's folder, and later calls trust the recorded access.
    Result<ScHandle> open_service(ScHandle manager, const std::string& name,
                                  std::uint32_t access) override {
        if (!find(manager, true)) return os_error(kErrorInvalidHandle);
        KS_TRY(check_service_name(name));
        KS_TRY_ASSIGN(auto lock, lock_database());
        drop_if_deleted(name);
        if (!service_exists(name)) return os_error(kErrorServiceDoesNotExist);
        if ((access & kWriteRights) && !writable(service_folder(name))) {
            return os_error(kErrorAccessDenied);
        }
        return add_handle({false, name, access});
    }

    // The new service gets its config record and a status carrying the config's service type,
    // written under the same lock as the existence check.
    Result<ScHandle> create_service(ScHandle manager, const ServiceConfig& config,
                                    std::uint32_t access) override {
        auto entry = find(manager, true);
        if (!entry) return os_error(kErrorInvalidHandle);
        if (!(entry->access & kScManagerCreateService)) return os_error(kErrorAccessDenied);
        const std::string& name = config.service_name;
        KS_TRY(check_service_name(name));
        // An empty program path is rejected before any lock is taken.
        if (config.binary_path_name.empty()) return os_error(kErrorInvalidParameter);
        KS_TRY_ASSIGN(auto lock, lock_database());
        // Dropping first frees the name of a deleted service whose process is gone; a marked
        // service still running gives MarkedForDelete instead.
        drop_if_deleted(name);
        if (service_delete_pending(name)) return os_error(kErrorServiceMarkedForDelete);
        if (service_exists(name)) return os_error(kErrorServiceExists);
        ServiceRecord record;
        record.config = config;
        KS_TRY(write_service(name, record));
        ServiceStatus stopped;
        stopped.service_type = config.service_type;
        KS_TRY(write_status(name, stopped));
        return add_handle({false, name, access});
    }

    Result<void> change_service_config(ScHandle service, const ServiceConfig& config) override {
        // Only these five fields are copied; any other config field keeps the value already on
        // record.
        return update(service, kServiceChangeConfig, [&](ServiceRecord& record) {
            record.config.service_type = config.service_type;
            record.config.start_type = config.start_type;
            record.config.error_control = config.error_control;
            record.config.binary_path_name = config.binary_path_name;
            record.config.display_name = config.display_name;
        });
    }

    Result<void> change_service_description(ScHandle service,
                                            const std::string& description) override {
        return update(service, kServiceChangeConfig,
                      [&](ServiceRecord& record) { record.description = description; });
    }

    Result<void> change_service_failure_actions(ScHandle service,
                                                const FailureActions& actions) override {
        // Every action type is checked before anything is written, so a list with one bad type
        // (above 3) stores none of the list.
        for (const auto& action : actions.actions) {
            if (action.type > 3) return os_error(kErrorInvalidParameter);
        }
        return update(service, kServiceChangeConfig,
                      [&](ServiceRecord& record) { record.failure_actions = actions; });
    }

    // Needs the query right; a handle whose service has since been removed gets DoesNotExist.
    Result<ServiceStatus> query_service_status(ScHandle service) override {
        auto entry = find(service, false);
        if (!entry) return os_error(kErrorInvalidHandle);
        if (!(entry->access & kServiceQueryStatus)) return os_error(kErrorAccessDenied);
        KS_TRY_ASSIGN(auto lock, lock_database());
        if (!service_exists(entry->name)) return os_error(kErrorServiceDoesNotExist);
        return read_status(entry->name);
    }

    // The spawn and the start-pending status happen under the database lock, so two starts cannot
    // both find the service stopped; the wait for the connection happens after the lock is
    // released.
    Result<void> start_service(ScHandle service) override {
        auto entry = find(service, false);
        if (!entry) return os_error(kErrorInvalidHandle);
        if (!(entry->access & kServiceStart)) return os_error(kErrorAccessDenied);
        const std::string name = entry->name;

        SpawnedService spawned;
        {
            KS_TRY_ASSIGN(auto lock, lock_database());
            if (!service_exists(name)) return os_error(kErrorServiceDoesNotExist);
            if (service_delete_pending(name)) return os_error(kErrorServiceMarkedForDelete);
            if (read_status(name).current_state != kServiceStopped) {
                return os_error(kErrorServiceAlreadyRunning);
            }
            KS_TRY_ASSIGN(auto record, read_service(name));
            // The stored program path is split by Windows command-line rules into the argv for the
            // new process.
            auto argv = split_windows_command_line(record.config.binary_path_name);
            KS_TRY_ASSIGN(auto started,
                          spawn_service_process(argv, name, service_folder(name) / "output.log"));
            spawned = std::move(started);
            ServiceStatus pending;
            pending.service_type = record.config.service_type;
            pending.current_state = kServiceStartPending;
            pending.wait_hint = kStartTimeoutMs;
            pending.process_id = static_cast<std::uint32_t>(spawned.pid);
            // If the pending status cannot be written the process is killed, so no process runs
            // without a status that names it.
            if (auto written = write_status(name, pending); !written) {
                ::kill(spawned.pid, SIGKILL);
                return written;
            }
        }

        // Outside the lock: the service process records its own status while it starts.
        pollfd pfd{spawned.connect.get(), POLLIN, 0};
        // Waits at most 30000 ms for the one byte the dispatcher writes once its control socket
        // listens; an interrupted poll is retried.
        int ready = 0;
        do {
            ready = ::poll(&pfd, 1, kStartTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        char byte = 0;
        // A ready descriptor that reads no byte means the process closed its end without
        // connecting, which ends in ProcessAborted below.
        ssize_t got = ready > 0 ? ::read(spawned.connect.get(), &byte, 1) : 0;
        spawned.connect.reset();
        if (got == 1) return {};
        // A poll timeout (ready 0) kills the process and writes a fresh status with the timeout
        // code as its exit code.
        if (ready == 0) {
            // Never connected: the manager gives up on the process and shows the service stopped.
            ::kill(spawned.pid, SIGKILL);
            KS_TRY_ASSIGN(auto lock, lock_database());
            ServiceStatus stopped;
            stopped.win32_exit_code = kErrorServiceRequestTimeout;
            (void)write_status(name, stopped);
            return os_error(kErrorServiceRequestTimeout);
        }
        return os_error(kErrorProcessAborted);
    }

    // The code picks the right needed and the accept flag the service must have set. Example:
    // control 130 needs only the user-defined right and has no accept flag, so it goes straight to
    // the handler.
    Result<ServiceStatus> control_service(ScHandle service, std::uint32_t control) override {
        auto entry = find(service, false);
        if (!entry) return os_error(kErrorInvalidHandle);
        std::uint32_t needed = 0;
        std::uint32_t accept = 0;
        if (control == kServiceControlStop) {
            needed = kServiceStop;
            accept = kServiceAcceptStop;
        } else if (control == kServiceControlPause || control == kServiceControlContinue ||
                   (control >= 6 && control <= 10)) {
            needed = kServicePauseContinue;
            accept = kServiceAcceptPauseContinue;
        } else if (control == kServiceControlInterrogate) {
            needed = kServiceInterrogate;
        } else if (control >= 128 && control <= 255) {
            needed = kServiceUserDefinedControl;
        } else {
            // Shutdown comes only from the system; other codes are undefined for ControlService.
            return os_error(kErrorInvalidParameter);
        }
        if (!(entry->access & needed)) return os_error(kErrorAccessDenied);
        ServiceStatus status;
        {
            KS_TRY_ASSIGN(auto lock, lock_database());
            if (!service_exists(entry->name)) return os_error(kErrorServiceDoesNotExist);
            status = read_status(entry->name);
        }
        // These state checks use the status read under the lock; the lock is released before the
        // control is delivered.
        if (status.current_state == kServiceStopped) return os_error(kErrorServiceNotActive);
        if (status.current_state == kServiceStartPending ||
            status.current_state == kServiceStopPending) {
            return os_error(kErrorServiceCannotAcceptCtrl);
        }
        if (accept && !(status.controls_accepted & accept)) {
            return os_error(kErrorInvalidServiceControl);
        }
        // A nonzero answer from the service's handler becomes this call's error; otherwise the
        // status is read again so the caller sees any change the handler recorded.
        KS_TRY_ASSIGN(auto answered, deliver_control(entry->name, control));
        if (answered != 0) return os_error(answered);
        KS_TRY_ASSIGN(auto lock, lock_database());
        return read_status(entry->name);
    }

    // A stopped service is removed at once; a running one gets an empty delete-pending file in its
    // folder and keeps its records for now.
    Result<void> delete_service(ScHandle service) override {
        auto entry = find(service, false);
        if (!entry) return os_error(kErrorInvalidHandle);
        if (!(entry->access & kDelete)) return os_error(kErrorAccessDenied);
        KS_TRY_ASSIGN(auto lock, lock_database());
        if (!service_exists(entry->name)) return os_error(kErrorServiceDoesNotExist);
        if (service_delete_pending(entry->name)) return os_error(kErrorServiceMarkedForDelete);
        if (read_status(entry->name).current_state == kServiceStopped) {
            remove_service(entry->name);
            return {};
        }
        std::ofstream mark(service_folder(entry->name) / "delete-pending");
        if (!mark) return os_error(windows_code_for_errno(errno));
        return {};
    }

    // Only the table entry goes; a second close of the same id fails with InvalidHandle.
    Result<void> close_service_handle(ScHandle handle) override {
        std::lock_guard guard(mutex_);
        if (handles_.erase(handle.id) == 0) return os_error(kErrorInvalidHandle);
        return {};
    }

  private:
    // For a manager handle the name stays empty.
    struct Entry {
        bool manager = false;
        std::string name;
        std::uint32_t access = 0;
    };

    // Ids start at 1 and only grow, so an id is not given out twice by one manager.
    ScHandle add_handle(Entry entry) {
        std::lock_guard guard(mutex_);
        std::uint64_t id = next_id_++;
        handles_.emplace(id, std::move(entry));
        return ScHandle{id};
    }

    // Returns a copy, so the caller can use it after the mutex is released; a handle of the wrong
    // kind reads as unknown.
    std::optional<Entry> find(ScHandle handle, bool manager) {
        std::lock_guard guard(mutex_);
        auto it = handles_.find(handle.id);
        if (it == handles_.end() || it->second.manager != manager) return std::nullopt;
        return it->second;
    }

    // Shared path of the config changes: right check, refusal for a service marked for deletion,
    // then read, change and write all under one database lock.
    template <class Change>
    Result<void> update(ScHandle service, std::uint32_t right, Change change) {
        auto entry = find(service, false);
        if (!entry) return os_error(kErrorInvalidHandle);
        if (!(entry->access & right)) return os_error(kErrorAccessDenied);
        KS_TRY_ASSIGN(auto lock, lock_database());
        if (service_delete_pending(entry->name)) return os_error(kErrorServiceMarkedForDelete);
        KS_TRY_ASSIGN(auto record, read_service(entry->name));
        change(record);
        return write_service(entry->name, record);
    }

    // This mutex guards only the handle table and the next id; the service records are guarded by
    // the database lock.
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> handles_;
    std::uint64_t next_id_ = 1;
};

}  // namespace

// Each call makes a manager with a handle table of its own, so a handle from one manager is
// unknown to another.
std::unique_ptr<ServiceControlManager> make_service_control_manager() {
    return std::make_unique<StandinServiceControlManager>();
}

}  // namespace ks::platform
