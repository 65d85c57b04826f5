// X helpers of the end-to-end tests alone.
#pragma once

#include <X11/Xlib.h>

#include <utility>
#include <vector>

#include "xtest_keyboard.h"

// Puts a keycode's symbols back as they were when it was made, however the
// scope is left, so a failed test never leaves a changed keymap behind.
struct KeymapRestore {
    Display* conn;
    KeyCode code;
    std::vector<KeySym> saved;
    KeymapRestore(Display* c, KeyCode k) : conn(c), code(k), saved(keycode_symbols(c, k)) {}
    KeymapRestore(Display* c, KeyCode k, std::vector<KeySym> s) : conn(c), code(k), saved(std::move(s)) {}
    KeymapRestore(const KeymapRestore&) = delete;
    KeymapRestore& operator=(const KeymapRestore&) = delete;
    ~KeymapRestore() {
        if (code != 0) bind_keycode(conn, code, saved);
    }
};
