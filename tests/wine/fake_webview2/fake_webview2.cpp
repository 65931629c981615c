// A stand-in WebView2Loader.dll for tests under Wine: it renders nothing, but it implements the
// interfaces the shell uses, records what the shell does with them (the environment's data
// folder, filters, added scripts, navigations, posted messages) and lets a test play the page:
// inject web messages, resource requests, navigations and new-window requests.
//
// Control: the DLL connects to 127.0.0.1:$KSD_FAKE_WEBVIEW2_PORT and speaks JSON lines. It
// sends {"event": ...} records; the test sends {"cmd": ...} lines, each played on the thread
// that created the environment (the shell's user-interface thread), as a real web view would.
// With KSD_FAKE_WEBVIEW2_NO_RUNTIME=1 the environment fails as when no runtime is installed.
#include "shell/win32/com.h"  // first: the system's headers in their order

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/webview2.h"

using nlohmann::json;
using namespace ksd;
using namespace ksd::webview2;

namespace {

// Expands to a parameterless override that returns E_NOTIMPL; each use answers one interface
// method with that code and no other behaviour.
#define FAKE_UNUSED(name)                       \
    HRESULT STDMETHODCALLTYPE name() override { \
        return E_NOTIMPL;                       \
    }

// Private message in the WM_APP range used by both later() (posted) and read_commands() (sent);
// its LPARAM carries a heap-allocated std::function that proc() runs and then deletes.
constexpr UINT kRunTask = WM_APP + 7;

// Widens to UTF-16 and copies into CoTaskMemAlloc memory with a terminator, so the receiver of an
// out-string frees it with CoTaskMemFree; returns nullptr if the allocation fails.
LPWSTR co_string(const std::string& text) {
    const std::wstring wide = widen(text);
    // One extra wchar_t for the terminator: "abc" needs 4 wchar_t, which is 8 bytes.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = L'\0';
    return out;
}

// Standard alphabet with '=' padding; it lets binary response bodies travel inside a JSON line.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Handles full groups of three bytes; `i + 2 < size` keeps an empty input out of the loop.
    // Five bytes run one group (i = 0), then stop at i = 3 with two bytes left over.
    for (; i + 2 < bytes.size(); i += 3) {
        // Packs three bytes into 24 bits; each 6-bit slice, from high to low, selects one digit,
        // so every group gives four characters.
        const unsigned v = (bytes[i] << 16u) | (bytes[i + 1] << 8u) | bytes[i + 2];
        out += {digits[(v >> 18u) & 63u], digits[(v >> 12u) & 63u], digits[(v >> 6u) & 63u],
                digits[v & 63u]};
    }
    // One leftover byte gives two digits plus "==" (4 bytes encode to 8 characters); two leftover
    // bytes give three digits plus "="; no leftover adds no padding.
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16u;
        out += {digits[(v >> 18u) & 63u], digits[(v >> 12u) & 63u], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16u) | (bytes[i + 1] << 8u);
        out += {digits[(v >> 18u) & 63u], digits[(v >> 12u) & 63u], digits[(v >> 6u) & 63u], '='};
    }
    return out;
}

// ---- the control connection and the user-interface thread ----------------------------------

class Control {
  public:
    // Function-local static: one shared connection and window for every environment, view and
    // handler in the process, created on first use.
    static Control& get() {
        static Control control;
        return control;
    }

    /// Connects (once) and starts reading commands; commands run on the thread calling this,
    /// given to the route set by route().
    void start() {
        // A second call returns at once, so the window and connection stay with the thread that
        // first created an environment.
        if (window_) return;
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KsdFakeWebView2";
        RegisterClassW(&wc);
        // A message-only window (HWND_MESSAGE) is invisible and receives only messages; it belongs
        // to the calling thread, so tasks posted or sent to it run there, and only while that
        // thread pumps messages.
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        // Without a port the window still exists, so later() keeps working, but send() drops every
        // record and no command ever arrives.
        const char* port = std::getenv("KSD_FAKE_WEBVIEW2_PORT");
        if (!port) return;
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // atoi gives 0 for text that is not a number, and the connect then fails.
        addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure socket_ is reset to INVALID_SOCKET, which makes send() a no-op, and no reader
        // thread starts.
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
            return;
        }
        // Detached: the reader lives until the connection closes, receiving on socket_ while
        // send() writes on it from other threads.
        std::thread([this] { read_commands(); }).detach();
    }

    /// Where commands go from now on (the web view once it exists); before, they are dropped.
    void route(std::function<void(const json&)> on_command) { on_command_ = std::move(on_command); }

    /// Runs `task` later on the user-interface thread (as the web view's callbacks come).
    void later(std::function<void()> task) {
        // Returns without waiting; ownership of the heap std::function passes to proc(), which
        // runs it on the window's thread and deletes it.
        PostMessageW(window_, kRunTask, 0,
                     reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
    }

    // The mutex keeps lines from different threads from interleaving. dump(-1) writes compact JSON
    // on one line, and error_handler_t::replace substitutes invalid UTF-8 instead of throwing.
    void send(const json& record) {
        const std::lock_guard lock(send_mutex_);
        if (socket_ == INVALID_SOCKET) return;
        const std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        std::size_t sent = 0;
        // send() may accept part of the buffer; the loop resumes after the bytes already sent, and
        // on an error the rest of the line is silently dropped.
        while (sent < line.size()) {
            const int n =
                ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

  private:
    // Runs the task on the window's thread, then frees it; posted tasks from later() and sent
    // commands from read_commands() both arrive here.
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kRunTask) {
            auto* task = reinterpret_cast<std::function<void()>*>(lp);
            (*task)();
            delete task;
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    // Accumulates raw bytes and splits them on '\n'; an incomplete line stays in the buffer until
    // the rest of it arrives in a later recv.
    void read_commands() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const int n = ::recv(socket_, chunk, sizeof chunk, 0);
            // Zero (peer closed) or an error ends the thread; later commands are never read.
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                // allow_exceptions = false yields a discarded value for malformed JSON, which is
                // skipped rather than ending the thread.
                const json command = json::parse(buffer.substr(0, end), nullptr, false);
                buffer.erase(0, end + 1);
                if (command.is_discarded()) continue;
                // Played on the user-interface thread; this thread waits until it has run.
                std::function<void()> task = [this, command] {
                    if (on_command_) on_command_(command);
                };
                // SendMessageW blocks until proc() has run the command, so commands play one at a
                // time and in the order they were sent.
                SendMessageW(window_, kRunTask, 0,
                             reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
            }
        }
    }

    // Message-only window owned by the thread that called start(); nullptr until then, and later()
    // posts to it.
    HWND window_ = nullptr;
    // INVALID_SOCKET when there is no port or the connect failed; send() checks it under the
    // mutex.
    SOCKET socket_ = INVALID_SOCKET;
    std::mutex send_mutex_;
    // Empty until route() is called, so the task at 151 does nothing for commands that arrive
    // earlier.
    std::function<void(const json&)> on_command_;
};

// Takes the event by value so callers can pass a braced initializer list directly.
void record(json event) {
    Control::get().send(event);
}

// ---- COM objects ---------------------------------------------------------------------------

// Every object below is a ComObject (shell/win32/com.h): IUnknown with an atomic count.

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
  public:
    // Takes its own reference on the content stream, released in the destructor; a null stream
    // leaves the body empty.
    Response(IStream* content, int status, std::string reason, std::string headers)
        : ComObject(kIidWebResourceResponse),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {
        if (content) {
            content->AddRef();
            content_ = content;
        }
    }
    ~Response() override {
        if (content_) content_->Release();
    }
    // Hands out an AddRef'd stream, or nullptr when there is no content, and returns S_OK in both
    // cases.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = content_;
        if (content_) content_->AddRef();
        return S_OK;
    }
    // AddRef of the new stream comes before Release of the old, so putting the same stream back
    // never drops its count to zero.
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        if (content) content->AddRef();
        if (content_) content_->Release();
        content_ = content;
        return S_OK;
    }
    // The headers passed at creation are kept only as a string for describe(); no headers object
    // is offered.
    FAKE_UNUSED(get_Headers)
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        status_ = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        *reason = co_string(reason_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        reason_ = narrow(reason);
        return S_OK;
    }

    // Rewinds the shared stream and reads it to the end in 4096-byte chunks, leaving its position
    // at the end. A failed Read or a zero-byte read stops the loop.
    json describe() const {
        std::vector<std::uint8_t> body;
        if (content_) {
            LARGE_INTEGER zero{};
            // The Seek result is ignored; a stream that cannot seek is read from its current
            // position.
            content_->Seek(zero, STREAM_SEEK_SET, nullptr);
            std::uint8_t chunk[4096];
            ULONG n = 0;
            while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &n)) && n > 0)
                body.insert(body.end(), chunk, chunk + n);
        }
        // The body is base64 so binary content stays valid in the JSON record.
        return {{"status", status_},
                {"reason", reason_},
                {"headers", headers_},
                {"body", base64(body)}};
    }

  private:
    IStream* content_ = nullptr;
    int status_;
    std::string reason_;
    std::string headers_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
  public:
    // Uri and method are fixed at construction; the put_ methods return E_NOTIMPL.
    Request(std::string uri, std::string method)
        : ComObject(kIidWebResourceRequest), uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    FAKE_UNUSED(put_Uri)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = co_string(method_);
        return S_OK;
    }
    FAKE_UNUSED(put_Method)
    FAKE_UNUSED(get_Content)
    FAKE_UNUSED(put_Content)
    FAKE_UNUSED(get_Headers)

  private:
    std::string uri_, method_;
};

class ResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    // Adopts the reference passed in without AddRef and releases it in the destructor; play()
    // passes a freshly created Request whose only reference becomes this one.
    explicit ResourceArgs(Request* request)
        : ComObject(kIidWebResourceRequestedArgs), request_(request) {}
    ~ResourceArgs() override {
        request_->Release();
        if (response_) response_->Release();
    }
    // Each call adds a reference for the caller to release.
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        *response = response_;
        if (response_) response_->AddRef();
        return S_OK;
    }
    // Same order as Response::put_Content: AddRef the new response, then release the old one; null
    // clears it.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (response) response->AddRef();
        if (response_) response_->Release();
        response_ = response;
        return S_OK;
    }
    FAKE_UNUSED(GetDeferral)
    HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) override {
        *context = 1;  // a document
        return S_OK;
    }
    // Borrowed pointer without AddRef; valid only while these args hold the response.
    ICoreWebView2WebResourceResponse* response() const { return response_; }

  private:
    Request* request_;
    ICoreWebView2WebResourceResponse* response_ = nullptr;
};

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    // Holds the source URI and the raw JSON text exactly as the command gave them.
    MessageArgs(std::string source, std::string json_text)
        : ComObject(kIidWebMessageReceivedArgs),
          source_(std::move(source)),
          json_(std::move(json_text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
        *text = co_string(json_);
        return S_OK;
    }
    // Parses the stored text; only a JSON string succeeds. "\"hi\"" yields hi, while {"a":1}, an
    // empty text or malformed JSON give E_INVALIDARG and leave *text unchanged.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        const json value = json::parse(json_, nullptr, false);
        if (!value.is_string()) return E_INVALIDARG;
        *text = co_string(value.get<std::string>());
        return S_OK;
    }

  private:
    std::string source_, json_;
};

// Fixed answers: user-initiated, not redirected, navigation id 1. Only Cancel can change, and
// navigate() reads it after every handler has run.
class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit NavigationArgs(std::string uri)
        : ComObject(kIidNavigationStartingArgs), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = FALSE;
        return S_OK;
    }
    FAKE_UNUSED(get_RequestHeaders)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
    bool cancelled() const { return cancel_ != FALSE; }

  private:
    std::string uri_;
    BOOL cancel_ = FALSE;
};

// put_NewWindow records only that a window was supplied; the pointer is neither kept nor
// referenced, so get_NewWindow always yields nullptr.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowArgs(std::string uri)
        : ComObject(kIidNewWindowRequestedArgs), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
        new_window_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        *window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    FAKE_UNUSED(GetDeferral)
    FAKE_UNUSED(get_WindowFeatures)
    json describe() const { return {{"handled", handled_ != FALSE}, {"new_window", new_window_}}; }

  private:
    std::string uri_;
    BOOL handled_ = FALSE;
    bool new_window_ = false;
};

/// Handlers registered with add_*: kept with a reference each.
template <class Handler>
class Handlers {
  public:
    // Drops the reference add() took on each handler.
    ~Handlers() {
        for (auto* h : list_)
            h->Release();
    }
    // A null handler or token gives E_INVALIDARG. The token is the list position counted from 1,
    // so the first handler gets 1 and the second 2; the remove_ methods return E_NOTIMPL, so
    // handlers stay until the list is destroyed.
    HRESULT add(Handler* handler, EventToken* token) {
        if (!handler || !token) return E_INVALIDARG;
        handler->AddRef();
        list_.push_back(handler);
        *token = static_cast<EventToken>(list_.size());
        return S_OK;
    }
    // Calls fn on each handler in registration order.
    template <class Fn>
    void each(Fn fn) const {
        for (auto* h : list_)
            fn(h);
    }

  private:
    std::vector<Handler*> list_;
};

bool matches(const std::string& pattern, const std::string& uri) {
    if (!pattern.empty() && pattern.back() == '*')
        return uri.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return uri == pattern;
}

// Keeps the current page URI, the registered resource filters and five handler lists. Calls from
// the shell are recorded, and test commands reach it through play() on the user-interface thread.
class WebView final : public ComObject<ICoreWebView2> {
  public:
    WebView() : ComObject(kIidCoreWebView2) {}

    FAKE_UNUSED(get_Settings)
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = co_string(source_);
        return S_OK;
    }
    // Records the request at once, but runs the navigation later through a posted task, so the
    // handlers fire only after Navigate has returned.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::string target = narrow(uri);
        record({{"event", "navigate"}, {"uri", target}});
        // Keeps the view alive until the posted task has run, even if the shell releases it first;
        // the Release inside the task balances it.
        AddRef();
        Control::get().later([this, target] {
            navigate(target);
            Release();
        });
        return S_OK;
    }
    FAKE_UNUSED(NavigateToString)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventToken* t) override {
        return navigation_starting_.add(h, t);
    }
    FAKE_UNUSED(remove_NavigationStarting)
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventToken* t) override {
        return content_loading_.add(h, t);
    }
    FAKE_UNUSED(remove_ContentLoading)
    FAKE_UNUSED(add_SourceChanged)
    FAKE_UNUSED(remove_SourceChanged)
    FAKE_UNUSED(add_HistoryChanged)
    FAKE_UNUSED(remove_HistoryChanged)
    FAKE_UNUSED(add_NavigationCompleted)
    FAKE_UNUSED(remove_NavigationCompleted)
    FAKE_UNUSED(add_FrameNavigationStarting)
    FAKE_UNUSED(remove_FrameNavigationStarting)
    FAKE_UNUSED(add_FrameNavigationCompleted)
    FAKE_UNUSED(remove_FrameNavigationCompleted)
    FAKE_UNUSED(add_ScriptDialogOpening)
    FAKE_UNUSED(remove_ScriptDialogOpening)
    FAKE_UNUSED(add_PermissionRequested)
    FAKE_UNUSED(remove_PermissionRequested)
    FAKE_UNUSED(add_ProcessFailed)
    FAKE_UNUSED(remove_ProcessFailed)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        // Records the script source; the completion handler is called later, on the user-interface
        // thread, with the same id "script-1" for every script.
        record({{"event", "script"}, {"source", narrow(script)}});
        if (done) {
            // The extra reference keeps the handler alive until the posted task has invoked it.
            done->AddRef();
            Control::get().later([done] {
                done->Invoke(S_OK, L"script-1");
                done->Release();
            });
        }
        return S_OK;
    }
    FAKE_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
    FAKE_UNUSED(ExecuteScript)
    FAKE_UNUSED(CapturePreview)
    FAKE_UNUSED(Reload)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
        // Only records the text; nothing is delivered back to the message handlers.
        record({{"event", "post"}, {"json", narrow(text)}});
        return S_OK;
    }
    FAKE_UNUSED(PostWebMessageAsString)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventToken* t) override {
        return web_message_.add(h, t);
    }
    FAKE_UNUSED(remove_WebMessageReceived)
    FAKE_UNUSED(CallDevToolsProtocolMethod)
    FAKE_UNUSED(get_BrowserProcessId)
    FAKE_UNUSED(get_CanGoBack)
    FAKE_UNUSED(get_CanGoForward)
    FAKE_UNUSED(GoBack)
    FAKE_UNUSED(GoForward)
    FAKE_UNUSED(GetDevToolsProtocolEventReceiver)
    FAKE_UNUSED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventToken* t) override {
        return new_window_.add(h, t);
    }
    FAKE_UNUSED(remove_NewWindowRequested)
    FAKE_UNUSED(add_DocumentTitleChanged)
    FAKE_UNUSED(remove_DocumentTitleChanged)
    FAKE_UNUSED(get_DocumentTitle)
    FAKE_UNUSED(AddHostObjectToScript)
    FAKE_UNUSED(RemoveHostObjectFromScript)
    FAKE_UNUSED(OpenDevToolsWindow)
    FAKE_UNUSED(add_ContainsFullScreenElementChanged)
    FAKE_UNUSED(remove_ContainsFullScreenElementChanged)
    FAKE_UNUSED(get_ContainsFullScreenElement)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* h, EventToken* t) override {
        return web_resource_.add(h, t);
    }
    FAKE_UNUSED(remove_WebResourceRequested)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
        // Filters are kept, duplicates included, for the "resource" command. The context is
        // recorded but plays no part in matching.
        filters_.push_back(narrow(uri));
        record({{"event", "filter"}, {"uri", filters_.back()}, {"context", context}});
        return S_OK;
    }
    FAKE_UNUSED(RemoveWebResourceRequestedFilter)
    FAKE_UNUSED(add_WindowCloseRequested)
    FAKE_UNUSED(remove_WindowCloseRequested)

    /// A navigation of the top frame: the shell may cancel it; otherwise the page changes.
    bool navigate(const std::string& uri) {
        // Every handler sees the same args, so whatever Cancel holds after the last handler
        // decides. A cancelled navigation keeps source_ and fires no ContentLoading.
        auto* args = new NavigationArgs(uri);
        navigation_starting_.each([&](auto* h) { h->Invoke(this, args); });
        const bool cancelled = args->cancelled();
        args->Release();
        if (!cancelled) {
            source_ = uri;
            // ContentLoading handlers receive null args.
            content_loading_.each([&](auto* h) { h->Invoke(this, nullptr); });
        }
        // Sent after the handlers have run, so the records they trigger reach the test before this
        // one.
        record({{"event", "navigation"}, {"uri", uri}, {"cancelled", cancelled}});
        return !cancelled;
    }

    /// Plays one test command as the page or the web view would.
    void play(const json& command) {
        // A missing or unknown "cmd" matches no branch and is ignored.
        const std::string cmd = command.value("cmd", "");
        if (cmd == "message") {
            // The source defaults to the current page URI. The json text defaults to "", which
            // TryGetWebMessageAsString rejects.
            auto* args =
                new MessageArgs(command.value("source", source_), command.value("json", ""));
            web_message_.each([&](auto* h) { h->Invoke(this, args); });
            args->Release();
        } else if (cmd == "resource") {
            const std::string uri = command.value("uri", "");
            // The request counts as filtered when any filter matches; an unfiltered request is
            // recorded with filtered false and no handler is called.
            bool filtered = false;
            for (const auto& f : filters_)
                filtered = filtered || matches(f, uri);
            json out = {{"event", "resource"}, {"uri", uri}, {"filtered", filtered}};
            if (filtered) {
                // The Request's reference passes to the args, which release it in their
                // destructor.
                auto* args = new ResourceArgs(new Request(uri, command.value("method", "GET")));
                web_resource_.each([&](auto* h) { h->Invoke(this, args); });
                // The response is taken to be one made by CreateWebResourceResponse below; its
                // status, reason, headers and body are copied into the record.
                if (auto* response = static_cast<Response*>(args->response()))
                    out["response"] = response->describe();
                args->Release();
            }
            record(out);
        } else if (cmd == "navigate") {
            navigate(command.value("uri", ""));
        } else if (cmd == "new_window") {
            // After the handlers, the record reports whether one marked the request handled and
            // whether one supplied a window.
            auto* args = new NewWindowArgs(command.value("uri", ""));
            new_window_.each([&](auto* h) { h->Invoke(this, args); });
            json out = args->describe();
            out["event"] = "new_window";
            out["uri"] = command.value("uri", "");
            args->Release();
            record(out);
        }
    }

  private:
    // Returned by get_Source, replaced only by a navigation that is not cancelled, and used as the
    // default source of injected messages.
    std::string source_ = "about:blank";
    // Patterns in the syntax matches() reads, in the order they were added.
    std::vector<std::string> filters_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_;
};

// Creates and owns its WebView. Visibility, bounds and Close are only recorded, so the view keeps
// working after Close.
class Controller final : public ComObject<ICoreWebView2Controller> {
  public:
    explicit Controller(HWND parent)
        : ComObject(kIidController), parent_(parent), view_(new WebView) {}
    // Drops the controller's reference; the view lives on while the shell or the command route
    // still holds one.
    ~Controller() override { view_->Release(); }
    FAKE_UNUSED(get_IsVisible)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record({{"event", "visible"}, {"visible", visible != FALSE}});
        return S_OK;
    }
    FAKE_UNUSED(get_Bounds)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        // Width and height come from the rectangle, so {0, 0, 800, 600} is recorded as 800 by 600.
        record({{"event", "bounds"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
        return S_OK;
    }
    FAKE_UNUSED(get_ZoomFactor)
    FAKE_UNUSED(put_ZoomFactor)
    FAKE_UNUSED(add_ZoomFactorChanged)
    FAKE_UNUSED(remove_ZoomFactorChanged)
    FAKE_UNUSED(SetBoundsAndZoomFactor)
    FAKE_UNUSED(MoveFocus)
    FAKE_UNUSED(add_MoveFocusRequested)
    FAKE_UNUSED(remove_MoveFocusRequested)
    FAKE_UNUSED(add_GotFocus)
    FAKE_UNUSED(remove_GotFocus)
    FAKE_UNUSED(add_LostFocus)
    FAKE_UNUSED(remove_LostFocus)
    FAKE_UNUSED(add_AcceleratorKeyPressed)
    FAKE_UNUSED(remove_AcceleratorKeyPressed)
    FAKE_UNUSED(get_ParentWindow)
    FAKE_UNUSED(put_ParentWindow)
    FAKE_UNUSED(NotifyParentWindowPositionChanged)
    HRESULT STDMETHODCALLTYPE Close() override {
        record({{"event", "close"}});
        return S_OK;
    }
    // Each call adds a reference for the caller to release.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        *view = view_;
        return S_OK;
    }
    // Borrowed pointer without AddRef, valid while the controller lives.
    WebView* view() const { return view_; }

  private:
    HWND parent_;
    WebView* view_;
};

class Environment final : public ComObject<ICoreWebView2Environment> {
  public:
    Environment() : ComObject(kIidEnvironment) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // A parent that is not a window, or a null handler, fails synchronously and records
        // nothing.
        if (!IsWindow(parent) || !done) return E_INVALIDARG;
        char title[256] = {};
        // The title lets the test tell which window asked; it is cut to 255 characters.
        GetWindowTextA(parent, title, sizeof title);
        record({{"event", "controller"}, {"parent_title", title}});
        done->AddRef();
        // The controller is made and delivered on the user-interface thread after this call
        // returns.
        Control::get().later([done, parent] {
            auto* controller = new Controller(parent);
            WebView* view = controller->view();
            // The command route holds this reference, so played commands reach the view even after
            // the controller is gone; a later controller's route replaces this one.
            view->AddRef();
            Control::get().route([view](const json& command) { view->play(command); });
            // After Invoke this task's creation reference is dropped, and the controller survives
            // only through references taken during Invoke.
            done->Invoke(S_OK, controller);
            done->Release();
            controller->Release();
        });
        return S_OK;
    }
    // Null reason or headers become empty strings; the stream gets its own reference inside
    // Response.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        *out = new Response(content, status, narrow(reason ? reason : L""),
                            narrow(headers ? headers : L""));
        return S_OK;
    }
    // Fixed version string, returned in CoTaskMem memory.
    HRESULT STDMETHODCALLTYPE GetBrowserVersionString(LPWSTR* version) override {
        *version = co_string("0.0.0.0-fake");
        return S_OK;
    }
    FAKE_UNUSED(add_NewBrowserVersionAvailable)
    FAKE_UNUSED(remove_NewBrowserVersionAvailable)
};

}  // namespace

// Exported entry point the shell loads. It records the call and delivers an Environment
// asynchronously on the calling thread.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    const char* missing = std::getenv("KSD_FAKE_WEBVIEW2_NO_RUNTIME");
    // Any value starting with '1' takes this branch, before start() and record(), so no connection
    // is opened and nothing is recorded.
    if (missing && *missing == '1') return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Makes the calling thread the one that runs every later task and test command, so it must
    // pump messages.
    Control::get().start();
    // Runs after start() so the record can go out on the new connection; null folders are recorded
    // as empty strings.
    record({{"event", "environment"},
            {"browser_folder", browser_folder ? narrow(browser_folder) : ""},
            {"user_data_folder", user_data_folder ? narrow(user_data_folder) : ""},
            {"options", options != nullptr}});
    // The environment event has already been recorded when a null handler is rejected here.
    if (!done) return E_POINTER;
    done->AddRef();
    // The handler is invoked from the message queue, after this function has returned S_OK.
    Control::get().later([done] {
        auto* env = new Environment;
        done->Invoke(S_OK, env);
        done->Release();
        // Drops the creation reference; the environment survives only through references taken
        // during Invoke.
        env->Release();
    });
    return S_OK;
}
