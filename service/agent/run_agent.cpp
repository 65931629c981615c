#include "agent/run_agent.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <iostream>
#include <thread>

#include "agent/event_channel.h"
#include "device/api_client.h"
#include "device/event_upload.h"
#include "device/heartbeat.h"
#include "device/policy_sync.h"
#include "listen/tcp_listener.h"
#include "listen/udp_listener.h"
#include "lists/engine.h"
#include "lists/load.h"
#include "listsync/feed_address.h"
#include "listsync/list_sync.h"
#include "localapi/server.h"
#include "platform/console.h"
#include "protect/adapter_dns.h"
#include "protect/browser_policies.h"
#include "proxy/handle_query.h"
#include "shared/agent_state.h"
#include "store/data_dir.h"
#include "store/records_files.h"
#include "upstream/doh_resolver.h"

namespace ks {

namespace {

/// The device jobs of one tick over one client; dropped with the tick.
class TickDeviceJobs final : public DeviceJobs {
  public:
    TickDeviceJobs(SharedState& state, device::DeviceApiClient client,
                   const HttpsClient& list_client)
        : state_(state), client_(std::move(client)), list_client_(list_client) {}

    void sync_policy() override { device::sync_policy(state_, client_); }
    void send_heartbeat(bool dns_ok) override {
        device::send_heartbeat(state_, client_, list_client_, dns_ok);
    }
    void upload_events() override { device::upload_events(state_, client_); }

  private:
    SharedState& state_;
    device::DeviceApiClient client_;
    const HttpsClient& list_client_;
};

class AgentNetworkJobs final : public NetworkJobs {
  public:
    AgentNetworkJobs(SharedState& state, std::shared_ptr<HttpsClient> list_client,
                     HttpClientOptions device_options)
        : state_(state),
          list_client_(std::move(list_client)),
          device_options_(std::move(device_options)) {}

    void sync_lists() override { listsync::sync_lists(state_, *list_client_); }
    Result<std::unique_ptr<DeviceJobs>> api_client_new(const Config& config) override {
        KS_TRY_ASSIGN(auto client, device::DeviceApiClient::make(config, device_options_));
        return std::unique_ptr<DeviceJobs>(
            std::make_unique<TickDeviceJobs>(state_, std::move(client), *list_client_));
    }

  private:
    SharedState& state_;
    std::shared_ptr<HttpsClient> list_client_;
    HttpClientOptions device_options_;
};

/// The local API on a thread of its own, stopped and joined when this goes away. When the port
/// cannot be bound the API is missing and the agent goes on without it.
class LocalApiThread {
  public:
    explicit LocalApiThread(std::shared_ptr<SharedState> state) {
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::address_v4::loopback(),
                                                localapi::kLocalApiPort);
        auto bound = localapi::LocalApiServer::bind(at, std::move(state));
        if (!bound) {
            std::cerr << "[korin-selden] API local no disponible: " << bound.error().message()
                      << "\n";
            return;
        }
        server_ = std::move(*bound);
        thread_ = std::thread([server = server_.get()] { server->run(); });
    }
    ~LocalApiThread() {
        if (!server_) return;
        server_->stop();
        thread_.join();
    }
    LocalApiThread(const LocalApiThread&) = delete;
    LocalApiThread& operator=(const LocalApiThread&) = delete;

  private:
    std::unique_ptr<localapi::LocalApiServer> server_;
    std::thread thread_;
};

}  // namespace

DnsHandler state_handler(std::shared_ptr<DnsState> state) {
    return DnsHandler::from_entry([state = std::move(state)](ByteSpan message) {
        QueryStep planned = plan_query(state, message);
        DnsStep step{std::move(planned.reply), {}};
        if (planned.pending)
            step.rest = [pending = std::make_shared<PendingQuery>(std::move(*planned.pending))] {
                return finish_query(std::move(*pending));
            };
        return step;
    });
}

Result<std::unique_ptr<NetworkJobs>> make_network_jobs(SharedState& state,
                                                       HttpClientOptions list_options,
                                                       HttpClientOptions device_options) {
    KS_TRY_ASSIGN(auto list_client, HttpsClient::create(std::move(list_options)));
    return std::unique_ptr<NetworkJobs>(std::make_unique<AgentNetworkJobs>(
        state, std::move(list_client), std::move(device_options)));
}

Result<void> run_agent(boost::asio::io_context& runtime, const std::filesystem::path& data_dir,
                       std::stop_token stop, const AgentOptions& options) {
    // 1-2. The data folder, had by the one rule: the service's own folder in place, anything
    // else at the name moved aside for a fresh one. What happened is on standard error and in
    // lastError. When no folder of its own could be had, this run still filters but reads and
    // writes nothing under the name: the PC unlinked, the default policy, no lists (safe search
    // and the resolver still answer), the events held in memory. The next start tries again: a
    // protection service that anyone able to make an entry at the name could keep from
    // filtering would be no protection.
    const DataFolderStart folder = secure_data_dir(data_dir, options.worker.clock->now());
    for (const std::string& line : folder.report)
        std::cerr << "[korin-selden] " << line << "\n";
    const std::optional<std::filesystem::path> own_dir =
        folder.ready ? std::optional(data_dir) : std::nullopt;
    auto channel = std::make_shared<EventChannel>();

    // 3-7. What the data folder holds: the link, the last policy, the lists.
    std::optional<Config> config = own_dir ? load_config(*own_dir) : std::nullopt;
    Policy policy = own_dir ? load_state(*own_dir) : Policy{};
    Lists lists = own_dir ? load_lists(lists_dir(*own_dir)) : Lists{};
    const std::optional<std::string> list_version = lists.version;
    const std::uint64_t list_entries = lists.sets[0].size();
    Engine engine = engine_new(std::move(lists), policy.allowlist);

    // 8-9. The upstream resolver and the shared filter state.
    KS_TRY_ASSIGN(auto upstream, build_doh_client(runtime.get_executor()));
    ProtectionStatus start;
    start.configured = config.has_value();
    start.device_id = config ? config->device_id : std::nullopt;
    start.list_version = list_version;
    start.list_entries = list_entries;
    start.policy_version = policy.version;
    start.level = policy.level;
    start.last_error = folder.last_error;
    auto dns = dns_state_new(std::move(engine), std::move(policy), std::move(upstream),
                             event_sender(channel), *options.worker.clock);

    // 10. Listeners: each reports its own bind failure and ends; start-up goes on.
    const DnsHandler dns_handler = state_handler(dns);
    boost::asio::co_spawn(runtime, udp_listener_task(dns_handler, options.udp4),
                          boost::asio::detached);
    boost::asio::co_spawn(runtime, udp_listener_task(dns_handler, options.udp6),
                          boost::asio::detached);
    boost::asio::co_spawn(runtime, tcp_listener_task(dns_handler, std::cerr, options.tcp),
                          boost::asio::detached);

    // 11. The event writer.
    EventWriter writer(own_dir, channel);

    // 12. The shared state: the link, the status and the wake-up signal over the filter.
    auto state = std::make_shared<AgentState>(own_dir, std::move(config), std::move(start),
                                              list_version, dns, *options.worker.clock);

    // 13. The local API on a thread of its own, stopped and joined on the way out.
    LocalApiThread api(state);

    // 14. The network jobs with their list-download client.
    KS_TRY_ASSIGN(auto jobs, make_network_jobs(*state, listsync::list_client_options(),
                                               device::device_client_options()));

    // 16-18. One pass of adapter DNS and browser policies before the loop; results dropped.
    auto adapters = platform::open_adapter_table();
    auto registry = platform::open_machine_registry();
    (void)protect::pin_adapter_dns(*adapters);
    (void)protect::apply_browser_policies(*registry);
    state->set_dns_ok(true);

    // 19. The worker loop until the stop request.
    Worker worker(*state, *adapters, *registry, *jobs, event_sender(channel), options.worker);
    worker.run(stop, state->wake());
    return {};
}

Result<void> run_agent_console(boost::asio::io_context& runtime,
                               const std::filesystem::path& data_dir) {
    // The handler may be called after this run has returned: it keeps its own copy of the
    // source, which shares the stop state.
    std::stop_source stop;
    KS_TRY(platform::set_console_ctrl_handler([stop](platform::ConsoleEvent e) mutable {
        if (e != platform::ConsoleEvent::ctrl_c) return false;
        stop.request_stop();
        return true;
    }));
    return run_agent(runtime, data_dir, stop.get_token());
}

}  // namespace ks
