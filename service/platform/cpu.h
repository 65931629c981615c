// How many processors this process may run on (its affinity, not the machine's total), so the
// runtime starts as many threads as it can use when the service is confined to a few cores.
#pragma once

namespace ks::platform {

/// At least 1.
unsigned usable_processor_count();

}  // namespace ks::platform
