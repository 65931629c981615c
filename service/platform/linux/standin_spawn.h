// Starting a service process the way the service manager does: detached from whoever asked
// for the start (its own session, no terminal, outliving the caller), with a channel on which
// its dispatcher announces that it has connected.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/linux/posix_files.h"

namespace ks::platform::standin {

/// Environment names through which a started service process finds its manager.
inline constexpr const char* kServiceNameVariable = "KS_STANDIN_SERVICE_NAME";
inline constexpr const char* kConnectFdVariable = "KS_STANDIN_CONNECT_FD";

struct SpawnedService {
    pid_t pid = 0;
    posix::UniqueFd connect;  ///< read end: one byte when the dispatcher connects, EOF if it dies
};

/// Starts argv[0] (a full path) with `argv` detached, standard input from /dev/null and
/// output and error appended to `log`. Fails with the Windows code of the exec error.
Result<SpawnedService> spawn_service_process(const std::vector<std::string>& argv,
                                             const std::string& service_name,
                                             const std::filesystem::path& log);

}  // namespace ks::platform::standin
