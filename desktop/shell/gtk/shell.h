// The desktop shell on WebKitGTK: start-up after the configuration exists, the window `main`
// with its web view, the asset scheme, the command bridge and the facilities behind it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/shell_core.h"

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
    ks::Result<void> create_window();
    void on_handover(const Handover& record);
    void deliver(const std::string& event, const nlohmann::json& payload);
    std::string page_origin() const;

    // Bridge glue (bridge.cpp): the injected script, page messages in, answers out.
    void install_bridge(WebKitUserContentManager* manager);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);

    // The window's own commands (window_commands.cpp).
    void register_window_commands(CommandTable& commands);

    // Asset scheme (asset_scheme.cpp).
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);

    const Configuration& config_;
    ShellCore core_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int exit_code_ = 0;
};

}  // namespace ksd
