// The agent's shared records as plain values, for the network jobs' tests. Each member does
// what the agent's does (one lock, no I/O) except `forget_device`, which only records the
// unlink and deletes config.json, as the agent does.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/job_handles.h"
#include "fakes/service/fake_clock.h"
#include "lists/engine.h"

namespace ks::test {

// The overrides read and write the records under mu_. The public fields let a test read what a job
// wrote, and the set-up methods seed values before the job runs.
class FakeJobHandles final : public JobHandles {
  public:
    /// `list_options`: the list-download client's options (the test's CA, a short limit).
    FakeJobHandles(std::filesystem::path dir, HttpClientOptions list_options)
        : dir_(std::move(dir)) {
        // The list client is built once from the test's options and is handed out by
        // list_client().
        list_client_ = std::move(*HttpsClient::create(std::move(list_options)));
        // The engine starts over empty lists with no allowlist, so engine() is usable before any
        // swap.
        engine_ = std::make_unique<Engine>(engine_new(Lists{}, {}));
    }

    std::filesystem::path data_dir() const override { return dir_; }
    const Clock& clock() const override { return clock_; }
    std::string lists_url() override {
        std::lock_guard lock(mu_);
        return lists_url_;
    }
    std::optional<std::string> list_version() const override { return list_version_; }
    void set_list_version(std::optional<std::string> v) override { list_version_ = std::move(v); }
    std::int64_t policy_version() override {
        std::lock_guard lock(mu_);
        return policy_.version;
    }
    Policy policy_copy() override {
        std::lock_guard lock(mu_);
        return policy_;
    }
    void replace_engine(Engine engine) override {
        std::lock_guard lock(mu_);
        engine_ = std::make_unique<Engine>(std::move(engine));
        // Counts swaps, so a test can see whether a download replaced the engine.
        ++engine_swaps;
    }
    void replace_allowlist(const std::vector<std::string>& allowlist) override {
        // The domain set is built before the lock is taken, so only the assignment is held under
        // mu_.
        DomainSet set = allowlist_set(allowlist);
        std::lock_guard lock(mu_);
        engine_->allowlist = std::move(set);
    }
    void set_list_status(std::optional<std::string> version, std::uint64_t entries) override {
        std::lock_guard lock(mu_);
        status_list_version = std::move(version);
        status_list_entries = entries;
    }
    void install_policy(Policy policy) override {
        std::lock_guard lock(mu_);
        // Copies the version and level into the status fields that a test reads.
        status_policy_version = policy.version;
        status_level = policy.level;
        policy_ = std::move(policy);
    }
    void set_last_heartbeat(std::string when) override {
        std::lock_guard lock(mu_);
        last_heartbeat = std::move(when);
    }
    void set_last_error(std::optional<std::string> text) override {
        std::lock_guard lock(mu_);
        last_error = std::move(text);
    }
    void clear_last_error_if(const std::string& text) override {
        std::lock_guard lock(mu_);
        // Clears only when the current error equals text, so a different, newer error survives.
        if (last_error == text) last_error.reset();
    }
    void forget_device(const Config&) override {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing. A missing file
        // is ignored.
        std::filesystem::remove(dir_ / "config.json", ec);
        std::lock_guard lock(mu_);
        // Counts every call; the Config argument is not compared with anything.
        ++forgotten;
    }
    const HttpsClient& list_client() override { return *list_client_; }

    /// Test set-up and inspection.
    void set_lists_url(std::string url) { lists_url_ = std::move(url); }
    void set_policy(Policy p) { policy_ = std::move(p); }
    const Engine& engine() const { return *engine_; }
    FakeClock& fake_clock() { return clock_; }

    // The overrides write these fields under mu_, and the test reads them directly.
    std::optional<std::string> status_list_version;
    std::uint64_t status_list_entries = 0;
    std::int64_t status_policy_version = 0;
    // The level stays 1 until a policy is installed.
    std::uint8_t status_level = 1;
    std::optional<std::string> last_heartbeat;
    std::optional<std::string> last_error;
    int forgotten = 0;
    int engine_swaps = 0;

  private:
    std::filesystem::path dir_;
    FakeClock clock_;
    std::mutex mu_;
    std::string lists_url_ = "https://listas.invalid";
    std::optional<std::string> list_version_;
    Policy policy_;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<HttpsClient> list_client_;
};

}  // namespace ks::test
