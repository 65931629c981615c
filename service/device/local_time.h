// The heartbeat's time stamp: local time in RFC 3339 with the local offset and only as many
// fractional digits as the value needs.
#pragma once

#include <chrono>
#include <string>

namespace ks::device {

/// `t` shifted by `offset` and written with that offset ("+hh:mm" or "-hh:mm", never "Z"), with
/// no fraction, or 3, 6 or 9 fractional digits, whichever is the shortest exact form.
std::string format_rfc3339_offset(std::chrono::system_clock::time_point t,
                                  std::chrono::seconds offset);

/// The machine's local offset from UTC at `t`.
std::chrono::seconds local_offset(std::chrono::system_clock::time_point t);

}  // namespace ks::device
