/*
 * Drives a Wayland compositor through the virtual keyboard protocol, with a local xkb_state that
 * mirrors every key and lock sent, so the modifier state sent after each key matches what the
 * compositor's own keymap would compute. connect_virtual_keyboard binds the seat and manager and
 * creates the keyboard. use_keymap must follow before any typing, since the typing operations read
 * keyboard.keymap and keyboard.state. Keymaps reach the compositor through upload, which compiles
 * the text, passes it in a memfd and rebuilds the state. The KeyboardOps table at the end exposes
 * these steps to the typing layer; separately, read_wayland_keymap and keymap_layouts inspect the
 * keymap a compositor hands its clients.
 */
#include "virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "virtual-keyboard-unstable-v1-client.h"

namespace {

// Only the first seat announced is bound, while a later manager global replaces an earlier one;
// both are bound at version 1.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* keyboard = static_cast<VirtualKeyboard*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !keyboard->seat) {
        keyboard->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        keyboard->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

// Truncated to 32 bits, so the value wraps; the protocol's key timestamps only need to be
// consistent relative to one another.
std::uint32_t now_ms() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// Called after every change to the local state so the compositor applies exactly the depressed,
// latched and locked masks and the effective group libxkbcommon derived.
void send_modifiers(VirtualKeyboard& keyboard) {
    zwp_virtual_keyboard_v1_modifiers(keyboard.keyboard,
                                      xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(keyboard.state, XKB_STATE_LAYOUT_EFFECTIVE));
}

// Keys evdev keymaps define for modifiers alone and no keyboard has.
bool virtual_key(xkb_keymap* keymap, xkb_keycode_t code) {
    const char* name = xkb_keymap_key_get_name(keymap, code);
    return name && (std::strcmp(name, "LVL3") == 0 || std::strcmp(name, "MDSW") == 0);
}

// An absent modifier gives 0, so callers can OR the result into masks without checking.
xkb_mod_mask_t mask_of(xkb_keymap* keymap, const char* modifier) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

// The key that gives `sym` on its first level, a real key before one no
// keyboard has (<LVL3>); 0 if none.
xkb_keycode_t plain_keycode(xkb_keymap* keymap, xkb_keysym_t sym) {
    // The first real key found stays; a virtual key is kept only until any later match replaces
    // it, so an early <LVL3> loses to a later real AltGr key. Keycodes stop at 255, the highest
    // send_key will send.
    xkb_keycode_t found = 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256; ++code) {
        const xkb_keysym_t* syms = nullptr;
        // Only keys whose level 1 in group 1 holds exactly this one keysym count.
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) != 1 || syms[0] != sym) continue;
        if (!found || virtual_key(keymap, found)) found = code;
    }
    return found;
}

// The modifiers the AltGr key sets, found by pressing it in a scratch state.
xkb_mod_mask_t level3_mask(const VirtualKeyboard& keyboard) {
    // No key gives ISO_Level3_Shift on level 1: no AltGr mask, and read_levels then leaves the
    // AltGr levels empty.
    const xkb_keycode_t code = plain_keycode(keyboard.keymap, XKB_KEY_ISO_Level3_Shift);
    if (code == 0) return 0;
    xkb_state* scratch = xkb_state_new(keyboard.keymap);
    xkb_state_update_key(scratch, code, XKB_KEY_DOWN);
    const xkb_mod_mask_t mask = xkb_state_serialize_mods(scratch, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(scratch);
    return mask;
}

// Compiling first rejects a keymap libxkbcommon cannot read before anything reaches the
// compositor.
std::string upload(VirtualKeyboard& keyboard, const std::string& text) {
    xkb_keymap* keymap = xkb_keymap_new_from_string(keyboard.context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return "libxkbcommon cannot compile the keymap";
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    const std::size_t size = text.size() + 1;  // with its terminating zero, as wl_keyboard sends it
    if (fd < 0 || write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
        if (fd >= 0) close(fd);
        xkb_keymap_unref(keymap);
        return std::string("memfd: ") + std::strerror(errno);
    }
    zwp_virtual_keyboard_v1_keymap(keyboard.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    // The round trip flushes the request and waits until the compositor has handled it, so the
    // descriptor is closed only after it has been sent.
    wl_display_roundtrip(keyboard.display);
    close(fd);
    // The locks carry over: the same modifiers, the same indices.
    const xkb_mod_mask_t locks = keyboard.state ? xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_LOCKED) : 0;
    if (keyboard.state) xkb_state_unref(keyboard.state);
    if (keyboard.keymap) xkb_keymap_unref(keyboard.keymap);
    keyboard.keymap = keymap;
    keyboard.state = xkb_state_new(keymap);
    // The new state has every key up and only the carried locks set, and is sent at once so the
    // compositor agrees with it.
    xkb_state_update_mask(keyboard.state, 0, 0, locks, 0, 0, 0);
    send_modifiers(keyboard);
    wl_display_roundtrip(keyboard.display);
    return "";
}

// The keymap with `sym` bound on a key that has no symbols, and that key;
// 0 when none is left.
xkb_keycode_t bind_spare_key(const VirtualKeyboard& keyboard, xkb_keysym_t sym, std::string& text) {
    // Builds the new keymap from keymap_text, the layout without any spare binding, so each call
    // replaces any earlier spare. `text` is changed only when a key is found; an unnamed keysym or
    // a keymap text without an xkb_symbols section gives 0.
    xkb_keymap* keymap = keyboard.keymap;
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return 0;
    const std::size_t section = keyboard.keymap_text.find("xkb_symbols");
    // The section's closing "\n};" is where the new key definition is inserted, inside
    // xkb_symbols.
    const std::size_t end = section == std::string::npos ? section : keyboard.keymap_text.find("\n};", section);
    if (end == std::string::npos) return 0;
    // Scans down from the highest keycode up to 255 for a named key with no groups, that is one
    // the layout gives no symbols.
    for (xkb_keycode_t code = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255); code >= xkb_keymap_min_keycode(keymap); --code) {
        const char* key = xkb_keymap_key_get_name(keymap, code);
        if (!key || xkb_keymap_num_layouts_for_key(keymap, code) != 0) continue;
        text = keyboard.keymap_text;
        // Both levels carry the keysym, so a held Shift still types it.
        text.insert(end, "\n\tkey <" + std::string(key) + "> { [ " + name + ", " + name + " ] };");
        return code;
    }
    return 0;
}

// What reading a compositor's keymap collects.
struct KeymapReading {
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    std::string keymap;
};

void on_reading_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* reading = static_cast<KeymapReading*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !reading->seat) {
        reading->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}
const wl_registry_listener reading_registry_listener = {on_reading_global, on_global_remove};

// strnlen stops at the terminating zero the keymap is sent with, or at `size` if there is none;
// the descriptor is closed whatever the format or mmap result.
void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* reading = static_cast<KeymapReading*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            reading->keymap.assign(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
            munmap(mapped, size);
        }
    }
    close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
// The null repeat_info handler is never reached: a keyboard from a version 1 seat is version 1,
// and repeat_info needs version 4.
const wl_keyboard_listener keyboard_listener = {on_keymap, on_enter, on_leave, on_key, on_modifiers, nullptr};

}  // namespace

// wl_display_connect takes either a socket name in $XDG_RUNTIME_DIR or an absolute path.
std::string read_wayland_keymap(const std::string& display_name, std::string& keymap) {
    wl_display* display = wl_display_connect(display_name.c_str());
    if (!display) return "cannot connect to the Wayland display " + display_name;
    KeymapReading reading;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &reading_registry_listener, &reading);
    wl_display_roundtrip(display);
    if (reading.seat) {
        // A seat without a keyboard has no keymap to give; version 1 of the
        // seat announces no capabilities before the keyboard is asked for.
        reading.keyboard = wl_seat_get_keyboard(reading.seat);
        wl_keyboard_add_listener(reading.keyboard, &keyboard_listener, &reading);
        // The compositor answers get_keyboard with the keymap event; the round trips let it arrive
        // before the keyboard is destroyed.
        wl_display_roundtrip(display);
        wl_display_roundtrip(display);
        wl_keyboard_destroy(reading.keyboard);
        wl_seat_destroy(reading.seat);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    keymap = reading.keymap;
    return keymap.empty() ? "the Wayland display " + display_name + " gives no keymap (its seat has no keyboard)" : "";
}

// Takes the first quoted name after "xkb_symbols" as the symbols' whole name.
std::string keymap_layouts(const std::string& keymap, std::string& symbols) {
    symbols.clear();
    const std::size_t section = keymap.find("xkb_symbols");
    const std::size_t open = section == std::string::npos ? section : keymap.find('"', section);
    const std::size_t close = open == std::string::npos ? open : keymap.find('"', open + 1);
    if (close != std::string::npos) symbols = keymap.substr(open + 1, close - open - 1);
    if (symbols.empty() || symbols == "(unnamed)") {
        // libxkbcommon, which compiles a compositor's keymap, does not name
        // the parts: the layouts' own names ("German") are all there is.
        symbols.clear();
        std::string names;
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* compiled = context ? xkb_keymap_new_from_string(context, keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                    XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        for (xkb_layout_index_t i = 0; compiled && i < xkb_keymap_num_layouts(compiled); ++i) {
            const char* name = xkb_keymap_layout_get_name(compiled, i);
            names += std::string(names.empty() ? "" : ", ") + (name ? name : "?");
        }
        if (compiled) xkb_keymap_unref(compiled);
        if (context) xkb_context_unref(context);
        return names;
    }
    // The first part after "pc" is group 1's layout; "name:N" parts the
    // other groups'. The rest are options and the keyboard's extra keys.
    std::vector<std::string> groups;
    std::size_t part_number = 0;
    // Splitting on '+': for "pc+de(nodeadkeys)+us:2+inet(evdev)", part 1 "de(nodeadkeys)" becomes
    // group 1, "us:2" group 2 as "us", and "pc" and "inet(evdev)" are dropped, giving
    // "de(nodeadkeys),us".
    for (std::size_t start = 0; start <= symbols.size(); ++part_number) {
        std::size_t plus = symbols.find('+', start);
        if (plus == std::string::npos) plus = symbols.size();
        const std::string part = symbols.substr(start, plus - start);
        start = plus + 1;
        const std::size_t colon = part.find(':');
        if (colon != std::string::npos) {
            // A non-numeric group ("us:x") parses as 0 and is skipped, as is any above 4; a gap
            // such as groups 1 and 3 alone leaves an empty name, giving "de,,fr".
            const std::size_t group = std::strtoul(part.c_str() + colon + 1, nullptr, 10);
            if (group >= 1 && group <= 4) {
                if (groups.size() < group) groups.resize(group);
                groups[group - 1] = part.substr(0, colon);
            }
        } else if (part_number == 1 && part != "pc") {
            if (groups.empty()) groups.resize(1);
            if (groups[0].empty()) groups[0] = part;
        }
    }
    std::string layouts;
    for (const std::string& group : groups) layouts += (layouts.empty() ? "" : ",") + group;
    return layouts;
}

// The context is made even when the connection fails; whatever was created stays in `keyboard` for
// disconnect_virtual_keyboard or the destructor to release.
std::string connect_virtual_keyboard(VirtualKeyboard& keyboard, const std::string& runtime_dir, const std::string& display) {
    keyboard.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    keyboard.display = wl_display_connect((runtime_dir + "/" + display).c_str());
    if (!keyboard.display) return "cannot connect to the Wayland display " + display;
    wl_registry* registry = wl_display_get_registry(keyboard.display);
    wl_registry_add_listener(registry, &registry_listener, &keyboard);
    wl_display_roundtrip(keyboard.display);
    wl_registry_destroy(registry);
    if (!keyboard.seat) return "the compositor has no seat";
    if (!keyboard.manager) return "the compositor has no virtual keyboard (zwp_virtual_keyboard_manager_v1)";
    keyboard.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard.manager, keyboard.seat);
    // The round trip has the compositor create the keyboard before anything is typed on it.
    wl_display_roundtrip(keyboard.display);
    return "";
}

// Every pointer is nulled after release, so a second call, or the destructor after an explicit
// call, releases nothing twice.
void disconnect_virtual_keyboard(VirtualKeyboard& keyboard) {
    if (keyboard.keyboard) zwp_virtual_keyboard_v1_destroy(keyboard.keyboard);
    if (keyboard.manager) zwp_virtual_keyboard_manager_v1_destroy(keyboard.manager);
    if (keyboard.seat) wl_seat_destroy(keyboard.seat);
    if (keyboard.display) wl_display_disconnect(keyboard.display);
    if (keyboard.state) xkb_state_unref(keyboard.state);
    if (keyboard.keymap) xkb_keymap_unref(keyboard.keymap);
    if (keyboard.context) xkb_context_unref(keyboard.context);
    keyboard.keyboard = nullptr;
    keyboard.manager = nullptr;
    keyboard.seat = nullptr;
    keyboard.display = nullptr;
    keyboard.state = nullptr;
    keyboard.keymap = nullptr;
    keyboard.context = nullptr;
    keyboard.keymap_text.clear();
}

VirtualKeyboard::~VirtualKeyboard() { disconnect_virtual_keyboard(*this); }

std::string layout_keymap(const std::string& layout, std::string& text, const std::string& options) {
    // "de(nodeadkeys),us" is layouts "de,us" with variants "nodeadkeys,".
    std::string layouts, variants;
    // Each comma-separated group adds its layout and its parenthesised variant, or an empty
    // variant, so both lists keep one entry per group.
    for (std::size_t start = 0; start <= layout.size();) {
        std::size_t comma = layout.find(',', start);
        if (comma == std::string::npos) comma = layout.size();
        const std::string group = layout.substr(start, comma - start);
        const std::size_t open = group.find('(');
        if (start) layouts += ',', variants += ',';
        layouts += group.substr(0, open);
        // A group without a closing ')' keeps its layout (the text before '(') but gets an empty
        // variant; an empty group finds no '(' and never reaches back().
        if (open != std::string::npos && group.back() == ')') variants += group.substr(open + 1, group.size() - open - 2);
        start = comma + 1;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", layouts.c_str(), variants.c_str(), options.empty() ? nullptr : options.c_str()};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (keymap) {
        char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = string ? string : "";
        std::free(string);
        xkb_keymap_unref(keymap);
    }
    if (context) xkb_context_unref(context);
    // `text` is left as it was when the layout does not compile.
    return keymap && !text.empty() ? "" : "unknown XKB layout '" + layout + "' (libxkbcommon cannot compile it)";
}

// Dropping the state first makes the upload start with no locks; keymap_text stays the base that
// bind_spare_key extends and unbind restores.
std::string use_keymap(VirtualKeyboard& keyboard, const std::string& text) {
    keyboard.keymap_text = text;
    if (keyboard.state) xkb_state_unref(keyboard.state);
    keyboard.state = nullptr;
    return upload(keyboard, text);
}


// One entry per keycode from the minimum up to 255, indexed by code minus the minimum; a level
// without exactly one keysym stays 0 (NoSymbol).
std::vector<std::array<xkb_keysym_t, 4>> layout_symbols(const VirtualKeyboard& keyboard) {
    std::vector<std::array<xkb_keysym_t, 4>> symbols;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keyboard.keymap); code <= xkb_keymap_max_keycode(keyboard.keymap) && code < 256; ++code) {
        std::array<xkb_keysym_t, 4> levels{};
        for (xkb_level_index_t level = 0; level < 4; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keyboard.keymap, code, 0, level, &syms) == 1) levels[level] = syms[0];
        }
        symbols.push_back(levels);
    }
    return symbols;
}

namespace {

VirtualKeyboard& virtual_keyboard_of(void* self) { return *static_cast<VirtualKeyboard*>(self); }

// Each level's keysyms come from a scratch state holding that level's modifiers together with the
// current locks minus Caps Lock, so Num Lock still shapes the keypad levels. The table is reset
// first and is filled only when a keymap and state exist.
bool read_levels(void* self, LevelTable& table) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    xkb_keymap* keymap = keyboard.keymap;
    if (!keymap || !keyboard.state) return false;
    const xkb_mod_mask_t shift = mask_of(keymap, XKB_MOD_NAME_SHIFT), level3 = level3_mask(keyboard);
    const xkb_mod_mask_t locks = xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_LOCKED) & ~mask_of(keymap, XKB_MOD_NAME_CAPS);
    // Level order: plain, Shift, AltGr, Shift plus AltGr.
    const xkb_mod_mask_t masks[level_count] = {0, shift, level3, shift | level3};
    xkb_state* scratch = xkb_state_new(keymap);
    if (!scratch) return false;
    table = LevelTable{};
    for (int level = 0; level < level_count; ++level) {
        if (level3 == 0 && level >= altgr) break;
        xkb_state_update_mask(scratch, masks[level], 0, locks, 0, 0, 0);
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256; ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_state_key_get_syms(scratch, code, &syms) == 1) table[code].syms[static_cast<std::size_t>(level)] = syms[0];
            table[code].virtual_key = virtual_key(keymap, code);
        }
    }
    xkb_state_unref(scratch);
    return true;
}

// Keycodes outside 8 to 255 are dropped; the protocol takes the evdev code, the X keycode minus 8.
// With `more` set the round trip is left to the last key of a batch.
void send_key(void* self, xkb_keycode_t code, bool press, bool more) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    if (code < 8 || code > 255) return;
    zwp_virtual_keyboard_v1_key(keyboard.keyboard, now_ms(), code - 8,
                                press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(keyboard.state, code, press ? XKB_KEY_DOWN : XKB_KEY_UP);
    send_modifiers(keyboard);
    // Counted so sync can wait for Xwayland to pass the key on.
    stroke_sent(keyboard.xwayland);
    if (!more) wl_display_roundtrip(keyboard.display);
}

// Returns 0 with `error` untouched when no key is free, or with `error` set when the upload fails.
xkb_keycode_t bind_spare(void* self, xkb_keysym_t sym, std::string& error) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    std::string bound;
    const xkb_keycode_t code = bind_spare_key(keyboard, sym, bound);
    if (code == 0) return 0;
    error = upload(keyboard, bound);
    return error.empty() ? code : 0;
}

// Re-uploading the base text removes whichever key was bound, so the keycode is not needed; the
// locks carry over.
std::string unbind(void* self, xkb_keycode_t) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    return upload(keyboard, keyboard.keymap_text);
}

unsigned lock_mask(void* self, Lock lock) {
    const VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    return keyboard.keymap ? mask_of(keyboard.keymap, lock == Lock::caps ? XKB_MOD_NAME_CAPS : XKB_MOD_NAME_NUM) : 0;
}

unsigned locks(void* self) {
    const VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    return keyboard.state ? xkb_state_serialize_mods(keyboard.state, XKB_STATE_MODS_LOCKED) : 0;
}

// A fresh state counts every key as up, with only `mask` locked.
void set_locks(void* self, unsigned mask) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    xkb_state_unref(keyboard.state);
    keyboard.state = xkb_state_new(keyboard.keymap);
    if (keyboard.state) xkb_state_update_mask(keyboard.state, 0, 0, mask, 0, 0, 0);
    send_modifiers(keyboard);
    wl_display_roundtrip(keyboard.display);
}

// The first round trip returns once the compositor has taken the keys; it
// writes their events to the focused client in the same flush as its
// reply, which the second round trip follows. A key to an Xwayland window
// has then reached Xwayland, which passes it on in its own time.
void sync(void* self) {
    VirtualKeyboard& keyboard = virtual_keyboard_of(self);
    wl_display_roundtrip(keyboard.display);
    wl_display_roundtrip(keyboard.display);
    await_xwayland_keys(keyboard.xwayland);
}

// The functions are listed in the order of KeyboardOps' members, since aggregate initialisation
// assigns them by position.
constexpr KeyboardOps virtual_keyboard_ops = {read_levels, send_key, bind_spare, unbind, lock_mask, locks, set_locks, sync};

}  // namespace

Keyboard virtual_keyboard_typing(VirtualKeyboard& keyboard) { return Keyboard{&virtual_keyboard_ops, &keyboard, {}}; }
