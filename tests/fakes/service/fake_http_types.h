// What the local HTTPS fakes log and answer.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ks::test {

struct LoggedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
    std::string body;
    std::size_t connection = 0;  // which accepted connection carried it (1, 2, ...)
};

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Read the request but never answer it (the client's time limit must end the exchange).
    bool hang = false;
};

}  // namespace ks::test
