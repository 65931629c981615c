// The desktop shell on Windows: the window `main` with its message loop, and the WebView2 host
// inside it (the asset filter, the bridge's posted messages, the opener's navigation rules).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell_core.h"
#include "shell/win32/com.h"  // first: it includes the system's headers in their order
#include "shell/win32/webview2.h"

namespace ksd {

class Shell final : public UiDispatcher {
  public:
    Shell(const Configuration& config, std::vector<std::string> args);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Builds the facilities, then runs the message loop until the window closes. Answers the
    /// exit code; a second instance answers 0 without creating a window.
    int run();

    /// Queues `task` for the message loop's thread; callable from any thread.
    void post(std::function<void()> task) override;

  private:
    // Start-up (shell.cpp).
    ks::Result<void> load_webview2();
    void on_environment(HRESULT result, webview2::ICoreWebView2Environment* env);
    ks::Result<void> create_window();
    void on_controller(HRESULT result, webview2::ICoreWebView2Controller* controller);
    void run_posted_tasks();
    void on_handover(const Handover& record);
    void fit_web_view();
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // The web view's events (webview_host.cpp).
    ks::Result<void> attach_web_view();
    void on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_resource_requested(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    void on_new_window(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    void deliver(const std::string& event, const nlohmann::json& payload);
    void post_json(const nlohmann::json& message);
    std::string page_origin() const;

    // The window's own commands (window_commands.cpp).
    void register_window_commands(CommandTable& commands);

    const Configuration& config_;
    // The task queue outlives the core, whose workers may still post while they stop.
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
    HWND dispatcher_ = nullptr;
    ShellCore core_;
    HMODULE loader_ = nullptr;
    webview2::CreateEnvironmentWithOptions create_environment_ = nullptr;
    ComPtr<webview2::ICoreWebView2Environment> environment_;
    ComPtr<webview2::ICoreWebView2Controller> controller_;
    ComPtr<webview2::ICoreWebView2> view_;
    HWND window_ = nullptr;
    int exit_code_ = 0;
    /// The document the web view shows, counted up at every load: an answer to a call of an
    /// earlier document is not posted to a later one (its call numbers start again at 1).
    std::uint64_t document_ = 0;
};

}  // namespace ksd
