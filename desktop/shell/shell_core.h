// What every backend of the shell shares: the facilities in their registration order, the one
// command table checked against the permission set, the shell's event listeners, the second-
// instance callback and the setup step. A backend (gtk/, win32/) brings the window, the web
// view and the way answers and events reach the page; nothing here knows which web view it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "core/config.h"
#include "core/handover.h"
#include "facilities/app/commands.h"
#include "facilities/app/events.h"
#include "facilities/deep_link/deep_link.h"
#include "facilities/http/fetch.h"
#include "facilities/opener/opener.h"
#include "facilities/runtime.h"
#include "facilities/single_instance/single_instance.h"
#include "facilities/updater/updater.h"

namespace ksd {

/// The event the deep-link facility sends when a hand-over brings a URL of the scheme.
inline constexpr char kNewUrlEvent[] = "deep-link://new-url";

/// What the backend gives the core.
struct ShellHooks {
    /// The web view's name and version, reported to the page as the framework version.
    std::string framework;
    /// Ends the event loop with exit code 0 once the update installer has started.
    std::function<void()> end_for_install;
    /// Delivers an event to the page of the window `main` (only called while it has listeners
    /// and shows one of the application's own pages).
    std::function<void(const std::string& event, const nlohmann::json& payload)> deliver;
    /// The page's origin as the web view reports it ("null" when there is none).
    std::function<std::string()> page_origin;
    /// Registers the window `main`'s read-only queries in the table.
    std::function<void(CommandTable&)> register_window_commands;
    /// The second-instance callback, on the user-interface thread: calls on_handover, then
    /// restores and focuses the window.
    std::function<void(const Handover&)> handover;
};

class ShellCore {
  public:
    ShellCore(const Configuration& config, std::vector<std::string> args, UiDispatcher& ui);
    /// Stops the workers (see the members) before any facility goes, so that nothing stays in
    /// the background once the window has closed. On the user-interface thread, after its loop
    /// has ended.
    ~ShellCore();
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    /// The facilities' own set-up in registration order. False: another instance runs; this
    /// launch has handed its record over (or given up) and must end with 0.
    ks::Result<bool> build(ShellHooks hooks);

    /// The setup step: the URL scheme registered for the current user.
    ks::Result<void> setup_step();

    /// The second-instance callback's first half: the hand-over's arguments through the
    /// deep-link rule, and the new-URL event to the page. The backend then restores and
    /// focuses its window.
    void on_handover(const Handover& record);

    /// Sends `event` to the page when it listens and is one of the application's own.
    void emit(const std::string& event, const nlohmann::json& payload);

    /// A page call (its JSON text) from the window `main`'s page at `origin`.
    void dispatch(const std::string& origin, std::string_view text, Reply reply);

    /// A new page has been committed: the previous page's listeners go.
    void page_committed();

    SingleInstance& single_instance() { return *single_instance_; }
    Opener* opener() { return opener_.get(); }
    const Configuration& config() const { return config_; }

  private:
    const Configuration& config_;
    std::vector<std::string> args_;
    UiDispatcher& ui_;
    ShellHooks hooks_;
    // The instance lock is released last: a new launch finds no first instance only once this
    // process has nothing left running.
    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<DeepLink> deep_link_;
    std::unique_ptr<HttpFetch> http_;
    std::unique_ptr<Opener> opener_;
    // The workers' tasks use the facilities above (and the dispatcher and the configuration,
    // which outlive this core). The rule: the destructor first tells every facility to give up
    // what it has in flight, then stops this pool, and only then does any facility go (declared
    // after them, the pool would also go first without that explicit stop).
    WorkerPool workers_{4};
    CommandTable commands_;
    EventListeners listeners_;
    EventListeners app_listeners_;
};

/// Writes the fatal start-up error ("no se pudo iniciar Korin Selden: …") and ends the
/// process with the fatal exit code.
[[noreturn]] void fatal_startup(const ks::Error& error);

}  // namespace ksd
