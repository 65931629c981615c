// The record a second launch hands to the first instance: its working folder and its whole
// argument list. Framed as a 4-byte little-endian length followed by NUL-terminated texts
// (working folder first); texts from the command line cannot hold a NUL themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

/// The record as Windows carries it in one window message: UTF-16 texts, each ended by a NUL
/// (working folder first). Ill-formed UTF-8 becomes U+FFFD.
std::u16string encode_handover_utf16(const Handover& record);

/// Reads a record of that form, at most kMaxHandoverBytes / 2 units; unpaired surrogates become
/// U+FFFD.
ks::Result<Handover> decode_handover_utf16(std::u16string_view units);

/// UTF-16 from UTF-8 and back, ill-formed input replaced by U+FFFD (the Win32 backends' text).
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace ksd
