// What a DNS listener calls for each message; listeners only move bytes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/result.h"
#include "dns/message.h"

namespace ks {

class DnsState;

/// Returns the reply to send, or an error meaning "send nothing"; may wait on the upstream.
using DnsAnswer = std::function<boost::asio::awaitable<Result<Bytes>>(Bytes message)>;
/// The reply when it needs no waiting at all, else nullopt; must never block.
using DnsLocalAnswer = std::function<std::optional<Bytes>(ByteSpan message)>;

/// A listener's way of answering: `local` (optional) is tried first on the receiving thread, so
/// the common answers cost no task; `answer` gives every other reply, each in a task of its own.
struct DnsHandler {
    DnsHandler() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, DnsHandler> &&
             std::constructible_from<DnsAnswer, F>) DnsHandler(F&& f)
        : answer(std::forward<F>(f)) {}  // NOLINT: a plain answer converts
    DnsHandler(DnsAnswer a, DnsLocalAnswer l) : answer(std::move(a)), local(std::move(l)) {}

    explicit operator bool() const { return static_cast<bool>(answer); }
    boost::asio::awaitable<Result<Bytes>> operator()(Bytes message) const {
        return answer(std::move(message));
    }

    DnsAnswer answer;
    DnsLocalAnswer local;
};

/// The production handler: handle_query over the shared state.
DnsHandler state_handler(std::shared_ptr<DnsState> state);

/// An OS error as the service shows it: the system's message, " (os error ", the code, ")".
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace ks
