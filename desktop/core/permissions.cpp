/*
 * Holds the fixed permission set of the window main and the checks run before any command or
 * outbound URL. A command passes only when the window label, the page origin and the command name
 * all match, with origins taken from own_origins so a development build also admits the
 * development server. The HTTP and opener checks match a URL against wildcard patterns and return
 * errors that name what was refused.
 */
#include "core/permissions.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "build_settings.h"
#include "core/constants.h"
#include "core/url.h"

namespace ksd {
namespace {

// Everything granted to the application's own pages in the window `main`. Window commands are
// read-only queries plus the title bar's maximize toggle; nothing creates, moves, resizes,
// hides or closes a window.
constexpr std::string_view kGranted[] = {
    "app.version",
    "app.name",
    "app.identifier",
    "app.installer_type",
    "app.framework_version",
    "app.supports_multiple_windows",
    "app.register_listener",
    "app.remove_listener",
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    "window.inner_size",
    "window.outer_size",
    "window.position",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_visible",
    "window.title",
    "window.toggle_maximize",
    "deep_link.get_current",
    "http.fetch",
    "http.fetch_cancel",
    "opener.open_url",
    "opener.reveal_item_in_dir",
    "updater.check",
    "updater.download_and_install",
    "window.is_closable",
    "window.is_always_on_top",
};

// Schemes the opener may pass on, with any host and path after them.
constexpr std::array<std::string_view, 4> kOpenerPatterns = {"mailto:*", "tel:*", "http://*",
                                                             "https://*"};

}  // namespace

std::vector<std::string_view> own_origins() {
    // In a development build the development server's origin also counts as the application's own.
    if (build::kDevServer) return {constants::kOrigin, constants::kDevOrigin};
    return {constants::kOrigin};
}

bool is_own_origin(std::string_view origin) {
    const auto own = own_origins();
    return std::find(own.begin(), own.end(), origin) != own.end();
}

std::string start_url(std::string_view content) {
    if (build::kDevServer) return std::string(constants::kDevUrl);
    // E.g. content index.html gives the build's own origin followed by /index.html.
    return std::string(constants::kOrigin) + "/" + std::string(content);
}

ks::Result<void> check_command(std::string_view label, std::string_view origin,
                               std::string_view command) {
    // All three conditions must hold, so a granted command called from another window or origin is
    // still refused; the list is searched linearly.
    const bool allowed =
        label == constants::kMainWindow && is_own_origin(origin) &&
        std::find(std::begin(kGranted), std::end(kGranted), command) != std::end(kGranted);
    if (!allowed) return ks::fail("comando no permitido: " + std::string(command));
    return {};
}

std::span<const std::string_view> granted_commands() {
    // A view of the static array, valid for the program's whole run.
    return kGranted;
}

ks::Result<void> check_http_scope(std::string_view url, std::string_view scope) {
    const std::string pattern =
        scope.empty() ? std::string(constants::kAccountServer) + "/*" : std::string(scope);
    if (!http_scope_allows(pattern, url))
        return ks::fail("la URL no está permitida por el alcance configurado: " + std::string(url));
    return {};
}

ks::Result<void> check_opener_scope(std::string_view url) {
    const auto parsed = parse_url(url);
    // The URL is matched in its serialized form; one that does not parse is refused, and the error
    // repeats the text as given.
    const std::string text = parsed ? parsed->serialize() : std::string(url);
    const bool ok = parsed && std::any_of(kOpenerPatterns.begin(), kOpenerPatterns.end(),
                                          [&](auto p) { return wildcard_match(p, text); });
    if (!ok) return ks::fail("la URL no está permitida para abrirse: " + std::string(url));
    return {};
}

}  // namespace ksd
