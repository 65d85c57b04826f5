// keymon-compare's Wayland session: a private headless sway, keymon on
// both runtimes through its Xwayland and on SDL2's own Wayland backend,
// keys typed through its virtual keyboard.
#include <wayland-client.h>

#include <memory>

#include "compositor.h"
#include "session.h"
#include "sway_ipc.h"
#include "virtual_keyboard.h"
#include "text.h"

namespace {

// Allocated by open_wayland_session and stored in Session::servers as a void pointer; every op
// casts it back through wayland_session, and close deletes it.
struct WaylandSession {
    Compositor compositor;
    VirtualKeyboard keyboard;  // destroyed first: it is the compositor's client
};

WaylandSession& wayland_session(void* servers) { return *static_cast<WaylandSession*>(servers); }

// A keymap given with the typing is used as it stands; only when it is empty does layout_keymap
// build one from the layout and the options joined with "," by append_item. The first error, from
// building the keymap or from use_keymap, is returned, and symbols is then left untouched.
std::string load(void* servers, const LayoutTyping& typing, LayoutSymbols& symbols) {
    VirtualKeyboard& keyboard = wayland_session(servers).keyboard;
    std::string keymap = typing.keymap;
    std::string options;
    for (const std::string& option : typing.options) append_item(options, option, ",");
    std::string error = keymap.empty() ? layout_keymap(typing.layout, keymap, options) : "";
    if (error.empty()) error = use_keymap(keyboard, keymap);
    if (!error.empty()) return error;
    // Symbols are read only after use_keymap succeeds, so they come from the same keyboard that
    // will type the keys.
    symbols = layout_symbols(keyboard);
    return "";
}

std::string find_window(void* servers, const Target& target, pid_t group, const std::function<bool()>& gone, pid_t& pid) {
    SwayWindow window;
    // Waits up to 15 seconds for a sway window of the process group, stopping early once gone
    // reports true, and focuses the window it finds.
    if (!find_and_focus_sway_window(wayland_session(servers).compositor.ipc_socket, group, window, milliseconds(15000), gone)) {
        return "keymon did not open its window on " + target.name;
    }
    // A Wayland window is an xdg_shell one; SDL2 that silently falls back
    // to X11 would give an Xwayland window instead.
    const std::string wanted = target.window == WindowKind::wayland ? "xdg_shell" : "xwayland";
    if (window.shell != wanted) {
        return "keymon's window on " + target.name + " is an " + window.shell + " window, not " + wanted +
               (wanted == "xdg_shell" ? ": SDL fell back to X11" : "");
    }
    // pid is written only after the shell check passes, so a rejected window leaves it untouched.
    pid = window.pid;
    // Tells the Xwayland key watch whether the focused window is an Xwayland client; this is true
    // only for xwayland windows.
    xwayland_focus(wayland_session(servers).keyboard.xwayland, window.shell == "xwayland");
    return "";
}

// Xwayland describes no keyboard: a private Xorg draws the layout's.
void draw(void*, const LayoutTyping& typing, const std::vector<KeyComparison>&, KeyboardDrawing& drawing) {
    draw_from_xorg(typing, drawing);
}

// Deleting the session destroys its members in reverse order: the virtual keyboard goes first,
// then the compositor.
void close(void* servers) { delete static_cast<WaylandSession*>(servers); }

Display* x_connection(void* servers) { return wayland_session(servers).keyboard.xwayland.conn; }

pid_t server_process(void* servers) { return wayland_session(servers).compositor.pid; }

// SessionOps is filled by position, so the entries must follow the order of its members.
constexpr SessionOps wayland_session_ops = {load, find_window, draw, close, x_connection, server_process};

}  // namespace

// Each step needs the one before it: sway must run before the virtual keyboard can connect to its
// Wayland socket, and its Xwayland display must exist before keys can be watched there. Session is
// written only after all three steps succeed. On any failure, the unique_ptr deletes the
// half-built servers and session is left as it was.
std::string open_wayland_session(const std::string& keymap, const std::vector<Runtime>& runtimes, Session& session) {
    auto servers = std::make_unique<WaylandSession>();
    Compositor& compositor = servers->compositor;
    if (const std::string error = start_compositor(compositor, keymap); !error.empty()) {
        return "no Wayland compositor could start: " + error;
    }
    if (std::string error = connect_virtual_keyboard(servers->keyboard, compositor.dir.path(), compositor.wayland_display);
        !error.empty()) {
        return error;
    }
    if (std::string error = watch_xwayland_keys(servers->keyboard.xwayland, compositor.x_display); !error.empty()) return error;
    session.kind = SessionKind::wayland;
    session.targets = session_targets(SessionKind::wayland, runtimes);
    session.launch.display = compositor.x_display;
    session.launch.extra_env = compositor_environment(compositor);
    session.keyboard = virtual_keyboard_typing(servers->keyboard);
    session.ops = &wayland_session_ops;
    // Ownership moves to session here and ends in close.
    session.servers = servers.release();
    return "";
}

// A null or empty name, a failed connection or a failed roundtrip all count as no answer. A
// connection that opened is always closed before returning.
bool wayland_display_answers(const char* name) {
    if (!name || !*name) return false;
    wl_display* display = wl_display_connect(name);
    if (!display) return false;
    const bool answers = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return answers;
}
