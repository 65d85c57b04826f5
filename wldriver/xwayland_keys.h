// Xwayland's side of a key typed in the Wayland session: the compositor
// passes the key to Xwayland, which passes it on to its client in its own
// time. Its raw key events (XInput 2), which it sends in the same flush as
// the key events of its clients, say when it has.
#pragma once

#include <cstddef>
#include <string>

struct _XDisplay;

struct XwaylandKeys {
    _XDisplay* conn = nullptr;
    int xi_opcode = 0;
    bool focused = false;  // a window of Xwayland's has the focus: keys go through it
    std::size_t unseen = 0;  // strokes sent through it that it has not shown yet

    XwaylandKeys() = default;
    XwaylandKeys(const XwaylandKeys&) = delete;
    XwaylandKeys& operator=(const XwaylandKeys&) = delete;
    ~XwaylandKeys();
};

// Watches the raw key events of Xwayland at `display`. "" or what went wrong.
[[nodiscard]] std::string watch_xwayland_keys(XwaylandKeys& keys, const std::string& display);
// The focus has moved: onto a window of Xwayland's, or not. Strokes sent
// before are no longer waited for.
void xwayland_focus(XwaylandKeys& keys, bool focused);
// A stroke has gone to the compositor.
void stroke_sent(XwaylandKeys& keys);
// Returns once Xwayland has passed on every stroke sent while its window
// had the focus (at most `xwayland_keys_limit` after the last it showed).
void await_xwayland_keys(XwaylandKeys& keys);
