// The desktop shell on WebKitGTK: start-up after the configuration exists, the window `main`
// with its web view, the asset scheme, the command bridge and the facilities behind it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "core/config.h"
#include "facilities/app/commands.h"
#include "facilities/app/events.h"
#include "facilities/deep_link/deep_link.h"
#include "facilities/http/fetch.h"
#include "facilities/opener/opener.h"
#include "facilities/runtime.h"
#include "facilities/single_instance/single_instance.h"
#include "facilities/updater/updater.h"

namespace ksd {

class Shell final : public UiDispatcher {
  public:
    Shell(const Configuration& config, std::vector<std::string> args);
    ~Shell() override;

    /// Builds the facilities, then runs the window until it closes. Answers the exit code;
    /// a second instance answers 0 without ever opening the display.
    int run();

    void post(std::function<void()> task) override;

  private:
    ks::Result<bool> build();
    ks::Result<void> build_commands();
    ks::Result<void> create_window();
    ks::Result<void> setup_step();
    void on_handover(const Handover& record);
    void emit(const std::string& event, const nlohmann::json& payload);
    std::string page_origin() const;

    // Bridge glue (bridge.cpp): the injected script, page messages in, answers out.
    void install_bridge(WebKitUserContentManager* manager);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);

    // The window's own commands (window_commands.cpp).
    void register_window_commands();

    // Asset scheme (asset_scheme.cpp).
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);

    const Configuration& config_;
    std::vector<std::string> args_;
    std::unique_ptr<SingleInstance> single_instance_;
    WorkerPool workers_{4};
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<DeepLink> deep_link_;
    std::unique_ptr<HttpFetch> http_;
    std::unique_ptr<Opener> opener_;
    CommandTable commands_;
    EventListeners listeners_;
    EventListeners app_listeners_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int exit_code_ = 0;
};

/// Writes the fatal start-up error and ends the process with the fatal exit code.
[[noreturn]] void fatal_startup(const ks::Error& error);

}  // namespace ksd
