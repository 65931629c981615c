// The HTTP/2 side of FakeHttpsServer: one nghttp2 server session over a TLS stream that
// negotiated "h2". Every stream is logged and answered through the server's handler, so tests
// see which requests were multiplexed onto one connection.
#pragma once

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/service/fake_http_types.h"

namespace ks::test {

// Serves HTTP/2 over an already negotiated stream by pairing an nghttp2 server session with a
// coroutine loop. run flushes everything the session wants to send, reads once from the stream and
// feeds the bytes in. It repeats until the session wants neither to read nor to write, or an I/O
// or protocol error occurs. The nghttp2 callbacks fill a per-stream StreamState in streams_, pass
// the finished request to on_request_, and submit the reply with read_body as its data source;
// on_close erases the state. The stream held by reference in stream_ must outlive the session.
template <class Stream>
class FakeH2Session {
  public:
    using OnRequest = std::function<FakeReply(LoggedRequest)>;

    FakeH2Session(Stream& stream, std::size_t connection, OnRequest on_request)
        : stream_(stream), connection_(connection), on_request_(std::move(on_request)) {
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cb, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &on_data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, &on_close);
        nghttp2_session_server_new(&session_, cb, this);
        nghttp2_session_callbacks_del(cb);
        // Up to 1000 concurrent streams are allowed, so a client can multiplex many requests on
        // this one connection. This SETTINGS frame goes out on run's first flush.
        nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
    }
    ~FakeH2Session() { nghttp2_session_del(session_); }
    FakeH2Session(const FakeH2Session&) = delete;
    FakeH2Session& operator=(const FakeH2Session&) = delete;

    boost::asio::awaitable<void> run() {
        constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        std::array<std::uint8_t, 16384> in;
        while (true) {
            std::string out;
            const std::uint8_t* data = nullptr;
            while (true) {
                // mem_send returns the next chunk of pending frames. A result of 0 means nothing
                // is left and a negative one means an error; both end the drain.
                const auto n = nghttp2_session_mem_send(session_, &data);
                if (n <= 0) break;
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out.empty()) {
                auto [wec, w] =
                    co_await boost::asio::async_write(stream_, boost::asio::buffer(out), tuple);
                if (wec) co_return;
            }
            // When the session wants neither to read nor to write it is finished, so the
            // connection loop ends.
            if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))
                co_return;
            auto [rec, n] = co_await stream_.async_read_some(boost::asio::buffer(in), tuple);
            if (rec) co_return;
            // A negative result is a protocol error and ends the loop.
            if (nghttp2_session_mem_recv(session_, in.data(), n) < 0) co_return;
        }
    }

  private:
    struct StreamState {
        LoggedRequest request;
        std::string body_out;
        std::size_t sent = 0;
    };

    static FakeH2Session* self(void* p) { return static_cast<FakeH2Session*>(p); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* p) {
        // Only the opening request HEADERS create an entry, tagged with this connection's number.
        // Headers of other categories, and frames on unknown streams, then fall through the find
        // checks below.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            self(p)->streams_[frame->hd.stream_id].request.connection = self(p)->connection_;
        return 0;
    }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t, void* p) {
        auto it = self(p)->streams_.find(frame->hd.stream_id);
        if (it == self(p)->streams_.end()) return 0;
        const std::string k(reinterpret_cast<const char*>(name), namelen);
        const std::string v(reinterpret_cast<const char*>(value), valuelen);
        auto& r = it->second.request;
        if (k == ":method") {
            r.method = v;
        } else if (k == ":path") {
            r.target = v;
        } else if (!k.starts_with(":")) {
            r.headers.emplace_back(k, v);
        }
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                       const std::uint8_t* data, std::size_t len, void* p) {
        auto it = self(p)->streams_.find(stream_id);
        if (it != self(p)->streams_.end())
            it->second.request.body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }
    static int on_frame(nghttp2_session* session, const nghttp2_frame* frame, void* p) {
        // Runs once the client ends its side of the stream: END_STREAM on the HEADERS frame for a
        // request without a body, or on its last DATA frame.
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            return 0;
        auto it = self(p)->streams_.find(frame->hd.stream_id);
        if (it == self(p)->streams_.end()) return 0;
        FakeReply reply = self(p)->on_request_(it->second.request);
        // A hang reply submits nothing, so the stream stays open and its state stays in streams_
        // until the stream is closed.
        if (reply.hang) return 0;
        it->second.body_out = std::move(reply.body);
        const std::string status = std::to_string(reply.status);
        std::vector<std::pair<std::string, std::string>> fields = {{":status", status}};
        for (auto& [k, v] : reply.headers) {
            // HTTP/2 field names must be lower case, so the handler's header names are folded
            // before sending.
            std::string lower = k;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            fields.emplace_back(lower, v);
        }
        // content-length always matches body_out, the body that read_body sends.
        fields.emplace_back("content-length", std::to_string(it->second.body_out.size()));
        std::vector<nghttp2_nv> nva;
        // The name-value entries point into the strings in fields, which stay alive through the
        // submit call below.
        for (auto& [k, v] : fields)
            nva.push_back({reinterpret_cast<std::uint8_t*>(k.data()),
                           reinterpret_cast<std::uint8_t*>(v.data()), k.size(), v.size(),
                           NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider provider;
        // The data source points at the map entry itself. std::map keeps element addresses stable
        // while other streams are added, and on_close removes the entry only when the stream
        // closes.
        provider.source.ptr = &it->second;
        provider.read_callback = &read_body;
        nghttp2_submit_response(session, frame->hd.stream_id, nva.data(), nva.size(), &provider);
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* s = static_cast<StreamState*>(source->ptr);
        // Sends as much as nghttp2 asks for, starting where the last call stopped. A 40000-byte
        // body with length 16384 goes out as 16384, 16384 and 7232 bytes, and the last call sets
        // EOF; an empty body sets EOF at once.
        const std::size_t n = std::min(length, s->body_out.size() - s->sent);
        std::copy_n(s->body_out.data() + s->sent, n, buf);
        s->sent += n;
        if (s->sent == s->body_out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    static int on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* p) {
        self(p)->streams_.erase(stream_id);
        return 0;
    }

    Stream& stream_;
    std::size_t connection_;
    OnRequest on_request_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, StreamState> streams_;
};

}  // namespace ks::test
