// What a DNS listener calls for each message; listeners only move bytes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "common/result.h"
#include "dns/message.h"

namespace ks {

/// Returns the reply to send, or an error meaning "send nothing"; may wait on the upstream.
using DnsAnswer = std::function<boost::asio::awaitable<Result<Bytes>>(Bytes message)>;

/// What a listener does with one message: send reply at once, or run rest in a task of its
/// own and send what it gives (an error: nothing); neither means send nothing.
struct DnsStep {
    std::optional<Bytes> reply;
    std::function<boost::asio::awaitable<Result<Bytes>>()> rest;
};
/// Decides a message on the receiving thread; must never block.
using DnsEntry = std::function<DnsStep(ByteSpan message)>;

/// A listener's one way of answering. The production handler decides every message once, on
/// the receiving thread, so the common answers cost no task; a plain DnsAnswer (tests) runs
/// every message in a task of its own.
struct DnsHandler {
    DnsHandler() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, DnsHandler> &&
             std::constructible_from<DnsAnswer, F>) DnsHandler(F&& f)
        : answer(std::forward<F>(f)) {}  // NOLINT: a plain answer converts
    static DnsHandler from_entry(DnsEntry entry) {
        DnsHandler h;
        h.entry = std::move(entry);
        return h;
    }

    explicit operator bool() const { return entry || answer; }
    DnsStep step(ByteSpan message) const {
        if (entry) return entry(message);
        return {std::nullopt,
                [answer = answer, m = Bytes(message.begin(), message.end())] { return answer(m); }};
    }

    DnsEntry entry;
    DnsAnswer answer;
};

/// An OS error as the service shows it: the system's message, " (os error ", the code, ")".
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace ks
