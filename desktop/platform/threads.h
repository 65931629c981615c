// Threads the start-up needs beyond the standard library's: one with a stack of a given size.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace ksd::platform {

/// Runs `task` on a new thread named `name` with a stack of `stack_bytes` and waits for it.
/// Fails, naming the system's error, when the thread cannot be created.
ks::Result<void> run_on_own_stack(std::string_view name, std::size_t stack_bytes,
                                  const std::function<void()>& task);

}  // namespace ksd::platform
