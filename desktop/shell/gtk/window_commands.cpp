// The window `main`'s commands: read-only queries of its state and the title bar's maximize
// toggle. Sizes and positions are in physical pixels.
#include <nlohmann/json.hpp>

#include "shell/gtk/shell.h"

namespace ksd {
namespace {

using nlohmann::json;

// Built fresh for each command call, so the scale and state flags are current. The GdkWindow and
// its state flags exist only once the window is realized.
struct WindowView {
    GtkWindow* window;
    GdkWindow* gdk;  ///< null before the window is realized
    int scale;
    GdkWindowState state;

    bool has(GdkWindowState flag) const { return (state & flag) != 0; }
    // Converts GTK's logical sizes to physical pixels with the integer scale factor. For example,
    // 800×600 at scale 2 is answered as 1600×1200.
    json size(const GdkRectangle& r) const {
        return {{"width", r.width * scale}, {"height", r.height * scale}};
    }
    json position(const GdkRectangle& r) const { return {{"x", r.x * scale}, {"y", r.y * scale}}; }
    // Before realization this answers an all-zero rectangle, so outer sizes and positions then
    // read as 0.
    GdkRectangle frame() const {
        GdkRectangle r{};
        if (gdk) gdk_window_get_frame_extents(gdk, &r);
        return r;
    }
};

using WindowQuery = json (*)(const WindowView&);

// Each entry becomes one synchronous command named by its key, and every one ignores the call's
// arguments. Both window.position and window.outer_position read the frame extents, so they give
// the same answer.
const std::pair<std::string_view, WindowQuery> kWindowQueries[] = {
    {"window.inner_size",
     [](const WindowView& v) {
         GdkRectangle r{};
         // Only the width and height are filled in. The client area excludes the frame, and x and
         // y stay 0.
         gtk_window_get_size(v.window, &r.width, &r.height);
         return v.size(r);
     }},
    {"window.outer_size", [](const WindowView& v) { return v.size(v.frame()); }},
    {"window.position", [](const WindowView& v) { return v.position(v.frame()); }},
    {"window.outer_position", [](const WindowView& v) { return v.position(v.frame()); }},
    {"window.inner_position",
     [](const WindowView& v) {
         GdkRectangle r{};
         // The window's origin in root coordinates, meaning the inside corner rather than the
         // frame. Before realization it stays at 0,0.
         if (v.gdk) gdk_window_get_origin(v.gdk, &r.x, &r.y);
         return v.position(r);
     }},
    {"window.scale_factor", [](const WindowView& v) { return json(v.scale); }},
    {"window.title",
     [](const WindowView& v) {
         const char* title = gtk_window_get_title(v.window);
         // A window with no title is answered as an empty string.
         return json(title ? title : "");
     }},
    {"window.is_fullscreen",
     [](const WindowView& v) { return json(v.has(GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"window.is_minimized",
     [](const WindowView& v) { return json(v.has(GDK_WINDOW_STATE_ICONIFIED)); }},
    {"window.is_maximized",
     [](const WindowView& v) { return json(v.has(GDK_WINDOW_STATE_MAXIMIZED)); }},
    {"window.is_always_on_top",
     [](const WindowView& v) { return json(v.has(GDK_WINDOW_STATE_ABOVE)); }},
    {"window.is_focused",
     [](const WindowView& v) { return json(gtk_window_is_active(v.window) != FALSE); }},
    {"window.is_decorated",
     [](const WindowView& v) { return json(gtk_window_get_decorated(v.window) != FALSE); }},
    {"window.is_resizable",
     [](const WindowView& v) { return json(gtk_window_get_resizable(v.window) != FALSE); }},
    {"window.is_closable",
     [](const WindowView& v) { return json(gtk_window_get_deletable(v.window) != FALSE); }},
    {"window.is_visible",
     [](const WindowView& v) {
         return json(gtk_widget_is_visible(GTK_WIDGET(v.window)) != FALSE);
     }},
    {"window.toggle_maximize",
     [](const WindowView& v) {
         // Which way to toggle is decided from the state snapshot taken for this call. The command
         // answers null in both cases.
         if (v.has(GDK_WINDOW_STATE_MAXIMIZED))
             gtk_window_unmaximize(v.window);
         else
             gtk_window_maximize(v.window);
         return json(nullptr);
     }},
};

}  // namespace

// Each registered lambda captures this shell and one query pointer.
void Shell::register_window_commands(CommandTable& commands) {
    for (const auto& entry : kWindowQueries) {
        const WindowQuery query = entry.second;
        commands.add_sync(
            entry.first, [this, query](const json&, const Caller&) -> ks::Result<json> {
                // The destroy handler nulls window_, so a call after closing gets an error instead
                // of reaching a freed widget.
                if (!window_) return ks::fail("la ventana ya no existe");
                GdkWindow* gdk = gtk_widget_get_window(window_);
                // With no GdkWindow the state is empty flags, so every is_ flag that reads the
                // state answers false.
                const WindowView view{GTK_WINDOW(window_), gdk,
                                      gtk_widget_get_scale_factor(window_),
                                      gdk ? gdk_window_get_state(gdk) : GdkWindowState{}};
                return query(view);
            });
    }
}

}  // namespace ksd
