// What happens to one DNS message a client sent: forwarded upstream, answered as blocked (and
// reported), or answered with a safe-search host's addresses.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "dns/message.h"
#include "proxy/dns_state.h"

namespace ks {

/// A message that must wait on the upstream, decided once and holding its forwarding place
/// until it is done.
struct PendingQuery {
    std::shared_ptr<DnsState> state;
    /// nullopt: the message could not be parsed and goes upstream raw.
    std::optional<DnsQuery> query;
    /// A safe-search target to resolve first; empty for a plain forward.
    std::string_view target;
    Bytes packet;
    ForwardSlot slot;
};

/// What to do with one message, decided once: a reply to send now, or the part that waits on
/// the upstream; neither means send nothing (an unparsable message while the raw forwarding
/// places are all taken). Never waits.
struct QueryStep {
    std::optional<Bytes> reply;
    std::optional<PendingQuery> pending;
};

/// The one entry point of both listeners: parses, normalises and decides the message once.
/// Blocked names and cached safe-search hosts are answered (and reported) here; a parsed query
/// beyond the forwarding limit gets SERVFAIL here; everything else becomes a PendingQuery.
QueryStep plan_query(const std::shared_ptr<DnsState>& state, ByteSpan packet);

/// The rest of a query that waits on the upstream; its result is handle_query's.
boost::asio::awaitable<Result<Bytes>> finish_query(PendingQuery pending);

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
