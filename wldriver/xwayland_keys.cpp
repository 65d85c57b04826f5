#include "xwayland_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "children.h"
#include "clock.h"

namespace {

// A stroke Xwayland never shows (the window it was sent to had gone before
// the compositor took it) holds the typing up this long, once.
constexpr milliseconds xwayland_keys_limit{5000};

}  // namespace

XwaylandKeys::~XwaylandKeys() {
    if (conn) XCloseDisplay(conn);
}

std::string watch_xwayland_keys(XwaylandKeys& keys, const std::string& display) {
    Display* conn = XOpenDisplay(display.c_str());
    if (!conn) return "cannot connect to Xwayland at " + display;
    int event, error, major = 2, minor = 2;
    if (!XQueryExtension(conn, "XInputExtension", &keys.xi_opcode, &event, &error) ||
        XIQueryVersion(conn, &major, &minor) != Success) {
        XCloseDisplay(conn);
        return "Xwayland at " + display + " has no XInput 2.2";
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(conn, DefaultRootWindow(conn), &mask, 1);
    XSync(conn, False);
    keys.conn = conn;
    return "";
}

void xwayland_focus(XwaylandKeys& keys, bool focused) {
    keys.focused = focused;
    keys.unseen = 0;
}

void stroke_sent(XwaylandKeys& keys) {
    if (keys.conn && keys.focused) ++keys.unseen;
}

void await_xwayland_keys(XwaylandKeys& keys) {
    Display* conn = keys.conn;
    if (!conn || keys.unseen == 0) return;
    auto deadline = Clock::now() + xwayland_keys_limit;
    while (keys.unseen > 0) {
        while (keys.unseen > 0 && XPending(conn)) {
            XEvent event;
            XNextEvent(conn, &event);
            const XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type == GenericEvent && cookie.extension == keys.xi_opcode &&
                (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease)) {
                --keys.unseen;
                deadline = Clock::now() + xwayland_keys_limit;
            }
        }
        if (keys.unseen > 0 && !readable(ConnectionNumber(conn), deadline)) break;
    }
    keys.unseen = 0;
    // The flush that carried the last raw event carried its clients' key
    // events too; this round trip follows it.
    XSync(conn, False);
}
