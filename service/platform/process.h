// Processes, in the shape of the Windows calls: CreateProcessW with CREATE_NO_WINDOW,
// WaitForSingleObject without a time limit, GetExitCodeProcess, GetCurrentProcessId,
// GetModuleFileNameW and GetSystemDirectoryW.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace ks::platform {

class Processes {
  public:
    virtual ~Processes() = default;

    /// Starts `program` (a full path: never looked up on a search path) with `args`, each
    /// delivered to the child unchanged; the child inherits standard output and error, gets no
    /// standard input of ours and no window. Waits without a time limit and returns the child's
    /// exit code. Failing to start or to wait gives the Windows error code (2: no such file).
    virtual Result<std::uint32_t> run_and_wait(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) = 0;

    /// GetCurrentProcessId.
    virtual std::uint32_t current_process_id() = 0;

    /// The full path of the running executable (GetModuleFileNameW).
    virtual Result<std::filesystem::path> current_executable() = 0;

    /// The system folder that holds the system's own tools (GetSystemDirectoryW), so that they
    /// are started by full path and never found in a folder the user controls.
    virtual std::filesystem::path system_folder() = 0;
};

/// The system's processes.
std::unique_ptr<Processes> make_processes();

}  // namespace ks::platform
