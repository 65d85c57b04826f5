// An input method run for real in a private session, as a desktop runs
// it: a D-Bus session bus of its own, the daemon with its XIM server on the
// session's X display and no panel, and the layout's own keyboard engine.
// Classic SDL 1.2 and SDL3 reach it through XIM, SDL2 over D-Bus.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "children.h"
#include "environment.h"

// The Debian package each input method comes from, named when it is missing.
const char* input_method_package(InputMethod im);

// What `im` needs that this system lacks, naming the Debian package to
// install; "" when nothing is missing.
std::string input_method_missing(InputMethod im);

// Owns the bus, the daemon and their folder: all go with it.
struct InputMethodRun {
    InputMethod im = InputMethod::none;
    std::string display;
    // Released in the reverse of this order: the daemon (its group, ibus-x11
    // and the engines with it), its bus, then their folder.
    PrivateDir dir;  // the clients' home, configuration and cache, and the bus's socket
    std::unique_ptr<Child> bus = std::make_unique<Child>();
    std::unique_ptr<Child> daemon = std::make_unique<Child>();
    std::string bus_address;
    std::string ibus_address;  // ibus's own bus, which its address file names
    std::string layout;        // the layout its engine is set for
    // Processes a key passes through on its way to the input method and
    // back, besides the bus and the daemon: the display's server.
    std::vector<pid_t> relays;
    // What a client of it needs besides XMODIFIERS: the bus, and the home its
    // address file is found under.
    std::vector<std::string> client_variables;

    InputMethodRun() = default;
    InputMethodRun(const InputMethodRun&) = delete;
    InputMethodRun& operator=(const InputMethodRun&) = delete;
};

// Starts `im` for the X display `display` (`conn` a connection to it) and
// waits until its XIM server is announced there and it answers on its bus.
// "" or what went wrong, naming the input method (nothing is left running
// then).
[[nodiscard]] std::string start_input_method(InputMethod im, const std::string& display, Display* conn, InputMethodRun& run);
// Sets its keyboard engine to `layout`'s (an XKB layout as setxkbmap takes
// it: the first group counts); "" or what went wrong.
[[nodiscard]] std::string set_input_method_layout(InputMethodRun& run, const std::string& layout);
// The input context that has the focus now ("" when none has), as the input
// method itself tells; "" or what went wrong (it has ended, it does not answer).
[[nodiscard]] std::string focused_input_context(InputMethodRun& run, std::string& context);

// Whether its daemon and its bus still run.
bool input_method_running(const InputMethodRun& run);
// Whether a key sent through the input method may still be on its way:
// false while the daemon, its helpers, its bus or the relays have work in
// hand. A client idle on its connection has taken every key only once the
// input method is quiet too: the input method holds a key between the
// server and the client.
bool input_method_quiet(const InputMethodRun& run);

// The engine an ibus names for an XKB layout: "xkb:de::ger" for de,
// "xkb:de:nodeadkeys:ger" for de(nodeadkeys), from the engines it lists
// (each "xkb:LAYOUT:VARIANT:LANGUAGE"); "" when it has none for it.
std::string ibus_engine_for(const std::vector<std::string>& engines, const std::string& layout);
// fcitx5's keyboard input method for an XKB layout: "keyboard-de",
// "keyboard-de-nodeadkeys".
std::string fcitx5_keyboard_for(const std::string& layout);
