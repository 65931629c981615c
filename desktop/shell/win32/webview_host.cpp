// The WebView2 host's events: the asset filter answered from the embedded assets, page calls
// in as posted web messages and answers out the same way, and the navigations that leave the
// window for the system's handler.
#include "shell/win32/shell.h"  // first: the system's headers in their order

#include <shlwapi.h>

#include "core/assets.h"
#include "core/constants.h"
#include "core/permissions.h"
#include "core/url.h"
#include "shell/bridge_script.h"

namespace ksd {
namespace {

using nlohmann::json;
using namespace webview2;

bool on_own_host(std::string_view uri) {
    const std::string_view origin = constants::kOrigin;
    if (uri.substr(0, origin.size()) != origin) return false;
    return uri.size() == origin.size() ||
           std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

std::string origin_of(const std::string& uri) {
    const auto url = parse_url(uri);
    return url ? url->origin() : std::string("null");
}

template <class Interface, class Args>
ComPtr<Interface> event_handler(const IID& iid, std::function<void(Args*)> fn) {
    return make_callback<Interface, ICoreWebView2*, Args*>(iid, [fn](ICoreWebView2*, Args* args) {
        if (args) fn(args);
        return S_OK;
    });
}

}  // namespace

ks::Result<void> Shell::attach_web_view() {
    EventToken token{};
    const auto check = [](HRESULT result, const char* what) -> ks::Result<void> {
        if (FAILED(result))
            return ks::fail(std::string("no se pudo preparar la vista web (") + what + ")");
        return {};
    };
    const std::wstring filter = widen(std::string(constants::kOrigin) + "/*");
    if (auto ok = check(view_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll),
                        "filtro de recursos");
        !ok)
        return ok;
    auto resources = event_handler<ICoreWebView2WebResourceRequestedEventHandler,
                                   ICoreWebView2WebResourceRequestedEventArgs>(
        kIidWebResourceRequestedHandler,
        [this](ICoreWebView2WebResourceRequestedEventArgs* a) { on_resource_requested(a); });
    if (auto ok = check(view_->add_WebResourceRequested(resources.get(), &token), "recursos"); !ok)
        return ok;
    auto messages = event_handler<ICoreWebView2WebMessageReceivedEventHandler,
                                  ICoreWebView2WebMessageReceivedEventArgs>(
        kIidWebMessageReceivedHandler,
        [this](ICoreWebView2WebMessageReceivedEventArgs* a) { on_web_message(a); });
    if (auto ok = check(view_->add_WebMessageReceived(messages.get(), &token), "mensajes"); !ok)
        return ok;
    auto navigations = event_handler<ICoreWebView2NavigationStartingEventHandler,
                                     ICoreWebView2NavigationStartingEventArgs>(
        kIidNavigationStartingHandler,
        [this](ICoreWebView2NavigationStartingEventArgs* a) { on_navigation_starting(a); });
    if (auto ok = check(view_->add_NavigationStarting(navigations.get(), &token), "navegación");
        !ok)
        return ok;
    auto windows = event_handler<ICoreWebView2NewWindowRequestedEventHandler,
                                 ICoreWebView2NewWindowRequestedEventArgs>(
        kIidNewWindowRequestedHandler,
        [this](ICoreWebView2NewWindowRequestedEventArgs* a) { on_new_window(a); });
    if (auto ok = check(view_->add_NewWindowRequested(windows.get(), &token), "ventanas nuevas");
        !ok)
        return ok;
    // A page load starts a new document: the previous page's listeners go, and answers to its
    // calls are no longer posted.
    auto loading =
        make_callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, IUnknown*>(
            kIidContentLoadingHandler, [this](ICoreWebView2*, IUnknown*) {
                ++document_;
                core_.page_committed();
                return S_OK;
            });
    if (auto ok = check(view_->add_ContentLoading(loading.get(), &token), "carga"); !ok) return ok;

    // The bridge goes into every document before its own scripts; the first page is loaded once
    // the web view has taken it.
    const std::wstring script = widen(bridge_script_for(own_origins(), BridgeTransport::webview2));
    auto added =
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                      LPCWSTR>(kIidAddScriptCompleted, [this](HRESULT result, LPCWSTR) {
            if (FAILED(result))
                fatal_startup(ks::fail("no se pudo preparar la vista web (puente)"));
            const std::wstring start = widen(start_url(config_.window.content));
            if (view_) view_->Navigate(start.c_str());
            return S_OK;
        });
    return check(view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()), "puente");
}

void Shell::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !environment_) return;
    LPWSTR raw = nullptr;
    if (FAILED(request->get_Uri(&raw))) return;
    const std::string uri = take_co_string(raw);
    if (!on_own_host(uri)) return;  // not ours: the web view goes on as usual

    int status = 200;
    const char* reason = "OK";
    std::string type;
    std::vector<std::uint8_t> body;
    const auto name = requested_name(uri, constants::kOrigin);
    auto entry = resolve_asset(config_.assets, name);
    auto bytes = entry ? brotli_decode(entry.value()->brotli)
                       : ks::Result<std::vector<std::uint8_t>>(entry.error());
    if (bytes) {
        type = std::string(content_type_for(name));
        body = std::move(bytes).value();
    } else {
        status = 404;
        reason = "Not Found";
        type = "text/plain; charset=utf-8";
        const std::string text = bytes.error().full();
        body.assign(text.begin(), text.end());
    }
    const std::wstring headers =
        widen("Content-Type: " + type +
              "\r\nAccess-Control-Allow-Origin: " + std::string(constants::kOrigin));
    IStream* stream = SHCreateMemStream(body.data(), static_cast<UINT>(body.size()));
    if (!stream) return;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const std::wstring reason_text = widen(reason);
    if (SUCCEEDED(environment_->CreateWebResourceResponse(stream, status, reason_text.c_str(),
                                                          headers.c_str(), response.put())))
        args->put_Response(response.get());
    stream->Release();
}

// A page call arrives as {id, message}: the message text goes to the command table, and the
// answer goes back as {id, answer} (the answer's JSON text) or {id, error}, but only to the
// document that made the call, and only while it is one of the application's own pages.
void Shell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    LPWSTR raw_json = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    const std::string origin = origin_of(take_co_string(raw_source));
    if (FAILED(args->get_WebMessageAsJson(&raw_json))) return;
    const json call = json::parse(take_co_string(raw_json), nullptr, false);
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned()) return;
    const json id = call["id"];
    const auto answer = [this, id, document = document_](ks::Result<json> result) {
        if (document != document_ || !is_own_origin(page_origin())) return;
        if (result)
            post_json(
                {{"id", id},
                 {"answer", result.value().dump(-1, ' ', false, json::error_handler_t::replace)}});
        else
            post_json({{"id", id}, {"error", result.error().full()}});
    };
    if (!call.contains("message") || !call["message"].is_string())
        return answer(ks::fail("mensaje no válido"));
    core_.dispatch(origin, call["message"].get<std::string>(), answer);
}

// A top-level navigation to a mailto: or tel: URL is never loaded in the window: the URL goes
// to the user's default handler (only from the application's own pages) and the page stays.
void Shell::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Uri(&raw))) return;
    const std::string url = take_co_string(raw);
    if (!Opener::leaves_window(url)) return;
    args->put_Cancel(TRUE);
    if (core_.opener() && is_own_origin(page_origin())) core_.opener()->open_navigation(url);
}

// No page ever gets a second window; links meant for one are taken to the system's handler by
// the bridge's link-click rule before the web view asks.
void Shell::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
}

void Shell::deliver(const std::string& event, const nlohmann::json& payload) {
    post_json({{"event", event}, {"payload", payload}});
}

void Shell::post_json(const nlohmann::json& message) {
    if (!view_) return;
    const std::wstring text = widen(message.dump(-1, ' ', false, json::error_handler_t::replace));
    view_->PostWebMessageAsJson(text.c_str());
}

std::string Shell::page_origin() const {
    if (!view_) return "null";
    LPWSTR raw = nullptr;
    if (FAILED(view_->get_Source(&raw))) return "null";
    return origin_of(take_co_string(raw));
}

}  // namespace ksd
