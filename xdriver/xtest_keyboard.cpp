// Typing through XTEST, and the keymap the keys are read through.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <thread>

#include "xtest_keyboard.h"

// Yields two strokes per key, press then release, so three keys give six strokes; Shift is added
// later by send_strokes, which looks each symbol up in the keymap.
std::vector<Stroke> taps(const std::vector<KeySym>& keys) {
    std::vector<Stroke> strokes;
    strokes.reserve(keys.size() * 2);
    for (KeySym sym : keys) strokes.push_back({sym, true}), strokes.push_back({sym, false});
    return strokes;
}

void send_strokes(Display* conn, const std::vector<Stroke>& strokes, std::size_t per_round_trip) {
    const KeyCode shift = XKeysymToKeycode(conn, XK_Shift_L);
    std::size_t sent = 0;
    for (const Stroke& stroke : strokes) {
        const KeyCode code = XKeysymToKeycode(conn, stroke.sym);
        // A symbol counts as shifted when its keycode's first level is something else but the
        // second level is it: for 'A' on the 'a' key, level 0 gives 'a' and level 1 gives 'A', so
        // Shift is pressed before the press and released after the release.
        const bool shifted = code != 0 && XkbKeycodeToKeysym(conn, code, 0, 0) != stroke.sym &&
                             XkbKeycodeToKeysym(conn, code, 0, 1) == stroke.sym;
        if (shifted && stroke.press) XTestFakeKeyEvent(conn, shift, True, CurrentTime);
        XTestFakeKeyEvent(conn, code, stroke.press ? True : False, CurrentTime);
        if (shifted && !stroke.press) XTestFakeKeyEvent(conn, shift, False, CurrentTime);
        // A zero `per_round_trip` never syncs here; with 10, the server is awaited after strokes
        // 10, 20 and so on, counting strokes and not the Shift events added around them.
        if (per_round_trip && ++sent % per_round_trip == 0) XSync(conn, False);
    }
    // The closing sync means every stroke has reached the server on return.
    XSync(conn, False);
}

// The sync comes first so that any MappingNotify caused by earlier requests is in the queue; every
// pending event is then read and dropped, and only mapping notices update Xlib's copy.
void refresh_keymap(Display* conn) {
    XSync(conn, False);
    while (XPending(conn)) {
        XEvent event;
        XNextEvent(conn, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
}

// Trimming trailing NoSymbol entries makes an unbound keycode read back as empty, which
// bind_spare_keycode tests for.
std::vector<KeySym> keycode_symbols(Display* conn, KeyCode code) {
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(conn, code, 1, &per_code);
    std::vector<KeySym> syms(map, map + per_code);
    XFree(map);
    while (!syms.empty() && syms.back() == NoSymbol) syms.pop_back();
    return syms;
}

void bind_keycode(Display* conn, KeyCode code, std::vector<KeySym> syms) {
    // An empty list becomes one NoSymbol entry, which keycode_symbols reads back as empty.
    if (syms.empty()) syms.push_back(NoSymbol);
    XChangeKeyboardMapping(conn, code, static_cast<int>(syms.size()), syms.data(), 1);
    refresh_keymap(conn);
}

// Cycles through burst_cycle: a count of 40 gives the 36 characters and then 'a' to 'd'. Each
// character's code is used directly as its KeySym.
std::vector<KeySym> burst_keys(std::size_t count) {
    std::vector<KeySym> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) keys.push_back(static_cast<KeySym>(burst_cycle[i % burst_cycle.size()]));
    return keys;
}

void send_burst(Display* conn, const std::vector<KeySym>& keys,
                const std::function<void(std::size_t)>& before_each) {
    Keyboard keyboard = x_keyboard(conn);
    std::size_t sent = 0;
    for (KeySym sym : keys) {
        const KeyCode code = XKeysymToKeycode(conn, sym);
        if (before_each) before_each(sent);
        // Each key is two events, so `before_each` sees 0, 2, 4 and so on.
        sent += 2;
        stroke(keyboard, code, true);
        stroke(keyboard, code, false);
    }
}

void send_spaced_burst(Display* conn, const std::vector<KeySym>& keys, std::size_t per_round_trip) {
    std::array<Clock::time_point, 256> synced_release{};  // when a key's release was known to be in
    std::vector<KeyCode> unsynced;
    std::size_t pending = 0;
    // A sync stamps every key in `unsynced` with the time its release was known to have reached
    // the server.
    auto sync = [&] {
        XSync(conn, False);
        const auto now = Clock::now();
        for (KeyCode code : unsynced) synced_release[code] = now;
        unsynced.clear();
        pending = 0;
    };
    for (KeySym sym : keys) {
        const KeyCode code = XKeysymToKeycode(conn, sym);
        // A key typed again before its last release was synced forces a sync first, so that its
        // stamp is a real time. For "a b a", the second 'a' syncs and then waits 3 ms from that
        // moment. Keys not yet stamped hold the clock's epoch, so their wait ends at once.
        if (std::find(unsynced.begin(), unsynced.end(), code) != unsynced.end()) sync();
        std::this_thread::sleep_until(synced_release[code] + milliseconds(3));
        for (bool press : {true, false}) {
            XTestFakeKeyEvent(conn, code, press ? True : False, CurrentTime);
            if (++pending == per_round_trip) sync();
        }
        unsynced.push_back(code);
    }
    sync();
}

// The search runs downward from the highest keycode. Binding the symbol on two levels makes Shift
// give the same symbol. Returns 0 when every keycode is taken.
KeyCode bind_spare_keycode(Display* conn, KeySym sym) {
    int low, high;
    XDisplayKeycodes(conn, &low, &high);
    for (int code = high; code >= low; --code) {
        if (keycode_symbols(conn, static_cast<KeyCode>(code)).empty()) {
            bind_keycode(conn, static_cast<KeyCode>(code), {sym, sym});
            return static_cast<KeyCode>(code);
        }
    }
    return 0;
}

namespace {

// Keys that evdev keymaps define for modifiers alone and no keyboard has
// (ISO_Level3_Shift and Mode_switch): chosen only when no real key carries
// the symbol, as AltGr is the right Alt key on a real keyboard.
bool virtual_key(const XkbDescPtr xkb, int code) {
    if (!xkb->names || !xkb->names->keys) return false;
    // Key names are padded to XkbKeyNameLength and need not end in a zero, so strnlen bounds the
    // read.
    const std::string name(xkb->names->keys[code].name, strnlen(xkb->names->keys[code].name, XkbKeyNameLength));
    return name == "LVL3" || name == "MDSW";
}

Display* display_of(void* self) { return static_cast<Display*>(self); }

bool read_levels(void* self, LevelTable& table) {
    Display* conn = display_of(self);
    XkbDescPtr xkb = XkbGetMap(conn, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return false;
    XkbGetNames(conn, XkbKeyNamesMask, xkb);
    XkbStateRec state{};
    XkbGetState(conn, XkbUseCoreKbd, &state);
    // Locked modifiers other than Caps Lock go into every lookup, so that Num Lock, for example,
    // changes what the keypad keys give.
    const unsigned locked = state.locked_mods & ~static_cast<unsigned>(LockMask);
    const unsigned level3 = XkbKeysymToModifiers(conn, XK_ISO_Level3_Shift);
    const unsigned masks[level_count] = {0, ShiftMask, level3, ShiftMask | level3};
    table = LevelTable{};
    // The loop stops below 256, the range of an X keycode.
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && code < 256; ++code) {
        KeyLevels& key = table[static_cast<std::size_t>(code)];
        key.virtual_key = virtual_key(xkb, code);
        for (int level = 0; level < level_count; ++level) {
            // Without a modifier for ISO_Level3_Shift, the AltGr masks would equal the plain ones,
            // so those levels stay NoSymbol.
            if (level3 == 0 && level >= altgr) break;
            unsigned consumed = 0;
            KeySym got = NoSymbol;
            if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), locked | masks[level], &consumed, &got)) {
                key.syms[static_cast<std::size_t>(level)] = static_cast<xkb_keysym_t>(got);
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return true;
}

void send_key(void* self, xkb_keycode_t code, bool press, bool more) {
    Display* conn = display_of(self);
    XTestFakeKeyEvent(conn, code, press ? True : False, CurrentTime);
    // Only the last key of a run is flushed, so a run goes to the server in one write.
    if (!more) XFlush(conn);
}

xkb_keycode_t bind_spare(void* self, xkb_keysym_t sym, std::string&) {
    return bind_spare_keycode(display_of(self), sym);
}

std::string unbind(void* self, xkb_keycode_t code) {
    bind_keycode(display_of(self), static_cast<KeyCode>(code), {});
    return "";
}

unsigned lock_mask(void* self, Lock lock) {
    return lock == Lock::caps ? LockMask : XkbKeysymToModifiers(display_of(self), XK_Num_Lock);
}

unsigned locks(void* self) {
    XkbStateRec state{};
    XkbGetState(display_of(self), XkbUseCoreKbd, &state);
    return state.locked_mods;
}

void set_locks(void* self, unsigned mask) {
    Display* conn = display_of(self);
    // The mask 0xff covers all eight core modifiers: those in `mask` are locked and the rest
    // unlocked. The sync lets later state reads see the change.
    XkbLockModifiers(conn, XkbUseCoreKbd, 0xff, mask & 0xff);
    XSync(conn, False);
}

// The first round trip returns once the server has taken the keys; their
// events go out to the focused client in the same flush as its reply, which
// the second round trip follows.
void sync(void* self) {
    XSync(display_of(self), False);
    XSync(display_of(self), False);
}

// The entries are matched to KeyboardOps's fields by position, so their order must follow that
// struct's.
constexpr KeyboardOps x_keyboard_ops = {read_levels, send_key, bind_spare, unbind, lock_mask, locks, set_locks, sync};

}  // namespace

Keyboard x_keyboard(Display* conn) { return Keyboard{&x_keyboard_ops, conn, {}}; }
