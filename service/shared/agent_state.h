// The agent's shared state: the device link, the status record, the list version in force and
// the wake-up signal, over the filter's DnsState. Built once by the agent at start-up and shared
// by the worker's jobs and the local API.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "proxy/dns_state.h"
#include "shared/shared_state.h"
#include "shared/wake_signal.h"

namespace ks {

class AgentState final : public SharedState {
  public:
    /// `data_dir`: the run's own data folder, none when its start could not have one;
    /// `link`: config.json as loaded; `start`: the status's start values; `list_version`: the
    /// version the loaded lists came from.
    AgentState(std::optional<std::filesystem::path> data_dir, std::optional<Config> link,
               ProtectionStatus start, std::optional<std::string> list_version,
               std::shared_ptr<DnsState> dns, const Clock& clock = system_clock());

    std::optional<std::filesystem::path> data_dir() const override { return data_dir_; }
    const Clock& clock() const override { return clock_; }

    std::optional<Config> link() override;
    Result<LinkOutcome> link_device(Config next) override;
    bool forget_device(const Config& from) override;
    std::string lists_url() override;

    ProtectionStatus status() override;
    void set_last_error(std::optional<std::string> text) override;
    void clear_last_error_if(const std::string& text) override;
    void set_last_heartbeat(std::string when) override;
    void publish_health(bool dns_ok, const LocalTime& now) override;
    /// dnsOk alone (the start-up pass, before the first tick computes the level).
    void set_dns_ok(bool dns_ok);

    std::optional<std::string> list_version() override;
    Result<void> install_lists(const std::vector<ListFile>& files,
                               const std::string& version) override;
    void reload_lists() override;
    std::int64_t policy_version() override;
    Policy policy_copy() override;
    void install_policy(Policy policy) override;
    void record_block(const std::string& domain, Category category) override;

    /// The signal a pairing gives and the worker waits on.
    WakeSignal& wake() { return wake_; }
    /// The filter state shared with the DNS listeners.
    const std::shared_ptr<DnsState>& dns() const { return dns_; }

  private:
    template <class F>
    decltype(auto) with_status(F&& f) {
        std::lock_guard lock(status_mutex_);
        return std::forward<F>(f)(status_);
    }

    const std::optional<std::filesystem::path> data_dir_;
    const Clock& clock_;
    std::shared_ptr<DnsState> dns_;
    WakeSignal wake_;

    std::mutex link_mutex_;  // before status_mutex_ when both are held
    std::optional<Config> link_;
    std::mutex status_mutex_;
    ProtectionStatus status_;
    std::mutex list_version_mutex_;
    std::optional<std::string> list_version_;
};

}  // namespace ks
