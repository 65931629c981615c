/*
 * Parses "host:port" text with Boost.Asio's address parser, accepting only literal IPv4 or
 * bracketed IPv6 hosts.
 */
#include "net/socket_address.h"

#include <charconv>
#include <string>

namespace ks {

std::optional<SocketAddress> parse_socket_address(std::string_view text, bool allow_port_zero) {
    // The last colon, so an IPv6 host keeps its own: "[::1]:53" splits into "[::1]" and "53".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole port text must parse, so "53x" and an empty port fail; the range check comes
    // before the narrowing cast.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535 ||
        (port == 0 && !allow_port_zero))
        return std::nullopt;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    boost::system::error_code bad;
    const auto address = boost::asio::ip::make_address(std::string(host), bad);
    // IPv6 must be bracketed, IPv4 must not be.
    if (bad || address.is_v6() != bracketed) return std::nullopt;
    return SocketAddress{address, static_cast<std::uint16_t>(port)};
}

}  // namespace ks
