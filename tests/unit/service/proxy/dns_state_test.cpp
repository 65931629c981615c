// Block reports from many threads at once keep the once-per-60-seconds rule per domain.
#include "proxy/dns_state.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "fakes/service/fake_clock.h"

namespace ks {
namespace {

// Fails every resolve; block reporting never needs an upstream, but dns_state_new takes one.
class NoUpstream final : public Upstream {
  public:
    boost::asio::awaitable<Result<Bytes>> resolve(Bytes) override { co_return fail("ninguno"); }
};

// Eight threads each report 500 explicit and 500 ad domains for three rounds. Each thread starts
// at a different offset (t * 37 mod 500), so threads hit the same domain at different moments;
// each explicit domain must still be reported exactly once per 60 seconds of fake time.
TEST(BlockReports, ThreadsKeepTheMinuteRulePerDomain) {
    test::FakeClock clock;
    std::mutex mutex;
    std::map<std::string, int> reported;
    auto state = dns_state_new(
        Engine{}, Policy{}, std::make_shared<NoUpstream>(),
        [&](Event e) {
            // The event callback can run on several threads at once, so the map is guarded.
            std::lock_guard lock(mutex);
            ++reported[*e.domain];
        },
        clock);
    constexpr int kThreads = 8, kDomains = 500;
    auto flood = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round)
                    for (int d = 0; d < kDomains; ++d) {
                        const int which = (d + t * 37) % kDomains;
                        state->record_block("n" + std::to_string(which) + ".test",
                                            Category::explicito, 1);
                        state->record_block("ad" + std::to_string(which) + ".test",
                                            Category::anuncios, 1);
                    }
            });
        for (auto& t : threads)
            t.join();
    };
    flood();
    ASSERT_EQ(reported.size(), std::size_t{kDomains});  // ad blocks are never reported
    for (const auto& [domain, count] : reported)
        EXPECT_EQ(count, 1) << domain;

    // At 59 seconds the minute has not passed, so no count moves. At exactly 60 seconds every
    // domain is reported once more, giving 2.
    clock.advance(std::chrono::seconds(59));
    flood();
    for (const auto& [domain, count] : reported)
        EXPECT_EQ(count, 1) << domain;

    clock.advance(std::chrono::seconds(1));  // 60 s after the first reports
    flood();
    for (const auto& [domain, count] : reported)
        EXPECT_EQ(count, 2) << domain;
}

}  // namespace
}  // namespace ks
