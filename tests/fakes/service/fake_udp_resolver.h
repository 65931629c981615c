// A scriptable DNS resolver on 127.0.0.1 UDP port 0, with a log of every packet received.
//
// Modes: answer at once; delay (hold every query until release()); wrong_id (first a reply
// with another ID, then the right one unless follow_with_answer is off); other_address (first
// the reply from a second socket, then from the right one unless follow_with_answer is off);
// silent. Nothing here waits on a timer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ks::test {

// One receive chain runs on the resolver's own io thread. Mode, follow flag, reply function, log
// and held queries are shared with the test thread under mutex_.
class FakeUdpResolver {
  public:
    enum class Mode { answer, delay, wrong_id, other_address, silent };
    using Bytes = std::vector<std::uint8_t>;
    /// Builds the reply to a query; the default echoes the query with QR set.
    using ReplyFn = std::function<Bytes(const Bytes& query)>;

    explicit FakeUdpResolver(Mode mode = Mode::answer) : mode_(mode) {
        using boost::asio::ip::udp;
        // Each socket binds port 0 on its own, so other_ gets a different port from socket_.
        // Replies sent from it come from an unexpected source.
        const udp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
        socket_.open(udp::v4());
        socket_.bind(ep);
        other_.open(udp::v4());
        other_.bind(ep);
        // The first receive is armed before the thread calls run(), so the context has work and
        // run() does not return at once.
        receive();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // Stopping drops the pending receive, and held queries are never answered.
    ~FakeUdpResolver() {
        ioc_.stop();
        thread_.join();
    }
    FakeUdpResolver(const FakeUdpResolver&) = delete;
    FakeUdpResolver& operator=(const FakeUdpResolver&) = delete;

    // Only socket_'s endpoint is published; other_ is used only for sending.
    boost::asio::ip::udp::endpoint endpoint() const { return socket_.local_endpoint(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(endpoint().port()); }

    // Applies to queries received after the call. follow_with_answer matters only for wrong_id and
    // other_address.
    void set_mode(Mode mode, bool follow_with_answer = true) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        follow_ = follow_with_answer;
    }
    void set_reply(ReplyFn fn) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(fn);
    }
    /// Answers every query held in delay mode.
    void release() {
        // Posting runs the sends on the io thread, so socket_ is never used from the caller's
        // thread.
        boost::asio::post(ioc_, [this] {
            std::vector<std::pair<Bytes, boost::asio::ip::udp::endpoint>> held;
            {
                std::lock_guard lock(mutex_);
                held.swap(held_);
            }
            for (auto& [query, peer] : held)
                send(socket_, make_reply(query), peer);
        });
    }
    /// Every packet received, in order.
    std::vector<Bytes> packets() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    Bytes make_reply(const Bytes& query) {
        ReplyFn fn;
        {
            std::lock_guard lock(mutex_);
            // The function is copied under the lock and run outside it, so a reply function may
            // call set_reply or packets() without deadlocking.
            fn = reply_;
        }
        if (fn) return fn(query);
        Bytes reply = query;
        // The top bit of byte 2 is the QR bit, so a flags byte of 0x01 becomes 0x81. A query of
        // two bytes or fewer is echoed unchanged.
        if (reply.size() > 2) reply[2] |= 0x80;
        return reply;
    }

    void send(boost::asio::ip::udp::socket& from, const Bytes& bytes,
              const boost::asio::ip::udp::endpoint& to) {
        boost::system::error_code ignored;
        // Send errors are ignored, so a failed reply looks like a lost packet.
        from.send_to(boost::asio::buffer(bytes), to, 0, ignored);
    }

    void receive() {
        // buffer_ and peer_ are single members reused by every receive. The handler copies the
        // query and uses peer_ before re-arming.
        socket_.async_receive_from(boost::asio::buffer(buffer_), peer_,
                                   [this](boost::system::error_code ec, std::size_t n) {
                                       if (ec) return;
                                       const Bytes query(buffer_.begin(),
                                                         buffer_.begin() + static_cast<long>(n));
                                       Mode mode;
                                       bool follow;
                                       {
                                           std::lock_guard lock(mutex_);
                                           // Every packet is logged first, whatever the mode,
                                           // silent included.
                                           log_.push_back(query);
                                           mode = mode_;
                                           follow = follow_;
                                       }
                                       const Bytes reply = make_reply(query);
                                       switch (mode) {
                                           case Mode::answer:
                                               send(socket_, reply, peer_);
                                               break;
                                           case Mode::delay: {
                                               std::lock_guard lock(mutex_);
                                               // Stores a copy of peer_, because the next receive
                                               // overwrites it.
                                               held_.emplace_back(query, peer_);
                                               break;
                                           }
                                           case Mode::wrong_id: {
                                               Bytes wrong = reply;
                                               // XOR with 0x5A always changes the second ID byte,
                                               // so 0x34 becomes 0x6E. A reply shorter than two
                                               // bytes goes out unchanged.
                                               if (wrong.size() >= 2) wrong[1] ^= 0x5A;
                                               send(socket_, wrong, peer_);
                                               if (follow) send(socket_, reply, peer_);
                                               break;
                                           }
                                           case Mode::other_address:
                                               // The first reply comes from other_, whose port
                                               // differs from the one the client queried.
                                               send(other_, reply, peer_);
                                               if (follow) send(socket_, reply, peer_);
                                               break;
                                           case Mode::silent:
                                               break;
                                       }
                                       // Re-armed after every handled packet. An error, such as
                                       // the context stopping, ends the chain.
                                       receive();
                                   });
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::udp::socket socket_{ioc_};
    boost::asio::ip::udp::socket other_{ioc_};
    boost::asio::ip::udp::endpoint peer_;
    // 65536 bytes holds any UDP payload, so no datagram is cut short.
    std::array<std::uint8_t, 65536> buffer_{};
    mutable std::mutex mutex_;
    Mode mode_;
    bool follow_ = true;
    ReplyFn reply_;
    std::vector<Bytes> log_;
    std::vector<std::pair<Bytes, boost::asio::ip::udp::endpoint>> held_;
    std::thread thread_;
};

}  // namespace ks::test
