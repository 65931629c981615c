// The protective settings as the service-management commands see them, over the machine's
// registry and adapter table.
#pragma once

#include <memory>

#include "host/host_commands.h"
#include "platform/adapters.h"
#include "platform/registry.h"

namespace ks {

/// Browser policies in `registry`, adapter DNS in `adapters`. An adapter is named by the 32
/// hexadecimal digits of its interface GUID.
std::unique_ptr<HostProtection> make_host_protection(platform::MachineRegistry& registry,
                                                     platform::AdapterTable& adapters);

}  // namespace ks
