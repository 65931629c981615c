// A scriptable HTTPS server on 127.0.0.1 (port 0) that stands in for the list feed and the
// device API in unit tests. Each path gets a scripted answer (status, body, or no answer at all
// so that the client's time limit runs out), and every request is logged with its method,
// target, headers in the order they came and body.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/service/test_ca.h"

namespace ks::test {

struct LoggedRequest {
    std::string method;
    std::string target;  ///< path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Value of the first header with this name (case-insensitive), or "".
    std::string header(std::string_view name) const;
};

struct Reply {
    Reply() = default;
    Reply(int status_code, std::string text, std::string type = "application/json")
        : status(status_code), body(std::move(text)), content_type(std::move(type)) {}
    /// No answer at all: the client's time limit ends the exchange.
    static Reply hanging() {
        Reply r;
        r.hang = true;
        return r;
    }
    /// This answer, after `hook` ran (for example to append to a file mid-request).
    Reply then_before(std::function<void()> hook) && {
        before = std::move(hook);
        return std::move(*this);
    }

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;             ///< never answer; the client's time limit ends the exchange
    std::function<void()> before;  ///< runs just before the answer is written
};

class FakeHttpsServer {
  public:
    explicit FakeHttpsServer(const TestCa& ca);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    /// "https://127.0.0.1:PORT", no trailing "/".
    std::string base_url() const;
    unsigned short port() const;

    /// Every request for this path (the query ignored) gets this answer.
    void on(const std::string& path, Reply reply);
    /// Successive requests for this path get these answers in turn; the last one repeats.
    void on_sequence(const std::string& path, std::vector<Reply> replies);
    /// Requests received so far, in order.
    std::vector<LoggedRequest> requests() const;
    /// Requests received for one path (the query ignored).
    std::vector<LoggedRequest> requests_for(const std::string& path) const;

  private:
    struct Impl;
    Reply next_reply(const std::string& path);
    void log(LoggedRequest request);
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mu_;
    std::map<std::string, std::vector<Reply>> routes_;
    std::map<std::string, size_t> served_;
    std::vector<LoggedRequest> log_;
};

}  // namespace ks::test
