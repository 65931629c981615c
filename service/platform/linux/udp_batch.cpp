/*
 * Batched UDP receive and send on the socket's native handle, with recvmmsg and sendmmsg handling
 * at most kDatagramBatch datagrams per system call. Receiving cuts the caller's buffer into fixed
 * slots of `slot` bytes, one datagram each, and fills `out` with each datagram's size and peer
 * address. Sending walks the caller's list in chunks. Both calls pass MSG_DONTWAIT, so neither
 * blocks.
 */
#include "platform/udp_batch.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ks::platform {

std::size_t receive_datagrams(boost::asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer,
                              std::size_t slot, std::span<ReceivedDatagram> out,
                              boost::system::error_code& ec) {
    // Example: a 10000-byte buffer with 4096-byte slots holds 2 slots, so at most 2 datagrams are
    // read even when `out` has room for more.
    const std::size_t n = std::min({out.size(), buffer.size() / slot, kDatagramBatch});
    // Only the first n entries are filled in, and the kernel fills in the peers.
    std::array<mmsghdr, kDatagramBatch> messages;
    std::array<iovec, kDatagramBatch> parts;
    std::array<sockaddr_storage, kDatagramBatch> peers;
    for (std::size_t i = 0; i < n; ++i) {
        parts[i] = {buffer.data() + i * slot, slot};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &peers[i];
        messages[i].msg_hdr.msg_namelen = sizeof peers[i];
    }
    const int got = ::recvmmsg(socket.native_handle(), messages.data(), static_cast<unsigned>(n),
                               MSG_DONTWAIT, nullptr);
    // A return of 0 is mapped to EAGAIN as well, so callers handle "nothing waiting" one way.
    if (got <= 0) {
        ec = boost::system::error_code(got < 0 ? errno : EAGAIN, boost::system::system_category());
        return 0;
    }
    ec = {};
    for (int i = 0; i < got; ++i) {
        const auto& header = messages[static_cast<std::size_t>(i)].msg_hdr;
        auto& d = out[static_cast<std::size_t>(i)];
        // Each size is capped at the slot, so it never runs past that datagram's slot in the
        // buffer.
        d.size = std::min<std::size_t>(messages[static_cast<std::size_t>(i)].msg_len, slot);
        // Copies the kernel's address length, bounded by the peer's capacity: for example 16 bytes
        // for an IPv4 sockaddr_in and 28 for IPv6.
        const std::size_t length = std::min<std::size_t>(header.msg_namelen, d.peer.capacity());
        std::memcpy(d.peer.data(), header.msg_name, length);
        d.peer.resize(length);
    }
    return static_cast<std::size_t>(got);
}

void send_datagrams(boost::asio::ip::udp::socket& socket,
                    std::span<const OutgoingDatagram> datagrams) {
    while (!datagrams.empty()) {
        const std::size_t n = std::min(datagrams.size(), kDatagramBatch);
        std::array<mmsghdr, kDatagramBatch> messages;
        std::array<iovec, kDatagramBatch> parts;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& d = datagrams[i];
            parts[i] = {const_cast<std::uint8_t*>(d.bytes.data()), d.bytes.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(d.peer.data());
            messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.peer.size());
        }
        std::size_t done = 0;
        // After a partial send the loop resumes at the first datagram not sent. A failing call
        // advances by one, so the loop always ends and send errors are dropped.
        while (done < n) {
            const int sent = ::sendmmsg(socket.native_handle(), messages.data() + done,
                                        static_cast<unsigned>(n - done), MSG_DONTWAIT);
            // A failure concerns the first datagram not sent: it is skipped.
            done += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
        datagrams = datagrams.subspan(n);
    }
}

}  // namespace ks::platform
