// The script injected at document start into the top frame of every page. It defines
// `window.__KORIN__` only on the application's own origins (the shell checks the origin again
// natively for every call), and adds the opener's link-click rule. Only the transport differs
// between web views: WebKitGTK's script message handler with replies, or WebView2's posted web
// messages matched to their answers by a number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ksd {

inline constexpr std::string_view kBridgeOriginsMarker = "/*OWN_ORIGINS*/[]";
inline constexpr std::string_view kBridgeTransportMarker = "/*TRANSPORT*/";

/// How page calls reach the shell: `post(messageText)` answers a promise of the answer's JSON
/// text (or rejects with the error), and shell events end in `dispatch(event, payload)`.
enum class BridgeTransport {
    webkit,    ///< script message handler "korin" with replies; events evaluated as script
    webview2,  ///< chrome.webview messages {id, message} answered by {id, answer | error};
               ///< events arrive as {event, payload}
};

inline constexpr char kWebkitTransport[] = R"JS(  var webkit = window.webkit;
  if (!webkit || !webkit.messageHandlers) return;
  // The handler is looked up per call: the one present at document start is not yet usable.
  function post(message) { return webkit.messageHandlers.korin.postMessage(message); }
)JS";

inline constexpr char kWebview2Transport[] =
    R"JS(  var view = window.chrome && window.chrome.webview;
  if (!view) return;
  var pending = new Map();
  var nextId = 1;
  function post(message) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      view.postMessage({ id: id, message: message });
    });
  }
  view.addEventListener('message', function (e) {
    var m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.event === 'string') { dispatch(m.event, m.payload); return; }
    var call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (typeof m.error === 'string') call.reject(new Error(m.error)); else call.resolve(m.answer);
  });
)JS";

inline constexpr char kBridgeScript[] = R"JS((function () {
  'use strict';
  var origin = location.protocol + '//' + location.host;
  if (/*OWN_ORIGINS*/[].indexOf(origin) < 0) return;
/*TRANSPORT*/
  function invoke(command, args) {
    var message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    return post(message).then(function (answer) {
      return answer === undefined || answer === null || answer === '' ? null : JSON.parse(answer);
    }, function (error) {
      throw new Error(error && error.message !== undefined ? error.message : String(error));
    });
  }
  function dispatch(event, payload) {
    window.dispatchEvent(new CustomEvent('korin:event', { detail: { event: event, payload: payload } }));
  }
  Object.defineProperty(window, '__KORIN__', {
    value: Object.freeze({ invoke: invoke, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
  // Links that would open a new window, or are clicked with Ctrl or Shift, go to the system's
  // handler when they are web, mail or phone links. Registered on window in the bubbling phase
  // so that a page handler that already took the click (preventDefault) wins.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    var base = document.querySelector('base[target]');
    var target = link.getAttribute('target') || (base ? base.getAttribute('target') : '');
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var protocol = link.protocol;
    if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'mailto:' && protocol !== 'tel:') return;
    e.preventDefault();
    invoke('opener.open_url', { url: link.href }).catch(function () {});
  });
})();)JS";

/// The script for a build whose own origins are `origins`: no other origin gets the bridge.
inline std::string bridge_script_for(const std::vector<std::string_view>& origins,
                                     BridgeTransport transport = BridgeTransport::webkit) {
    std::string script = kBridgeScript;
    script.replace(script.find(kBridgeTransportMarker), kBridgeTransportMarker.size(),
                   transport == BridgeTransport::webkit ? kWebkitTransport : kWebview2Transport);
    nlohmann::json list = nlohmann::json::array();
    for (const auto origin : origins)
        list.push_back(std::string(origin));
    script.replace(script.find(kBridgeOriginsMarker), kBridgeOriginsMarker.size(), list.dump());
    return script;
}

}  // namespace ksd
