/*
 * Types keys over a backend's operations, keeping two caches on the Keyboard: the level table,
 * read again when the lock mask differs or keymap_changed cleared it, and the lock mask, asked
 * again after any stroke or set_locks. Strokes are paced so a key goes down no sooner than 3 ms
 * after its last release was taken, and a release not yet known to be taken is synced first.
 * type_key collects every key to hold, presses them in order, releases them in reverse, then
 * unbinds any spare keycode it bound.
 */
#include "keyboard.h"

#include <algorithm>
#include <thread>

namespace {

// Where a symbol was found: its keycode and the level it sits on.
struct KeyPlace {
    xkb_keycode_t code = 0;
    int level = plain;
};

// The key that gives `sym` on the lowest level that any key gives it on:
// the fewest modifiers added; a real key before a virtual one.
bool find_key(const LevelTable& table, xkb_keysym_t sym, KeyPlace& place) {
    // Levels in the outer loop: a symbol on a lower level is found before any key on a higher one.
    for (int level = plain; level < level_count; ++level) {
        bool found = false;
        for (xkb_keycode_t code = 0; code < table.size(); ++code) {
            if (sym == XKB_KEY_NoSymbol || table[code].syms[level] != sym) continue;
            // The first match on a level stays unless it is virtual; then the next match takes its
            // place (codes 10 and 20 both give it plainly, 10 virtual: 20 is kept).
            if (!found || table[place.code].virtual_key) place = {code, level};
            found = true;
        }
        if (found) return true;
    }
    return false;
}

bool has_shift(int level) { return level == shifted || level == shifted_altgr; }
bool has_altgr(int level) { return level == altgr || level == shifted_altgr; }

// The levels of the keymap and locks of the moment: read again only when
// the locks or the keymap have changed since.
const LevelTable* current_levels(Keyboard& keyboard) {
    // A failed read leaves levels_read false, so the next call tries again.
    const unsigned locks = ::locks(keyboard);
    if (!keyboard.levels_read || locks != keyboard.levels_locks) {
        keyboard.levels_read = keyboard.ops->read_levels(keyboard.self, keyboard.levels);
        keyboard.levels_locks = locks;
    }
    return keyboard.levels_read ? &keyboard.levels : nullptr;
}

}  // namespace

void keymap_changed(Keyboard& keyboard) {
    keyboard.levels_read = false;
    keyboard.locks_known = false;
}

void sync_keys(Keyboard& keyboard) {
    keyboard.ops->sync(keyboard.self);
    const auto now = Clock::now();
    // Each release not yet known to be taken is stamped at this sync, and pace_press counts its 3
    // ms from here.
    for (xkb_keycode_t taken : keyboard.unsynced) keyboard.released[taken] = now;
    keyboard.unsynced.clear();
}

void pace_press(Keyboard& keyboard, xkb_keycode_t code) {
    const std::vector<xkb_keycode_t>& unsynced = keyboard.unsynced;
    // If this key's release is still unsynced, its stamp is old; syncing first stamps it now.
    if (std::find(unsynced.begin(), unsynced.end(), code) != unsynced.end()) sync_keys(keyboard);
    std::this_thread::sleep_until(keyboard.released[code] + milliseconds(3));
}

void stroke(Keyboard& keyboard, xkb_keycode_t code, bool press, Send send) {
    // The table and the release times hold 256 keycodes only; a higher code is dropped without a
    // stroke.
    if (code > 255) return;
    if (press) pace_press(keyboard, code);
    keyboard.ops->send_key(keyboard.self, code, press, send == Send::with_next);
    // A stroke may change the locks, so the next locks() asks the backend again.
    keyboard.locks_known = false;
    std::vector<xkb_keycode_t>& unsynced = keyboard.unsynced;
    if (!press && std::find(unsynced.begin(), unsynced.end(), code) == unsynced.end()) unsynced.push_back(code);
}

xkb_keycode_t keycode_of(Keyboard& keyboard, xkb_keysym_t sym) {
    const LevelTable* table = current_levels(keyboard);
    KeyPlace place;
    // A symbol found only on a shifted or AltGr level gives 0 here.
    if (!table || !find_key(*table, sym, place) || place.level != plain) return 0;
    return place.code;
}

bool locked(Keyboard& keyboard, Lock lock) { return (locks(keyboard) & keyboard.ops->lock_mask(keyboard.self, lock)) != 0; }

void reset_locks(Keyboard& keyboard) { set_locks(keyboard, 0); }

unsigned locks(Keyboard& keyboard) {
    if (!keyboard.locks_known) {
        keyboard.known_locks = keyboard.ops->locks(keyboard.self);
        keyboard.locks_known = true;
    }
    return keyboard.known_locks;
}

void set_locks(Keyboard& keyboard, unsigned mask) {
    keyboard.ops->set_locks(keyboard.self, mask);
    keyboard.locks_known = false;
}

std::string type_key(Keyboard& keyboard, const KeySpec& spec, TypedKey& typed, const TypingHooks& hooks) {
    typed = TypedKey{};
    const LevelTable* levels = current_levels(keyboard);
    if (!levels) return "the keymap cannot be read";
    // The lock mask the table was read under.
    typed.locks = keyboard.levels_locks;
    const LevelTable& table = *levels;
    std::vector<xkb_keycode_t>& held = typed.pressed;
    const auto hold = [&](xkb_keycode_t code) {
        if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    };
    // Holds the modifiers the level of `place` needs; "" or what is missing.
    const auto hold_level = [&](const KeyPlace& place) -> std::string {
        for (const auto& [needed, sym] : {std::pair{has_shift(place.level), xkb_keysym_t(XKB_KEY_Shift_L)},
                                          std::pair{has_altgr(place.level), xkb_keysym_t(XKB_KEY_ISO_Level3_Shift)}}) {
            if (!needed) continue;
            KeyPlace at;
            // The Shift or AltGr key held must itself be on the plain level, or it would need a
            // modifier of its own.
            if (!find_key(table, sym, at) || at.level != plain) return "the layout has no key for " + keysym_name(sym);
            hold(at.code);
        }
        return "";
    };
    for (xkb_keysym_t modifier : spec.modifiers) {
        KeyPlace place;
        // A modifier found on a shifted level gets Shift held before it, as held keeps this order.
        if (!find_key(table, modifier, place)) return "the layout has no key for the modifier " + keysym_name(modifier);
        if (const std::string missing = hold_level(place); !missing.empty()) return missing;
        hold(place.code);
    }
    KeyPlace place;
    if (find_key(table, spec.sym, place)) {
        typed.code = place.code;
        if (has_shift(place.level)) typed.added.push_back(XKB_KEY_Shift_L);
        if (has_altgr(place.level)) typed.added.push_back(XKB_KEY_ISO_Level3_Shift);
        if (const std::string missing = hold_level(place); !missing.empty()) return missing;
    } else {
        std::string error;
        // Binding changes the keymap, so the table must be read again before the next lookup.
        keymap_changed(keyboard);
        typed.code = keyboard.ops->bind_spare(keyboard.self, spec.sym, error);
        if (typed.code == 0) return error.empty() ? "no spare keycode is left to bind " + spec.text + " on" : error;
        typed.spare = true;
    }
    held.push_back(typed.code);
    const std::size_t presses = held.size();
    std::size_t down = 0;
    bool going_on = true;
    while (going_on && down < presses) {
        stroke(keyboard, held[down], true);
        ++down;
        if (hooks.pressed) going_on = hooks.pressed(down, presses);
    }
    // The releases go out together, with the first stroke of `after`.
    const bool after = going_on && hooks.after;
    while (down > 0) {
        --down;
        // All releases but the last go with the next; the last does too when `after` runs. With
        // held {Shift, a}: a goes up with_next, then Shift goes up now, or with_next if `after`
        // follows.
        stroke(keyboard, held[down], false, down > 0 || after ? Send::with_next : Send::now);
    }
    if (after) hooks.after();
    if (typed.spare) {
        // The unbinding changes the keymap back, so the cache is dropped again.
        keymap_changed(keyboard);
        return keyboard.ops->unbind(keyboard.self, typed.code);
    }
    return "";
}
