// The record a second launch hands to the first instance: its working folder and its whole
// argument list. Framed as a 4-byte little-endian length followed by NUL-terminated texts
// (working folder first); texts from the command line cannot hold a NUL themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ksd {

struct Handover {
    std::string working_dir;
    std::vector<std::string> args;
};

/// Largest record accepted, so a hostile peer cannot make the first instance allocate freely.
inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;

/// The framed record (length prefix included).
std::vector<std::uint8_t> encode_handover(const Handover& record);

/// The payload's length from a 4-byte prefix, or an error when it exceeds the limit.
ks::Result<std::size_t> handover_length(std::span<const std::uint8_t, 4> prefix);

/// Reads the payload (without the prefix).
ks::Result<Handover> decode_handover(std::span<const std::uint8_t> payload);

}  // namespace ksd
