// The web interface compiled into the program (generated at build time from the web build).
#pragma once

#include <cstdint>

#include "core/assets.h"

namespace ksd {

const AssetIndex& embedded_assets();

}  // namespace ksd
