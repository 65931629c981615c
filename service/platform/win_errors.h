// Windows error codes that the protection service's callers look at. The Linux stand-in reports
// its failures with these same codes, so the code above the platform layer reads one set.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace ks::platform {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorNoData = 232;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorNotFound = 1168;

/// The cause behind a Windows error code, for the codes a caller takes another path for.
constexpr ErrorCause windows_error_cause(std::uint32_t code) {
    switch (code) {
        case kErrorFileNotFound:
        case 3:     // ERROR_PATH_NOT_FOUND
        case 1060:  // ERROR_SERVICE_DOES_NOT_EXIST
        case kErrorNotFound:
            return ErrorCause::not_found;
        case kErrorAccessDenied:
            return ErrorCause::access_denied;
        default:
            return ErrorCause::other;
    }
}

}  // namespace ks::platform
