#include "agent/run_agent.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <iostream>
#include <thread>

#include "agent/event_channel.h"
#include "listen/tcp_listener.h"
#include "listen/udp_listener.h"
#include "lists/engine.h"
#include "lists/load.h"
#include "localapi/server.h"
#include "platform/console.h"
#include "protect/adapter_dns.h"
#include "protect/browser_policies.h"
#include "store/data_dir.h"
#include "store/records_files.h"
#include "upstream/doh_resolver.h"

namespace ks {

namespace {

// The local API's view of the filter state.
class StateFilter final : public localapi::FilterAccess {
  public:
    explicit StateFilter(std::shared_ptr<DnsState> state) : state_(std::move(state)) {}
    Policy policy_copy() override { return state_->policy(); }
    void record_block(const std::string& domain, Category category, std::uint8_t level) override {
        state_->record_block(domain, category, level);
    }

  private:
    std::shared_ptr<DnsState> state_;
};

}  // namespace

Result<void> run_agent(boost::asio::io_context& runtime, const std::filesystem::path& data_dir,
                       StopSignal& stop, const AgentOptions& options) {
    // 1-2. The data folder and the Event channel.
    if (auto made = ensure_data_dir(data_dir); !made) return std::move(made).error();
    auto channel = std::make_shared<EventChannel>();

    // 3-7. What the data folder holds: the link, the last policy, the lists.
    std::optional<Config> config = load_config(data_dir);
    Policy policy = load_state(data_dir);
    Lists lists = load_lists(lists_dir(data_dir));
    const std::optional<std::string> list_version = lists.version;
    const std::uint64_t list_entries = lists.sets[0].size();
    Engine engine = engine_new(std::move(lists), policy.allowlist);

    // 8-9. The upstream resolver and the shared filter state.
    auto upstream = build_doh_client(runtime.get_executor());
    if (!upstream) return std::move(upstream).error();
    auto dns = dns_state_new(std::move(engine), policy_clone(policy), std::move(*upstream),
                             event_sender(channel), *options.worker.clock);

    // 10. Listeners: each reports its own bind failure and ends; start-up goes on.
    boost::asio::co_spawn(runtime, udp_listener_task(dns, options.udp4), boost::asio::detached);
    boost::asio::co_spawn(runtime, udp_listener_task(dns, options.udp6), boost::asio::detached);
    boost::asio::co_spawn(runtime, tcp_listener_task(dns, std::cerr, options.tcp),
                          boost::asio::detached);

    // 11. The event writer.
    EventWriter writer(data_dir, channel);

    // 12. Status, link holder and wake-up signal.
    ProtectionStatus start;
    start.configured = config.has_value();
    start.device_id = config ? config->device_id : std::nullopt;
    start.list_version = list_version;
    start.list_entries = list_entries;
    start.policy_version = policy.version;
    start.level = policy.level;
    auto status = std::make_shared<StatusHolder>(start);
    auto config_holder = std::make_shared<ConfigHolder>(std::move(config));
    auto wake = std::make_shared<WakeSignal>(stop.bell());

    // 13. The local API on a thread of its own, never joined: it lives until the process ends.
    std::thread(localapi::serve_local_api,
                localapi::ApiHandles{data_dir, config_holder, status,
                                     std::make_shared<StateFilter>(dns), wake})
        .detach();

    // 14. The network jobs with their list-download client.
    auto jobs = make_network_jobs();
    if (!jobs) return std::move(jobs).error();

    // 15. The jobs' shared handles.
    AgentContext ctx;
    ctx.data_dir = data_dir;
    ctx.list_version = list_version;
    ctx.dns = dns;
    ctx.config = config_holder;
    ctx.status = status;
    ctx.wake = wake;
    ctx.clock = options.worker.clock;

    // 16-18. One pass of adapter DNS and browser policies before the loop; results dropped.
    auto adapters = platform::open_adapter_table();
    auto registry = platform::open_machine_registry();
    (void)protect::pin_adapter_dns(*adapters);
    (void)protect::apply_browser_policies(*registry);
    status->update([](ProtectionStatus& s) { s.dns_ok = true; });

    // 19. The worker loop until the stop signal.
    Worker worker(ctx, *adapters, *registry, **jobs, event_sender(channel), options.worker);
    worker.run(stop, *wake);
    return {};
}

Result<void> run_agent_console(boost::asio::io_context& runtime,
                               const std::filesystem::path& data_dir) {
    // The handler may be called after this run has returned: it keeps the signal alive itself.
    auto stop = std::make_shared<StopSignal>();
    auto installed = platform::set_console_ctrl_handler([stop](platform::ConsoleEvent e) {
        if (e != platform::ConsoleEvent::ctrl_c) return false;
        stop->fire();
        return true;
    });
    if (!installed) return std::move(installed).error();
    return run_agent(runtime, data_dir, *stop);
}

}  // namespace ks
