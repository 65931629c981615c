// The window `main`'s commands: read-only queries of its state and the title bar's maximize
// toggle. Sizes and positions are in physical pixels.
#include <nlohmann/json.hpp>

#include "shell/win32/shell.h"

namespace ksd {
namespace {

using nlohmann::json;

// Width and height come from the rectangle's edge differences: a RECT of left 10, top 20, right
// 810, bottom 620 gives 800 by 600.
json size_of(const RECT& r) {
    return {{"width", r.right - r.left}, {"height", r.bottom - r.top}};
}
json position_of(LONG x, LONG y) {
    return {{"x", x}, {"y", y}};
}
// Every bit of `style` must be set, so for WS_CAPTION, which combines the border and dialog-frame
// bits, a window with only one of them counts as not decorated.
bool has_style(HWND w, LONG_PTR style) {
    return (GetWindowLongPtrW(w, GWL_STYLE) & style) == style;
}

// The whole window rectangle in screen coordinates, frame included; if the call fails the
// rectangle stays zeroed and the queries answer zeros.
RECT outer(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

using WindowQuery = json (*)(HWND);

// Command name to query; each lambda captures nothing, so it converts to the plain WindowQuery
// pointer.
const std::pair<std::string_view, WindowQuery> kWindowQueries[] = {
    {"window.inner_size",
     [](HWND w) {
         RECT r{};
         GetClientRect(w, &r);
         return size_of(r);
     }},
    {"window.outer_size", [](HWND w) { return size_of(outer(w)); }},
    {"window.position", [](HWND w) { return position_of(outer(w).left, outer(w).top); }},
    {"window.outer_position", [](HWND w) { return position_of(outer(w).left, outer(w).top); }},
    {"window.inner_position",
     [](HWND w) {
         // Mapping the client origin (0, 0) to screen coordinates gives the client area's top-left
         // corner.
         POINT p{0, 0};
         ClientToScreen(w, &p);
         return position_of(p.x, p.y);
     }},
    {"window.scale_factor",
     [](HWND w) {
         // Horizontal DPI over 96: 144 dpi gives 1.5; without a device context, or with a
         // non-positive DPI, the answer is 1.0.
         HDC dc = GetDC(w);
         const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
         if (dc) ReleaseDC(w, dc);
         return json(dpi > 0 ? dpi / 96.0 : 1.0);
     }},
    {"window.title",
     [](HWND w) {
         // One extra character for the terminator; the resize then keeps only the characters
         // actually copied, so a title that shrank in between leaves no trailing nulls.
         std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
         title.resize(static_cast<std::size_t>(
             GetWindowTextW(w, title.data(), static_cast<int>(title.size()))));
         return json(narrow(title));
     }},
    {"window.is_fullscreen", [](HWND) { return json(false); }},
    {"window.is_minimized", [](HWND w) { return json(IsIconic(w) != FALSE); }},
    {"window.is_maximized", [](HWND w) { return json(IsZoomed(w) != FALSE); }},
    {"window.is_always_on_top",
     [](HWND w) { return json((GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0); }},
    {"window.is_focused", [](HWND w) { return json(GetForegroundWindow() == w); }},
    {"window.is_decorated", [](HWND w) { return json(has_style(w, WS_CAPTION)); }},
    {"window.is_resizable", [](HWND w) { return json(has_style(w, WS_THICKFRAME)); }},
    {"window.is_closable", [](HWND w) { return json(has_style(w, WS_SYSMENU)); }},
    {"window.is_visible", [](HWND w) { return json(IsWindowVisible(w) != FALSE); }},
    {"window.toggle_maximize",
     [](HWND w) {
         // Restores a maximized window and maximizes any other; the answer is null.
         ShowWindow(w, IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE);
         return json(nullptr);
     }},
};

}  // namespace

// Each table entry becomes a synchronous command that checks `window_` at call time, so a call
// after the window is gone fails instead of querying a null handle.
void Shell::register_window_commands(CommandTable& commands) {
    for (const auto& entry : kWindowQueries) {
        const WindowQuery query = entry.second;
        commands.add_sync(entry.first,
                          [this, query](const json&, const Caller&) -> ks::Result<json> {
                              if (!window_) return ks::fail("la ventana ya no existe");
                              return query(window_);
                          });
    }
}

}  // namespace ksd
