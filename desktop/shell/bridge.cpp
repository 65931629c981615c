// The command bridge: page calls arrive as JSON texts through one script message handler,
// pass the native permission check, and run the facility behind the command.
#include <memory>

#include "core/constants.h"
#include "core/permissions.h"
#include "core/reveal.h"
#include "platform/platform.h"
#include "shell/bridge_script.h"
#include "shell/shell.h"

namespace ksd {
namespace {

// Answers are made in one context of the shell's own that lives as long as the process; the
// message's context belongs to WebKit and may be gone before an asynchronous answer.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// Holds one reference to a WebKit reply and releases it when the last shared_ptr copy goes.
// Copying is deleted, so the reference is released exactly once, even when an answer comes long
// after the message.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    explicit PendingReply(WebKitScriptMessageReply* r) : reply(r) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

// An error answer carries the error's full text and rejects the page's promise. A value answer is
// sent as compact JSON text, which the injected script parses again.
void answer(const std::shared_ptr<PendingReply>& pending, ks::Result<nlohmann::json> result) {
    if (!result) {
        webkit_script_message_reply_return_error_message(pending->reply,
                                                         result.error().full().c_str());
        return;
    }
    // An indent of -1 gives compact text. Invalid UTF-8 inside strings becomes U+FFFD instead of
    // making dump throw, so every value can still be answered.
    const std::string text =
        result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The answer is a string in the shell's own context. Our reference is dropped once it has been
    // handed to the reply.
    JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
}

// Only a JSON string is accepted. A missing key or another type, such as {"event": 3}, fails with
// "falta el argumento event".
ks::Result<std::string> text_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return ks::fail(std::string("falta el argumento ") + key);
    return it->get<std::string>();
}

// Answers with the id the registry hands out; the page passes it back to unlisten.
ks::Result<nlohmann::json> listen(EventListeners& registry, const nlohmann::json& args) {
    auto event = text_arg(args, "event");
    if (!event) return std::move(event).error();
    return nlohmann::json(registry.listen(event.value()));
}

ks::Result<nlohmann::json> unlisten(EventListeners& registry, const nlohmann::json& args) {
    auto event = text_arg(args, "event");
    if (!event) return std::move(event).error();
    const auto id = args.find("id");
    // Only an unsigned integer is accepted: -1, 2.5 or "7" are refused before the registry is
    // touched.
    if (id == args.end() || !id->is_number_unsigned()) return ks::fail("falta el argumento id");
    registry.unlisten(event.value(), id->get<std::uint64_t>());
    return nlohmann::json(nullptr);
}

}  // namespace

void Shell::install_bridge(WebKitUserContentManager* manager) {
    const std::string source = bridge_script_for(own_origins());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // The "::korin" detail limits the signal to the handler named korin, the name the injected
    // webkit transport posts to.
    g_signal_connect(manager, "script-message-with-reply-received::korin", G_CALLBACK(on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "korin",
                                                                           nullptr);
}

// Always returns TRUE: the reply is kept and answered by this code, possibly later, so WebKit does
// not answer it on its own.
gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // The shared_ptr lets respond be copied into asynchronous work. The reply stays alive until
    // whichever copy answers last is gone.
    auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply));
    auto respond = [pending](ks::Result<nlohmann::json> result) {
        answer(pending, std::move(result));
    };
    if (!jsc_value_is_string(value)) {
        respond(ks::fail("mensaje no válido"));
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    // With exceptions turned off, malformed text yields a discarded value instead of throwing, and
    // is answered as an invalid message.
    const auto message = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    if (message.is_discarded() || !message.is_object() || !message.contains("command") ||
        !message["command"].is_string()) {
        respond(ks::fail("mensaje no válido"));
        return TRUE;
    }
    const auto command = message["command"].get<std::string>();
    // Missing or non-object args become an empty object, so "args": [1] is treated as no arguments
    // at all.
    const auto args = message.contains("args") && message["args"].is_object()
                          ? message["args"]
                          : nlohmann::json::object();
    // Checked here, not only in the injected script: a page of another origin gets nothing.
    if (auto ok = check_command(constants::main_window, shell->page_origin(), command); !ok) {
        respond(std::move(ok).error());
        return TRUE;
    }
    shell->handle(command, args, respond);
    return TRUE;
}

// Each branch either answers at once or hands reply to code that answers later. A command that
// matches no branch reaches the refusal at the end.
void Shell::handle(const std::string& command, const nlohmann::json& args, Reply reply) {
    using json = nlohmann::json;
    if (command == "app.version") return reply(json(config_.version));
    if (command == "app.name") return reply(json(config_.product_name));
    if (command == "app.identifier") return reply(json(config_.identifier));
    if (command == "app.installer_type") return reply(json(config_.installer_type));
    if (command == "app.supports_multiple_windows") return reply(json(false));
    if (command == "app.framework_version")
        return reply(json("webkitgtk-" + std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version())));
    if (command == "event.listen") return reply(listen(listeners_, args));
    if (command == "event.unlisten") return reply(unlisten(listeners_, args));
    // Application events (the platform's own, such as a back button) have no source on this
    // desktop; the registry still answers so that a page written for every platform works.
    if (command == "app.register_listener") return reply(listen(app_listeners_, args));
    if (command == "app.remove_listener") return reply(unlisten(app_listeners_, args));
    if (command == "event.emit" || command == "event.emit_to") {
        auto event = text_arg(args, "event");
        if (!event) return reply(std::move(event).error());
        const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
        const auto target = args.find("target");
        // event.emit always goes to this window. event.emit_to emits only when target equals this
        // window's label; any other target is still answered with null, but nothing is emitted.
        const bool to_main =
            command == "event.emit" ||
            (target != args.end() && target->is_string() && *target == config_.window.label);
        if (to_main) emit(event.value(), payload);
        return reply(json(nullptr));
    }
    // rfind at position 0 is a prefix test. Unknown window.* commands are refused inside
    // window_query.
    if (command.rfind("window.", 0) == 0) return reply(window_query(command));
    if (command == "deep_link.get_current") {
        const auto urls = deep_link_->current();
        // With no current deep link the page gets null.
        return reply(urls ? json(*urls) : json(nullptr));
    }
    if (command == "opener.open_url") {
        auto url = text_arg(args, "url");
        if (!url) return reply(std::move(url).error());
        // The URL must pass the opener's scope before the system handler is asked to open it.
        if (auto ok = check_opener_scope(url.value()); !ok) return reply(std::move(ok).error());
        if (auto ok = platform::open_with_default_handler(url.value()); !ok)
            return reply(std::move(ok).error());
        return reply(json(nullptr));
    }
    if (command == "opener.reveal_item_in_dir") {
        auto path = text_arg(args, "path");
        if (!path) return reply(std::move(path).error());
        // The path is resolved and checked on this thread; only the file manager call runs on a
        // worker.
        auto target = reveal_target(path.value());
        if (!target) return reply(std::move(target).error());
        // The file manager's bus call may take seconds; the page is answered when it is done.
        workers_.submit([this, target = std::move(target).value(), reply = std::move(reply)] {
            auto shown = platform::reveal_in_folder(target.item, target.folder);
            // The result is handed back through post rather than answered from the worker thread.
            post([reply, shown = std::move(shown)]() mutable {
                reply(shown ? ks::Result<nlohmann::json>(nlohmann::json(nullptr))
                            : ks::Result<nlohmann::json>(std::move(shown).error()));
            });
        });
        return;
    }
    if (command == "http.fetch") return reply(http_->fetch(args, page_origin()));
    if (command == "http.fetch_send") return http_->send(args, std::move(reply));
    if (command == "http.fetch_read_body") return http_->read_body(args, std::move(reply));
    if (command == "http.fetch_cancel" || command == "http.fetch_cancel_body")
        return reply(http_->cancel(args));
    if (command == "updater.check") return updater_->check(std::move(reply));
    if (command == "updater.download_and_install")
        return updater_->download_and_install(std::move(reply));
    reply(ks::fail("comando no permitido: " + command));
}

// Sizes and positions are GTK logical pixels multiplied by the scale factor. For example, an
// 800x600 window at scale 2 answers 1600x1200.
ks::Result<nlohmann::json> Shell::window_query(const std::string& command) {
    using json = nlohmann::json;
    if (!window_) return ks::fail("la ventana ya no existe");
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    // Without a GdkWindow, the state is empty, so every is_* flag reads false. In that case the
    // positions and the outer size stay zero.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (command == "window.inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return json{{"width", width * scale}, {"height", height * scale}};
    }
    if (command == "window.outer_size" || command == "window.position" ||
        command == "window.outer_position" || command == "window.inner_position") {
        GdkRectangle frame{};
        // inner_position is the client area's origin on screen. The other three use the frame
        // extents, which include decorations, so position and outer_position answer the same
        // point.
        if (gdk && command == "window.inner_position")
            gdk_window_get_origin(gdk, &frame.x, &frame.y);
        else if (gdk)
            gdk_window_get_frame_extents(gdk, &frame);
        if (command == "window.outer_size")
            return json{{"width", frame.width * scale}, {"height", frame.height * scale}};
        return json{{"x", frame.x * scale}, {"y", frame.y * scale}};
    }
    if (command == "window.scale_factor") return json(scale);
    if (command == "window.title")
        return json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (command == "window.is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "window.is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "window.is_maximized") return json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (command == "window.is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "window.is_focused") return json(gtk_window_is_active(w) != FALSE);
    if (command == "window.is_decorated") return json(gtk_window_get_decorated(w) != FALSE);
    if (command == "window.is_resizable") return json(gtk_window_get_resizable(w) != FALSE);
    if (command == "window.is_closable") return json(gtk_window_get_deletable(w) != FALSE);
    if (command == "window.is_visible") return json(gtk_widget_is_visible(window_) != FALSE);
    if (command == "window.toggle_maximize") {
        // The toggle is decided from the current state and answers null; the change itself may
        // take effect after the answer is sent.
        if (state & GDK_WINDOW_STATE_MAXIMIZED)
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return json(nullptr);
    }
    return ks::fail("comando no permitido: " + command);
}

}  // namespace ksd
