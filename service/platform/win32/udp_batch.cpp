/*
 * Receives and sends UDP datagrams on a Boost.Asio socket with one system call per datagram.
 * Receiving fills fixed-size slots of one caller buffer, one datagram per slot, and sending pushes
 * each datagram in turn.
 */
#include "platform/udp_batch.h"

#include <algorithm>

namespace ks::platform {

// Windows has no call that reads or sends several datagrams at once: one at a time.

std::size_t receive_datagrams(boost::asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer,
                              std::size_t slot, std::span<ReceivedDatagram> out,
                              boost::system::error_code& ec) {
    // The batch is capped by the output entries, by whole slots in the buffer and by
    // kDatagramBatch: a 4096-byte buffer with 1500-byte slots holds 2.
    const std::size_t n = std::min({out.size(), buffer.size() / slot, kDatagramBatch});
    std::size_t got = 0;
    while (got < n) {
        auto& d = out[got];
        d.size = socket.receive_from(boost::asio::buffer(buffer.data() + got * slot, slot), d.peer,
                                     0, ec);
        // A datagram longer than the slot is counted at slot bytes rather than ending the batch.
        if (ec == boost::asio::error::message_size)
            d.size = slot;  // cut, as elsewhere
        else if (ec)
            break;
        ++got;
    }
    // An error after at least one datagram is cleared so the caller handles what arrived; the
    // error comes back only when nothing did.
    if (got > 0) ec = {};
    return got;
}

void send_datagrams(boost::asio::ip::udp::socket& socket,
                    std::span<const OutgoingDatagram> datagrams) {
    // Send errors are ignored, so every datagram is tried even after one fails.
    boost::system::error_code ignored;
    for (const auto& d : datagrams)
        socket.send_to(boost::asio::buffer(d.bytes.data(), d.bytes.size()), d.peer, 0, ignored);
}

}  // namespace ks::platform
