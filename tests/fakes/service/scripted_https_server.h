// The shared local HTTPS fake with answers scripted per path, for the list feed and the device
// API: each path gets a status and body (or no answer at all, so the client's time limit runs
// out), optionally a different one per call, and a hook that runs just before the answer
// (a test appends to a file while "the request is in flight").
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "fakes/service/fake_https_server.h"
#include "fakes/service/test_ca.h"

namespace ks::test {

struct Reply {
    Reply() = default;
    Reply(int status_code, std::string text, std::string type = "application/json")
        : status(status_code), body(std::move(text)), content_type(std::move(type)) {}
    /// No answer at all.
    static Reply hanging() {
        Reply r;
        r.hang = true;
        return r;
    }
    /// This answer, after `hook` ran.
    Reply then_before(std::function<void()> hook) && {
        before = std::move(hook);
        return std::move(*this);
    }

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;
    std::function<void()> before;
};

/// Value of the first header with this name (case-insensitive), or "".
inline std::string header_of(const LoggedRequest& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    }
    return "";
}

/// The path of a target, without its query.
inline std::string path_of(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

class ScriptedHttpsServer {
  public:
    explicit ScriptedHttpsServer(const TestCa& ca)
        : server_(ca, [this](const LoggedRequest& r) { return answer(r); }) {}

    /// "https://127.0.0.1:PORT", no trailing "/".
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

    /// Every request for this path (the query ignored) gets this answer.
    void on(const std::string& path, Reply reply) { on_sequence(path, {std::move(reply)}); }
    /// Successive requests for this path get these answers in turn; the last one repeats.
    void on_sequence(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(replies);
        served_[path] = 0;
    }
    std::vector<LoggedRequest> requests() const { return server_.requests(); }
    std::vector<LoggedRequest> requests_for(const std::string& path) const {
        std::vector<LoggedRequest> out;
        for (auto& r : server_.requests()) {
            if (path_of(r.target) == path) out.push_back(r);
        }
        return out;
    }

  private:
    FakeReply answer(const LoggedRequest& request) {
        Reply reply;
        {
            std::lock_guard lock(mu_);
            const std::string path = path_of(request.target);
            auto it = routes_.find(path);
            if (it == routes_.end() || it->second.empty()) {
                reply = Reply{404, "<html>no encontrado</html>", "text/html"};
            } else {
                size_t& n = served_[path];
                reply = it->second[std::min(n, it->second.size() - 1)];
                ++n;
            }
        }
        if (reply.before) reply.before();
        FakeReply out;
        out.status = reply.status;
        out.body = reply.body;
        out.hang = reply.hang;
        out.headers.emplace_back("content-type", reply.content_type);
        return out;
    }

    std::mutex mu_;
    std::map<std::string, std::vector<Reply>> routes_;
    std::map<std::string, size_t> served_;
    FakeHttpsServer server_;  // last: stopped before the routes go
};

}  // namespace ks::test
