// What happens to one DNS message a client sent: forwarded upstream, answered as blocked (and
// reported), or answered with a safe-search host's addresses.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "common/result.h"
#include "dns/message.h"
#include "proxy/dns_state.h"

namespace ks {

/// The reply to send for packet. Fails only when the packet cannot be parsed and forwarding
/// it failed too; the listener then sends nothing.
boost::asio::awaitable<Result<Bytes>> handle_query(std::shared_ptr<DnsState> state, Bytes packet);

/// The reply handle_query would give when it needs nothing from the upstream (a blocked name,
/// a safe-search host whose addresses are cached), with the same block report; nullopt when the
/// packet must wait on the upstream, which handle_query then does. Never waits, so a listener
/// may answer with it on its receiving thread.
std::optional<Bytes> answer_locally(DnsState& state, ByteSpan packet);

/// The upstream reply to the client's packet, unchanged, or SERVFAIL when forwarding failed.
boost::asio::awaitable<Bytes> forward_query(std::shared_ptr<DnsState> state, const DnsQuery& query,
                                            Bytes packet);

}  // namespace ks
