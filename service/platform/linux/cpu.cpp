/*
 * Counts the processors this process may run on, falling back to the hardware thread count and
 * never returning less than one.
 */
#include "platform/cpu.h"

#include <sched.h>

#include <thread>

namespace ks::platform {

unsigned usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread; a failed call or an empty mask falls through to the fallback
    // below.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace ks::platform
