// What a DNS listener calls for each message; listeners only move bytes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "dns/message.h"

namespace ks {

class DnsState;

/// Returns the reply to send, or an error meaning "send nothing".
using DnsHandler = std::function<boost::asio::awaitable<Result<Bytes>>(Bytes message)>;

/// The production handler: handle_query over the shared state.
DnsHandler state_handler(std::shared_ptr<DnsState> state);

/// An OS error as the service shows it: the system's message, " (os error ", the code, ")".
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace ks
