// Fuzzes the local API's request handler: any method, raw target, headers and body must get an
// answer with Content-Type first, never a crash, and never a device token echoed back.
//
// Input layout: first line the method, second the target, then "Name: value" header lines up to
// an empty line, then the body. A method line starting with "!" marks the body as over the cap.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "localapi/handler.h"
#include "shared/agent_state.h"

namespace {

class NoUpstream final : public ks::Upstream {
  public:
    boost::asio::awaitable<ks::Result<ks::Bytes>> resolve(ks::Bytes) override {
        co_return ks::fail("sin red");
    }
};

std::string_view next_line(std::string_view& in) {
    auto nl = in.find('\n');
    auto line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    return line;
}

// A data folder of this run's own, removed when the fuzzer exits.
struct TempDataDir {
    std::filesystem::path path;
    TempDataDir() {
        char tmpl[] = "/tmp/ks-fuzz-local-api-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        path = made != nullptr ? made : "/tmp/ks-fuzz-local-api";
    }
    ~TempDataDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& data_dir() {
    static const TempDataDir dir;
    return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view method = next_line(in);
    bool over_cap = false;
    if (!method.empty() && method.front() == '!') {
        over_cap = true;
        method.remove_prefix(1);
    }
    const std::string_view target = next_line(in);
    std::vector<ks::localapi::Header> headers;
    while (!in.empty()) {
        auto line = next_line(in);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }

    // Fresh shared state each run, so one input's pairing never decides the next one's answer.
    ks::AgentState state(
        data_dir(), std::nullopt, {}, std::nullopt,
        ks::dns_state_new(ks::Engine{}, ks::Policy{}, std::make_shared<NoUpstream>(), nullptr));
    std::optional<std::string_view> body;
    if (!over_cap) body = in;
    auto answer = ks::localapi::handle_request(state, method, target, headers, body);

    if (answer.headers.empty() || answer.headers[0].first != "Content-Type") std::abort();
    if (answer.status == 204 && !answer.body.empty()) std::abort();
    if (answer.status != 200 && answer.body.find("ksd_") != std::string::npos) std::abort();
    return 0;
}
