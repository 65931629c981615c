// The agent's shared state as plain values, for the network jobs' tests. Each member does what
// the agent's does, with one lock and the same files (config.json for the link), but the filter
// is a bare Engine and a Policy, and the status fields a test reads are public.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/service/fake_clock.h"
#include "lists/engine.h"
#include "lists/load.h"
#include "lists/release_files.h"
#include "net/https_client.h"
#include "shared/shared_state.h"
#include "store/data_dir.h"
#include "store/records_files.h"

namespace ks::test {

// Link, policy, engine and status are kept under mu_. Linking, forgetting, list installs and
// policy installs also touch the data folder when one is set.
class FakeSharedState final : public SharedState {
  public:
    /// `dir`: the data folder, none for a run without one; `list_options`: the list-download
    /// client's options (the test's CA, a short limit).
    FakeSharedState(std::optional<std::filesystem::path> dir, HttpClientOptions list_options)
        : dir_(std::move(dir)) {
        list_client_ = std::move(*HttpsClient::create(std::move(list_options)));
        engine_ = std::make_unique<Engine>(engine_new(Lists{}, {}));
    }

    std::optional<std::filesystem::path> data_dir() const override { return dir_; }
    const Clock& clock() const override { return clock_; }

    std::optional<Config> link() override {
        std::lock_guard lock(mu_);
        return link_;
    }
    Result<LinkOutcome> link_device(Config next) override {
        std::lock_guard lock(mu_);
        // An existing link with a different token is refused. The same token links again and
        // rewrites config.json.
        if (link_ && link_->device_token != next.device_token) return LinkOutcome::already_linked;
        // The link check comes first, so an already linked state answers already_linked even
        // without a data folder.
        if (!dir_) return fail(kNoDataFolder);
        // If the save fails, KS_TRY returns the error before link_ changes, so the old link stays
        // and wakes does not move.
        KS_TRY(save_config(*dir_, next));
        link_ = std::move(next);
        // Counts successful links only.
        ++wakes;
        return LinkOutcome::linked;
    }
    bool forget_device(const Config& from) override {
        std::lock_guard lock(mu_);
        // Counted before the match check, so calls that do not match are counted too.
        ++forgotten;
        // Both api_url and device_token must match the current link. Otherwise nothing is removed
        // and false is returned.
        if (!link_ || link_->api_url != from.api_url || link_->device_token != from.device_token)
            return false;
        // remove_config's result is dropped, so the in-memory link clears even if the file
        // remains.
        if (dir_) (void)remove_config(*dir_);
        link_.reset();
        return true;
    }
    std::string lists_url() override {
        std::lock_guard lock(mu_);
        return lists_url_;
    }

    // Builds a snapshot under the lock. configured reflects only whether a link exists.
    ProtectionStatus status() override {
        std::lock_guard lock(mu_);
        ProtectionStatus s;
        s.configured = link_.has_value();
        s.list_version = status_list_version;
        s.list_entries = status_list_entries;
        s.policy_version = status_policy_version;
        s.level = status_level;
        s.last_heartbeat_at = last_heartbeat;
        s.last_error = last_error;
        return s;
    }
    void set_last_error(std::optional<std::string> text) override {
        std::lock_guard lock(mu_);
        last_error = std::move(text);
    }
    void clear_last_error_if(const std::string& text) override {
        std::lock_guard lock(mu_);
        if (last_error == text) last_error.reset();
    }
    void set_last_heartbeat(std::string when) override {
        std::lock_guard lock(mu_);
        last_heartbeat = std::move(when);
    }
    // Does nothing here, like record_block below.
    void publish_health(bool, const LocalTime&) override {}

    std::optional<std::string> list_version() override {
        std::lock_guard lock(mu_);
        return list_version_;
    }
    Result<void> install_lists(const std::vector<ListFile>& files,
                               const std::string& version) override {
        // Without a data folder, nothing is written and the engine is not swapped.
        if (!dir_) return fail(kNoDataFolder);
        // If the write fails, the error returns before the reload, so the engine, version and
        // status keep their old values.
        KS_TRY(write_release(ks::lists_dir(*dir_), files, version));
        reload_lists();
        return {};
    }
    void reload_lists() override {
        if (!dir_) return;
        // The lists are loaded and the engine is built without mu_ held.
        Lists lists = load_lists(ks::lists_dir(*dir_));
        std::optional<std::string> version = lists.version;
        // The reported entry count is the size of the explicito category set alone.
        const auto entries = lists.sets[static_cast<std::size_t>(Category::explicito)].size();
        // policy_copy takes mu_ itself, so it must run before the lock_guard below. std::mutex is
        // not recursive, so calling it while holding the lock would deadlock.
        Engine engine = engine_new(std::move(lists), policy_copy().allowlist);
        std::lock_guard lock(mu_);
        engine_ = std::make_unique<Engine>(std::move(engine));
        ++engine_swaps;
        // Both the value list_version() returns and the status version take the loaded lists'
        // version, even when that is none.
        list_version_ = version;
        status_list_version = std::move(version);
        status_list_entries = entries;
    }
    std::int64_t policy_version() override {
        std::lock_guard lock(mu_);
        return policy_.version;
    }
    Policy policy_copy() override {
        std::lock_guard lock(mu_);
        return policy_;
    }
    void install_policy(Policy policy) override {
        // save_state's result is discarded; the policy is installed in memory either way.
        if (dir_) (void)save_state(*dir_, policy);
        // The allowlist set is built outside the lock and then swapped into the current engine,
        // which is not rebuilt.
        DomainSet set = allowlist_set(policy.allowlist);
        std::lock_guard lock(mu_);
        engine_->allowlist = std::move(set);
        status_policy_version = policy.version;
        status_level = policy.level;
        policy_ = std::move(policy);
    }
    void record_block(const std::string&, Category) override {}

    /// Test set-up and inspection.
    const HttpsClient& list_client() const { return *list_client_; }
    void set_link(std::optional<Config> link) {
        std::lock_guard lock(mu_);
        link_ = std::move(link);
    }
    void set_list_version(std::optional<std::string> v) { list_version_ = std::move(v); }
    void set_lists_url(std::string url) { lists_url_ = std::move(url); }
    void set_policy(Policy p) { policy_ = std::move(p); }
    const Engine& engine() const { return *engine_; }
    FakeClock& fake_clock() { return clock_; }

    std::optional<std::string> status_list_version;
    std::uint64_t status_list_entries = 0;
    std::int64_t status_policy_version = 0;
    std::uint8_t status_level = 1;
    std::optional<std::string> last_heartbeat;
    std::optional<std::string> last_error;
    int forgotten = 0;
    int engine_swaps = 0;
    int wakes = 0;

  private:
    std::optional<std::filesystem::path> dir_;
    FakeClock clock_;
    std::mutex mu_;
    std::optional<Config> link_;
    std::string lists_url_ = "https://listas.invalid";
    std::optional<std::string> list_version_;
    Policy policy_;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<HttpsClient> list_client_;
};

}  // namespace ks::test
