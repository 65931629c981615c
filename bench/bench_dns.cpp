// The DNS path's cost: a blocked or safe-search answer in-process (1 and 8 threads), and
// forwarded queries through the real resolver to a local DNS-over-HTTPS fake (1 and 500 in
// flight). Run the release build: build/release/bench/bench_dns.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "fakes/service/fake_https_server.h"
#include "fakes/service/fake_upstream.h"
#include "lists/domain.h"
#include "proxy/handle_query.h"
#include "upstream/doh_resolver.h"

namespace {

namespace asio = boost::asio;
using ks::Bytes;

// A list of realistic size: 200 000 names, the probed one among them.
ks::Engine big_engine() {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(200'000);
    for (int i = 0; i < 200'000; ++i)
        hashes.push_back(ks::domain_hash("site" + std::to_string(i) + ".example"));
    hashes.push_back(ks::domain_hash("blocked.example"));
    ks::Engine e;
    e.categories[static_cast<std::size_t>(ks::Category::explicito)] =
        ks::DomainSet::from_hashes(std::move(hashes));
    return e;
}

// A function-local static, built once per process (thread-safely), is shared by every benchmark
// and thread that calls this. Cache entries that one run fills therefore stay for later runs.
std::shared_ptr<ks::DnsState> local_state() {
    static auto state = [] {
        // The fake upstream answers every query with one A record with a TTL of 60.
        auto upstream = std::make_shared<ks::test::FakeUpstream>([](const Bytes& m) {
            auto q = ks::parse_query(m);
            Bytes out = ks::dns_response_header(*q, 0, 1);
            ks::dns_write_rr(out, ks::kTypeA, 60, Bytes{216, 239, 38, 120});
            return ks::Result<Bytes>(out);
        });
        return ks::dns_state_new(big_engine(), ks::Policy{}, upstream, [](ks::Event) {});
    }();
    return state;
}

void run_local(benchmark::State& st, const Bytes& packet) {
    auto state = local_state();
    // Each benchmark thread gets its own single-threaded context; with 8 threads, only the shared
    // DnsState is contended.
    asio::io_context ioc(1);
    for (auto _ : st) {
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                auto reply = co_await ks::handle_query(state, packet);
                benchmark::DoNotOptimize(reply);
            },
            asio::detached);
        // run() returns once the coroutine finishes. restart() is required before the next run(),
        // which would otherwise return at once without running the new coroutine.
        ioc.run();
        ioc.restart();
    }
}

void BM_HandleQueryBlocked(benchmark::State& st) {
    run_local(st, ks::dns_build_query(0x1234, "www.blocked.example", ks::kTypeA));
}
// Registers separate 1-thread and 8-thread runs; wall time is reported, since per-thread CPU time
// hides contention.
BENCHMARK(BM_HandleQueryBlocked)->Threads(1)->Threads(8)->UseRealTime();

void BM_HandleQuerySafeSearchCached(benchmark::State& st) {
    run_local(st, ks::dns_build_query(0x1234, "www.google.com", ks::kTypeA));
}
BENCHMARK(BM_HandleQuerySafeSearchCached)->Threads(1)->Threads(8)->UseRealTime();

// What the UDP listener runs on its receiving thread: many distinct blocked names, as a client
// browsing blocked sites sends, so the block reports hold thousands of domains.
void BM_AnswerLocallyBlockedDistinct(benchmark::State& st) {
    auto state = local_state();
    std::vector<Bytes> packets;
    for (int i = 0; i < 20'000; ++i)
        packets.push_back(ks::dns_build_query(
            0x1234, "site" + std::to_string(i * 10 + st.thread_index()) + ".example", ks::kTypeA));
    std::size_t i = 0;
    for (auto _ : st) {
        // The index cycles through the 20,000 packets with a modulo.
        auto reply = ks::answer_locally(*state, packets[i++ % packets.size()]);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_AnswerLocallyBlockedDistinct)->Threads(1)->Threads(8)->UseRealTime();

void BM_AnswerLocallySafeSearchCached(benchmark::State& st) {
    auto state = local_state();
    const Bytes packet = ks::dns_build_query(0x1234, "www.google.com", ks::kTypeA);
    // The first answer fills the cache through the fake upstream.
    asio::io_context ioc(1);
    // Runs once per thread before timing; the io_context then has no work left, so run() returns.
    asio::co_spawn(
        ioc, [&]() -> asio::awaitable<void> { (void)co_await ks::handle_query(state, packet); },
        asio::detached);
    ioc.run();
    for (auto _ : st) {
        auto reply = ks::answer_locally(*state, packet);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_AnswerLocallySafeSearchCached)->Threads(1)->Threads(8)->UseRealTime();

// Forwarding: every query goes over HTTPS to the local fake, which answers at once.
struct Forwarding {
    ks::test::TestCa ca{{"doh.bench.invalid"}};
    ks::test::FakeHttpsServer doh;
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    std::shared_ptr<ks::DnsState> state;
    std::vector<std::thread> threads;

    explicit Forwarding(bool http2)
        : doh(
              ca,
              [](const ks::test::LoggedRequest& r) {
                  ks::test::FakeReply reply;
                  reply.body = r.body;
                  // Echoes the query with the QR bit (top bit of header byte 2) set, turning it
                  // into a response without answers.
                  reply.body[2] = static_cast<char>(reply.body[2] | 0x80);
                  return reply;
              },
              2, http2) {
        ks::UpstreamEndpoints e;
        e.doh_host = "doh.bench.invalid";
        e.doh_addresses = {"127.0.0.1:" + std::to_string(doh.port())};
        e.udp_server = "127.0.0.1:9";  // never used while the fake answers
        e.ca_file = ca.ca_file();
        state = ks::dns_state_new(ks::Engine{}, ks::Policy{},
                                  *ks::build_doh_client(ioc.get_executor(), e), [](ks::Event) {});
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this] { ioc.run(); });
    }
    // The threads are stopped and joined before the state is released, so no handler is still
    // using it.
    ~Forwarding() {
        ioc.stop();
        for (auto& t : threads)
            t.join();
        state.reset();
    }
};

void BM_ForwardThroughDoh(benchmark::State& st) {
    // Statics are built on first call and live until exit; both are built whichever variant runs
    // first.
    static Forwarding over_http2(true);
    static Forwarding over_http11(false);
    Forwarding& fwd = st.range(1) ? over_http2 : over_http11;
    const auto in_flight = static_cast<int>(st.range(0));
    std::vector<Bytes> packets;
    for (int i = 0; i < in_flight; ++i)
        packets.push_back(ks::dns_build_query(static_cast<std::uint16_t>(i),
                                              "q" + std::to_string(i) + ".example", ks::kTypeA));
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : st) {
        // The counters are fresh each iteration. The coroutines hold them by reference, so the
        // wait below must finish before they leave scope.
        std::atomic<int> left{in_flight};
        std::atomic<int> failed{0};
        for (const auto& p : packets) {
            asio::co_spawn(
                fwd.ioc,
                [&, p]() -> asio::awaitable<void> {
                    auto reply = co_await ks::handle_query(fwd.state, p);
                    // Byte 3 equal to 0x82 means recursion-available with RCODE 2 (SERVFAIL), so
                    // the query is counted as failed.
                    if (!reply || (*reply)[3] == 0x82) failed++;
                    if (--left == 0) {
                        // Taking the lock before notifying means the wakeup cannot fall between
                        // the waiter's predicate check and its sleep.
                        std::lock_guard lock(m);
                        cv.notify_one();
                    }
                },
                asio::detached);
        }
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return left.load() == 0; });
        if (failed) st.SkipWithError("a forwarded query failed");
    }
    // For example, 500 queries in flight over 10 iterations reports 5,000 items.
    st.SetItemsProcessed(st.iterations() * in_flight);
}
// Arguments: queries in flight, whether the fake offers HTTP/2 (1) or only HTTP/1.1 (0).
BENCHMARK(BM_ForwardThroughDoh)
    ->Args({1, 1})
    ->Args({500, 1})
    ->Args({500, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
