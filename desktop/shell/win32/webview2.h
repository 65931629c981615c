// The part of the WebView2 COM interface that the shell uses, declared here because the SDK's
// header is not part of this build. Interface identifiers and the order of every vtable slot
// follow the SDK's published interface definition (WebView2.idl); slots the shell never calls
// are kept as placeholders so that the ones it calls sit at the right offsets. Only the
// interfaces of the first WebView2 release are used, so any runtime version serves them.
#pragma once

#include "shell/win32/com.h"

// The interface, method and parameter names are the SDK's, not this project's.
// NOLINTBEGIN(readability-identifier-naming)
namespace ksd::webview2 {

// Hand-declared COM interfaces have no virtual destructor by design: objects are released
// through IUnknown::Release, never deleted through these types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"

using EventToken = INT64;  ///< EventRegistrationToken's value

/// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL: a filter for every kind of request.
inline constexpr int kResourceContextAll = 0;

// Forward declarations let an interface name another before its definition: the handlers' Invoke
// and the NewWindowRequested arguments take ICoreWebView2*, ICoreWebView2Controller* and
// ICoreWebView2Environment*, all defined further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

/// A slot the shell never calls; it only holds its place in the vtable.
#define KSD_WEBVIEW2_UNUSED(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Calls go by vtable position, not by name. After IUnknown's three slots, get_Uri is slot 3, the
// put_Uri placeholder is slot 4 and get_Method is slot 5. Dropping the placeholder would send a
// call to get_Method into the runtime's put_Uri.
struct ICoreWebView2WebResourceRequest : IUnknown {
    // The LPWSTR out-strings of these getters are the callee's allocations, the kind that
    // take_co_string in com.h frees and converts to UTF-8.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    KSD_WEBVIEW2_UNUSED(put_Uri);
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    KSD_WEBVIEW2_UNUSED(put_Method);
    KSD_WEBVIEW2_UNUSED(get_Content);
    KSD_WEBVIEW2_UNUSED(put_Content);
    KSD_WEBVIEW2_UNUSED(get_Headers);
};

// A response object comes from ICoreWebView2Environment::CreateWebResourceResponse. Its getters
// and setters let the body stream, status and reason phrase be read or replaced after creation.
struct ICoreWebView2WebResourceResponse : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    KSD_WEBVIEW2_UNUSED(get_Headers);
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

// put_Response hands the runtime an answer for the intercepted request. get_ResourceContext sits
// after the GetDeferral placeholder, so that placeholder must stay for the context to be read from
// the right slot.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    KSD_WEBVIEW2_UNUSED(GetDeferral);
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int* context) = 0;
};

// get_Source gives the URI of the document that posted the message. get_WebMessageAsJson gives the
// message as JSON text. TryGetWebMessageAsString gives its text when the page posted a plain
// string.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// put_Cancel(TRUE) from the handler stops the navigation. get_NavigationId identifies one
// navigation across its events. The RequestHeaders placeholder keeps get_Cancel, put_Cancel and
// get_NavigationId at their offsets.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    KSD_WEBVIEW2_UNUSED(get_RequestHeaders);
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// A handler answers a request for a new window through put_Handled and put_NewWindow. The two
// trailing placeholders follow the last slot the shell calls, so they shift no offset.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    KSD_WEBVIEW2_UNUSED(GetDeferral);
    KSD_WEBVIEW2_UNUSED(get_WindowFeatures);
};

/// The handlers the shell implements: one Invoke each after IUnknown.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Callback<Interface, Args...> in com.h overrides this Invoke, so the Args given to
    // make_callback must be exactly these parameter types. shell.cpp passes HRESULT and
    // ICoreWebView2Environment*, and a mismatch fails to compile at the override.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* env) = 0;
};
// Its Invoke is reached from the CreateCoreWebView2Controller call in Shell::on_environment. The
// controller pointer it gets is shared into a ComPtr by Shell::on_controller.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Controller* controller) = 0;
};
// id names the script just added, for the runtime's matching removal call (declared here only as a
// placeholder).
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
// The event handlers below take the sending view first and then that event's arguments, so one
// Callback template serves each of them with two Args.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
/// Its arguments (ICoreWebView2ContentLoadingEventArgs) are not read by the shell.
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
    // The arguments are typed as IUnknown*. An interface pointer passes the same way whatever its
    // type, so this Invoke still fits the runtime's slot while the shell reads nothing from it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// add_* calls return an EventToken that identifies the registration. Each remove_* slot is only a
// placeholder, so a handler cannot be unregistered through this declaration.
struct ICoreWebView2 : IUnknown {
    KSD_WEBVIEW2_UNUSED(get_Settings);
    // get_Source answers the URI of the document now shown, as a callee-allocated string.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    KSD_WEBVIEW2_UNUSED(NavigateToString);
    // Its handler is called before each top-level navigation and may cancel it through the
    // arguments' put_Cancel.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;
    KSD_WEBVIEW2_UNUSED(remove_NavigationStarting);
    // The handler is registered for the event only; its arguments stay unread as IUnknown*.
    virtual HRESULT STDMETHODCALLTYPE
    add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler, EventToken* token) = 0;
    KSD_WEBVIEW2_UNUSED(remove_ContentLoading);
    KSD_WEBVIEW2_UNUSED(add_SourceChanged);
    KSD_WEBVIEW2_UNUSED(remove_SourceChanged);
    KSD_WEBVIEW2_UNUSED(add_HistoryChanged);
    KSD_WEBVIEW2_UNUSED(remove_HistoryChanged);
    KSD_WEBVIEW2_UNUSED(add_NavigationCompleted);
    KSD_WEBVIEW2_UNUSED(remove_NavigationCompleted);
    KSD_WEBVIEW2_UNUSED(add_FrameNavigationStarting);
    KSD_WEBVIEW2_UNUSED(remove_FrameNavigationStarting);
    KSD_WEBVIEW2_UNUSED(add_FrameNavigationCompleted);
    KSD_WEBVIEW2_UNUSED(remove_FrameNavigationCompleted);
    KSD_WEBVIEW2_UNUSED(add_ScriptDialogOpening);
    KSD_WEBVIEW2_UNUSED(remove_ScriptDialogOpening);
    KSD_WEBVIEW2_UNUSED(add_PermissionRequested);
    KSD_WEBVIEW2_UNUSED(remove_PermissionRequested);
    KSD_WEBVIEW2_UNUSED(add_ProcessFailed);
    KSD_WEBVIEW2_UNUSED(remove_ProcessFailed);
    // The script runs in each new document before that document's own scripts. done receives the
    // result and the script's id.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
    KSD_WEBVIEW2_UNUSED(RemoveScriptToExecuteOnDocumentCreated);
    KSD_WEBVIEW2_UNUSED(ExecuteScript);
    KSD_WEBVIEW2_UNUSED(CapturePreview);
    KSD_WEBVIEW2_UNUSED(Reload);
    // json must be UTF-16 JSON text. A UTF-8 message from the shell goes through widen in com.h
    // first.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    KSD_WEBVIEW2_UNUSED(PostWebMessageAsString);
    // The handler receives whatever the page posts, and its arguments answer the posting
    // document's URI and the message text.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;
    KSD_WEBVIEW2_UNUSED(remove_WebMessageReceived);
    KSD_WEBVIEW2_UNUSED(CallDevToolsProtocolMethod);
    KSD_WEBVIEW2_UNUSED(get_BrowserProcessId);
    KSD_WEBVIEW2_UNUSED(get_CanGoBack);
    KSD_WEBVIEW2_UNUSED(get_CanGoForward);
    KSD_WEBVIEW2_UNUSED(GoBack);
    KSD_WEBVIEW2_UNUSED(GoForward);
    KSD_WEBVIEW2_UNUSED(GetDevToolsProtocolEventReceiver);
    KSD_WEBVIEW2_UNUSED(Stop);
    // Without a handler that answers the request, the runtime goes on to open the window itself.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;
    KSD_WEBVIEW2_UNUSED(remove_NewWindowRequested);
    KSD_WEBVIEW2_UNUSED(add_DocumentTitleChanged);
    KSD_WEBVIEW2_UNUSED(remove_DocumentTitleChanged);
    KSD_WEBVIEW2_UNUSED(get_DocumentTitle);
    KSD_WEBVIEW2_UNUSED(AddHostObjectToScript);
    KSD_WEBVIEW2_UNUSED(RemoveHostObjectFromScript);
    KSD_WEBVIEW2_UNUSED(OpenDevToolsWindow);
    KSD_WEBVIEW2_UNUSED(add_ContainsFullScreenElementChanged);
    KSD_WEBVIEW2_UNUSED(remove_ContainsFullScreenElementChanged);
    KSD_WEBVIEW2_UNUSED(get_ContainsFullScreenElement);
    // The event fires only for requests whose URI matches a filter added with
    // AddWebResourceRequestedFilter. Registering the handler alone intercepts nothing.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) = 0;
    KSD_WEBVIEW2_UNUSED(remove_WebResourceRequested);
    // uri may hold wildcards. context narrows the kinds of request, and kResourceContextAll
    // matches every kind.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    KSD_WEBVIEW2_UNUSED(RemoveWebResourceRequestedFilter);
    KSD_WEBVIEW2_UNUSED(add_WindowCloseRequested);
    KSD_WEBVIEW2_UNUSED(remove_WindowCloseRequested);
};

// Shell uses put_IsVisible, put_Bounds, Close and get_CoreWebView2. get_CoreWebView2 is the last
// slot, so the 21 slots before it must all keep their order.
struct ICoreWebView2Controller : IUnknown {
    KSD_WEBVIEW2_UNUSED(get_IsVisible);
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    KSD_WEBVIEW2_UNUSED(get_Bounds);
    // The RECT is passed by value in the window's client pixels. Shell::fit_web_view passes
    // GetClientRect's result on every WM_SIZE, so the view always fills the window.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    KSD_WEBVIEW2_UNUSED(get_ZoomFactor);
    KSD_WEBVIEW2_UNUSED(put_ZoomFactor);
    KSD_WEBVIEW2_UNUSED(add_ZoomFactorChanged);
    KSD_WEBVIEW2_UNUSED(remove_ZoomFactorChanged);
    KSD_WEBVIEW2_UNUSED(SetBoundsAndZoomFactor);
    KSD_WEBVIEW2_UNUSED(MoveFocus);
    KSD_WEBVIEW2_UNUSED(add_MoveFocusRequested);
    KSD_WEBVIEW2_UNUSED(remove_MoveFocusRequested);
    KSD_WEBVIEW2_UNUSED(add_GotFocus);
    KSD_WEBVIEW2_UNUSED(remove_GotFocus);
    KSD_WEBVIEW2_UNUSED(add_LostFocus);
    KSD_WEBVIEW2_UNUSED(remove_LostFocus);
    KSD_WEBVIEW2_UNUSED(add_AcceleratorKeyPressed);
    KSD_WEBVIEW2_UNUSED(remove_AcceleratorKeyPressed);
    KSD_WEBVIEW2_UNUSED(get_ParentWindow);
    KSD_WEBVIEW2_UNUSED(put_ParentWindow);
    KSD_WEBVIEW2_UNUSED(NotifyParentWindowPositionChanged);
    // Shell calls Close before releasing view_ and controller_, both in its destructor and on
    // WM_DESTROY, so the view is shut down while the parent window still exists.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // It fills Shell::view_ through ComPtr::put(). Shell::on_controller treats a failed call or a
    // null result as a fatal start-up error.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// The environment comes from CreateEnvironmentWithOptions. Shell::on_environment keeps it and asks
// it for the one controller, parented to the window `main`.
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) = 0;
    // headers is a single string of header lines. The response is created with one reference that
    // the caller owns.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
    // The version string is allocated by the callee, like the other LPWSTR out-values.
    virtual HRESULT STDMETHODCALLTYPE GetBrowserVersionString(LPWSTR* version) = 0;
    KSD_WEBVIEW2_UNUSED(add_NewBrowserVersionAvailable);
    KSD_WEBVIEW2_UNUSED(remove_NewBrowserVersionAvailable);
};

#undef KSD_WEBVIEW2_UNUSED

#pragma GCC diagnostic pop

/// CreateCoreWebView2EnvironmentWithOptions, exported by WebView2Loader.dll. The options
/// interface is never passed (null: the runtime's defaults).
using CreateEnvironmentWithOptions =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

/// Interface identifiers, as in the SDK's definition.
inline constexpr IID kIidCoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr IID kIidController = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr IID kIidEnvironment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// ComObject answers QueryInterface only for IUnknown and the IID it was built with. A handler made
// with the wrong IID here would refuse its own interface when the runtime asks for it.
inline constexpr IID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Shell::on_environment passes this IID to make_callback for its controller-completed handler.
inline constexpr IID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kIidAddScriptCompleted = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// The IIDs of the handlers are the ones to pass to make_callback together with that handler's
// interface type.
inline constexpr IID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kIidWebMessageReceivedArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr IID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID kIidWebResourceRequestedArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr IID kIidWebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr IID kIidWebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr IID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID kIidNavigationStartingArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr IID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kIidNewWindowRequestedArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr IID kIidContentLoadingHandler = {
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};

}  // namespace ksd::webview2
// NOLINTEND(readability-identifier-naming)
