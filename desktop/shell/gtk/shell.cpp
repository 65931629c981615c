#include "shell/gtk/shell.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/constants.h"
#include "core/permissions.h"
#include "core/url.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "shell/startup.h"

namespace ksd {

int run_shell(const Configuration& config, std::vector<std::string> args) {
    Shell shell(config, std::move(args));
    return shell.run();
}

namespace {

std::string app_data_dir(const Configuration& config) {
    return (platform::user_data_dir() / config.identifier).string();
}

GdkPixbuf* load_icon(const AssetIndex& assets) {
    const auto* entry = find_asset(assets, "/icon.svg");
    if (!entry) return nullptr;
    auto svg = brotli_decode(entry->brotli);
    if (!svg) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, 48, 48);
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, svg->data(), svg->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

Shell::Shell(const Configuration& config, std::vector<std::string> args)
    : config_(config), core_(config, std::move(args), *this) {}

Shell::~Shell() = default;

// Always queued on the default main context, never run in place: g_main_context_invoke would
// run a task on the calling worker while no loop owns the context (after gtk_main has returned,
// when the workers stop). A task queued then is never run, and what it holds (a page's pending
// reply) is never released off the user-interface thread.
void Shell::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int Shell::run() {
    const std::string framework = "webkitgtk-" + std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version());
    auto built = core_.build({
        framework,
        [this] {
            exit_code_ = 0;
            gtk_main_quit();
        },
        [this](const std::string& event, const nlohmann::json& payload) {
            deliver(event, payload);
        },
        [this] { return page_origin(); },
        [this](CommandTable& commands) { register_window_commands(commands); },
        [this](const Handover& record) { on_handover(record); },
    });
    if (!built) fatal_startup(built.error());
    if (!built.value()) return 0;

    // The display is opened only by the first instance.
    if (!gtk_init_check(nullptr, nullptr)) fatal_startup(ks::fail("no se pudo abrir la pantalla"));
    if (auto ok = create_window(); !ok) fatal_startup(ok.error());
    if (auto ok = core_.setup_step(); !ok)
        fatal_startup(std::move(ok).error().context("no se pudo registrar el esquema de URL"));
    gtk_main();
    return exit_code_;
}

ks::Result<void> Shell::create_window() {
    const auto& w = config_.window;
    const std::string data_dir = app_data_dir(config_);
    if (auto ok = platform::ensure_private_dir(data_dir + "/webview"); !ok) return ok;
    const std::string cache_dir = (platform::user_cache_dir() / config_.identifier).string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (data_dir + "/webview").c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The web process sandbox stays at WebKitGTK 4.1's default (off): with it on, a web process
    // started inside a private network namespace intermittently cannot reach the X display.
    webkit_web_context_register_uri_scheme(context, std::string(constants::kScheme).c_str(),
                                           serve_asset, this, nullptr);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    install_bridge(manager);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_object_unref(context);

    // No page ever gets a second window.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // Mail and phone links leave the page to the system's handler instead of the interface.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // A page load drops the previous page's listeners.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         static_cast<Shell*>(self)->core_.page_committed();
                     }),
                     this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorated);
    gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    const std::string start = start_url(w.content);
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    // Decoding the SVG icon loads the image loader and its libraries; done once the loop is
    // idle, it overlaps the web process's start instead of delaying the page load.
    g_idle_add(
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<Shell*>(self);
            if (!shell->window_) return G_SOURCE_REMOVE;
            if (GdkPixbuf* icon = load_icon(shell->config_.assets)) {
                gtk_window_set_icon(GTK_WINDOW(shell->window_), icon);
                g_object_unref(icon);
            }
            return G_SOURCE_REMOVE;
        },
        this);
    return {};
}

void Shell::on_handover(const Handover& record) {
    core_.on_handover(record);
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const guint32 stamp =
        gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), stamp);
}

// A top-level navigation to a mailto: or tel: URL (a plain link, or a script setting the
// location) is never loaded in the window: the URL goes to the user's default handler and the
// page stays where it is.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (!Opener::leaves_window(url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only the application's own pages hand URLs to the system; any other page just stays.
    auto* shell = static_cast<Shell*>(self);
    if (shell->core_.opener() && is_own_origin(shell->page_origin()))
        shell->core_.opener()->open_navigation(url);
    return TRUE;
}

std::string Shell::page_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    const auto url = parse_url(uri ? uri : "");
    return url ? url->origin() : std::string("null");
}

void Shell::deliver(const std::string& event, const nlohmann::json& payload) {
    if (!view_) return;
    const std::string script = "window.__KORIN__&&window.__KORIN__.dispatch(" +
                               nlohmann::json(event).dump() + "," + payload.dump() + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace ksd
