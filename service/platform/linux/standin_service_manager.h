// Pieces of the Linux stand-in service manager that only the stand-in has: where it keeps its
// files, its error texts, and the raw control delivery that the test tool uses.
//
// Layout under the stand-in root (KS_STANDIN_ROOT, default /var/lib/KorinSelden-standin):
//   services/<name>/config.json   what CreateService, ChangeServiceConfig and ChangeServiceConfig2
//                                 recorded
//   services/<name>/status.json   the status last reported, with the service process's id
//   services/<name>/control.sock  the running dispatcher's control channel
//   services/<name>/delete-pending  DeleteService of a service that was still running
//   services/<name>/output.log    the service process's standard output and error
//   Windows/System32/             the system folder (schtasks.exe, taskkill.exe)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/linux/standin_root.h"

namespace ks::platform::standin {

/// The folder of the named service's records.
std::filesystem::path service_folder(const std::string& name);

/// An error with the Windows code and its system message: "<message> (os error N)".
Error os_error(std::uint32_t code);

/// Hands a control code to the named running service's handler, as the system itself would
/// (no check of the controls the service accepts; Shutdown included). Returns the handler's
/// result code; fails with 1062 when no dispatcher of that service is running.
Result<std::uint32_t> deliver_control(const std::string& name, std::uint32_t control);

}  // namespace ks::platform::standin
