// The bridge's WebKitGTK glue: page calls arrive as JSON texts through one script message
// handler and go to the command table; answers go back as JSON texts.
#include <memory>

#include "core/constants.h"
#include "core/permissions.h"
#include "shell/bridge_script.h"
#include "shell/gtk/shell.h"

namespace ksd {
namespace {

// Answers are made in one context of the shell's own that lives as long as the process; the
// message's context belongs to WebKit and may be gone before an asynchronous answer.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

struct PendingReply {
    WebKitScriptMessageReply* reply;
    explicit PendingReply(WebKitScriptMessageReply* r) : reply(r) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

void answer(const std::shared_ptr<PendingReply>& pending, ks::Result<nlohmann::json> result) {
    if (!result) {
        webkit_script_message_reply_return_error_message(pending->reply,
                                                         result.error().full().c_str());
        return;
    }
    const std::string text =
        result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
}

}  // namespace

void Shell::install_bridge(WebKitUserContentManager* manager) {
    const std::string source = bridge_script_for(own_origins());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-with-reply-received::korin", G_CALLBACK(on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "korin",
                                                                           nullptr);
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply));
    auto respond = [pending](ks::Result<nlohmann::json> result) {
        answer(pending, std::move(result));
    };
    if (!jsc_value_is_string(value)) {
        respond(ks::fail("mensaje no válido"));
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    const std::string text = raw;
    g_free(raw);
    shell->core_.dispatch(shell->page_origin(), text, respond);
    return TRUE;
}

}  // namespace ksd
