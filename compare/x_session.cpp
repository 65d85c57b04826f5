// keymon-compare's Xorg session: a private Xorg with the dummy video
// driver, keys typed through XTEST.
#include <X11/XKBlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "session.h"
#include "xserver.h"
#include "xtest_keyboard.h"

namespace {

// Allocated by open_x_session and stored as Session::servers; close deletes it, which also
// destroys the XServer.
struct XSession {
    XServer server;
};

XSession& x_session(void* servers) { return *static_cast<XSession*>(servers); }

// Reads four shift levels per keycode from group 0, one entry per keycode from min_key_code to
// max_key_code, so entry i is keycode min_key_code + i. For example, min 8 and max 255 give 248
// entries. If XkbGetMap fails, the result is empty.
LayoutSymbols x_layout_symbols(Display* conn) {
    LayoutSymbols symbols;
    XkbDescPtr xkb = XkbGetMap(conn, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return symbols;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        std::array<xkb_keysym_t, 4> levels{};
        for (int level = 0; level < 4; ++level) {
            levels[static_cast<std::size_t>(level)] = static_cast<xkb_keysym_t>(XkbKeycodeToKeysym(conn, static_cast<KeyCode>(code), 0, level));
        }
        symbols.push_back(levels);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return symbols;
}

// A full keymap takes precedence over layout and options. Symbols are read back from the server
// only after the change succeeds.
std::string load(void* servers, const LayoutTyping& typing, LayoutSymbols& symbols) {
    XServer& server = x_session(servers).server;
    const std::string error =
        typing.keymap.empty() ? set_layout(server, typing.layout, typing.options) : load_keymap(server, typing.keymap);
    if (!error.empty()) return error;
    symbols = x_layout_symbols(server.conn);
    return "";
}

std::string find_window(void* servers, const Target& target, pid_t group, const std::function<bool()>& gone, pid_t& pid) {
    Display* conn = x_session(servers).server.conn;
    // Waits up to 15 seconds for a window of the process group and focuses it, stopping early once
    // gone reports true; None means nothing was found.
    const Window window = find_and_focus_window(conn, group, milliseconds(15000), gone);
    if (window == None) return "keymon did not open its window on the " + target.runtime.name + " runtime";
    pid = window_pid(conn, window);
    return "";
}

// The server's own keyboard geometry is preferred. Without it, a warning is printed and the page
// draws a grid of the typed keys instead.
void draw(void* servers, const LayoutTyping& typing, const std::vector<KeyComparison>& keys, KeyboardDrawing& drawing) {
    Display* conn = x_session(servers).server.conn;
    if (read_keyboard_geometry(conn, drawing)) return;
    std::fprintf(stderr, "keymon-compare: the X server has no keyboard geometry for layout %s; "
                         "the page draws the typed keys as a grid\n", typing.layout.c_str());
    std::vector<KeyCode> codes;
    for (const KeyComparison& key : keys) {
        // Spare keys are skipped, and each keycode is kept once, in the order keys first lists it.
        if (!key.spare && std::find(codes.begin(), codes.end(), key.code) == codes.end()) codes.push_back(static_cast<KeyCode>(key.code));
    }
    drawing = keyboard_grid(conn, codes);
}

void close(void* servers) { delete static_cast<XSession*>(servers); }

Display* x_connection(void* servers) { return x_session(servers).server.conn; }

pid_t server_process(void* servers) { return x_session(servers).server.pid; }

constexpr SessionOps x_session_ops = {load, find_window, draw, close, x_connection, server_process};

}  // namespace

// Unlike the Wayland session, this sets no extra environment: the display name alone points keymon
// at the server. Session is written only after Xorg starts; on failure, the unique_ptr frees the
// server.
std::string open_x_session(const std::vector<Runtime>& runtimes, Session& session) {
    auto servers = std::make_unique<XSession>();
    if (const std::string error = start_xserver(servers->server, ServerKind::xorg); !error.empty()) {
        return "no X server could start: " + error;
    }
    session.kind = SessionKind::x11;
    session.targets = session_targets(SessionKind::x11, runtimes);
    session.launch.display = servers->server.display;
    session.keyboard = x_keyboard(servers->server.conn);
    session.ops = &x_session_ops;
    session.servers = servers.release();
    return "";
}

// Starts a throwaway Xorg only to read the layout's geometry; it is a local object and ends with
// this function. A failure to start, a failure to load the layout and missing geometry are only
// printed to stderr; the caller gets no error.
void draw_from_xorg(const LayoutTyping& typing, KeyboardDrawing& drawing) {
    const std::string& layout = typing.layout;
    XServer server;
    std::string error = start_xserver(server, ServerKind::xorg);
    if (error.empty()) error = typing.keymap.empty() ? set_layout(server, layout, typing.options) : load_keymap(server, typing.keymap);
    if (error.empty() && read_keyboard_geometry(server.conn, drawing)) return;
    std::fprintf(stderr, "keymon-compare: the page cannot draw the keyboard of layout %s: %s\n", layout.c_str(),
                 error.empty() ? "the X server has no keyboard geometry" : error.c_str());
}
