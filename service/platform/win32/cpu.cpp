/*
 * Counts the processors this process may run on: the bits in its affinity mask, else
 * hardware_concurrency, and never fewer than 1.
 */
#include "platform/cpu.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace ks::platform {

unsigned usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0) {
        // A mask of 0b1011 gives 3.
        const int n = std::popcount(static_cast<unsigned long long>(process_mask));
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace ks::platform
