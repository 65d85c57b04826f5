// Why a key's lines differ between two runtimes: the causes the analysis
// names, and what it found for each key.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

// Each names one difference of one line, or of a line one runtime gives
// and the other does not. A key carries every cause of every line; its
// class is the most telling of them (cause_order). `other` is a difference
// no rule explains.
enum class DifferenceClass {
    none,  // the targets agree
    // Established by a rule over the lines themselves:
    ends_keymon,           // a runtime reports the key as Escape, and keymon ends
    utf8_decoding,         // the SDL2-based runtime's three-byte UTF-8 decoding fault
    ctrl_character,        // a control character under Ctrl on one, the letter or 0 on the other
    windows_control_code,  // Shift+Return, Shift+Tab, Shift+keypad Enter give Windows' control code
    alt_no_text,           // no character while Alt is held
    dead_key_silent,       // a dead key or compose sequence that gives no line at all
    dropped_text,          // text that reached the runtime with no key press, dropped
    modifier_scan_code,    // a modifier with the left key's scan code (AltGr 0x40, right Ctrl 0x25)
    // Symptoms:
    spare_keycode,     // a keysym on a spare keycode reported by one runtime only
    dead_key,          // a dead key, or the key typed after one
    lock_lines,        // a lock key gives one line, or two
    delete_character,  // Delete carries no character
    altgr_character,   // an AltGr character differs
    key_names,         // other names for the Windows keys and AltGr
    scan_code_0,       // scan code 0 and nothing else
    // Found by the survey of every keymap:
    character_on_modifier,  // a spare key's character reported on the modifier pressed before it
    position_names,         // a key named after the US key in its place, not after its own symbol
    us_keycodes,            // the same, on a layout whose letters are not Latin
    unknown_keycode,        // a keycode one runtime has no key for: SDLK_UNKNOWN, scan code 0
    character,              // a character differs, without AltGr
    other_scan_code,        // another key's scan code, not 0
    other,
};
inline constexpr int difference_class_count = static_cast<int>(DifferenceClass::other) + 1;
// The first class that names a difference.
inline constexpr DifferenceClass first_class = DifferenceClass::ends_keymon;
// The causes by how much they tell about a key, most first: a key that
// ends keymon, then the faults a rule pins on one layer, the lock keys,
// dead keys, the characters, and last the causes that only name a key
// otherwise.
inline constexpr DifferenceClass cause_order[] = {
    DifferenceClass::ends_keymon,     DifferenceClass::utf8_decoding,        DifferenceClass::windows_control_code,
    DifferenceClass::alt_no_text,     DifferenceClass::dropped_text,         DifferenceClass::dead_key_silent,
    DifferenceClass::lock_lines,      DifferenceClass::dead_key,             DifferenceClass::character,
    DifferenceClass::altgr_character, DifferenceClass::ctrl_character,       DifferenceClass::character_on_modifier,
    DifferenceClass::delete_character, DifferenceClass::spare_keycode,       DifferenceClass::unknown_keycode,
    DifferenceClass::other,           DifferenceClass::other_scan_code,      DifferenceClass::modifier_scan_code,
    DifferenceClass::scan_code_0,     DifferenceClass::us_keycodes,          DifferenceClass::position_names,
    DifferenceClass::key_names,
};
static_assert(std::size(cause_order) == difference_class_count - 1, "every class that names a difference, once");
static_assert([] {
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        int seen = 0;
        for (DifferenceClass listed : cause_order) seen += listed == DifferenceClass(c);
        if (seen != 1) return false;
    }
    return true;
}());
// The place of `which` in cause_order (none comes after every class).
constexpr int cause_rank(DifferenceClass which) {
    for (int r = 0; r < static_cast<int>(std::size(cause_order)); ++r) {
        if (cause_order[r] == which) return r;
    }
    return static_cast<int>(std::size(cause_order));
}

// A set of causes, one bit each.
struct Causes {
    std::uint32_t bits = 0;
    static_assert(difference_class_count <= 32, "a bit for each class");
    constexpr void add(DifferenceClass c) { bits |= 1u << static_cast<int>(c); }
    constexpr void add(Causes other) { bits |= other.bits; }
    constexpr bool has(DifferenceClass c) const { return bits >> static_cast<int>(c) & 1u; }
    constexpr bool empty() const { return bits == 0; }
    // The most telling; none when empty.
    constexpr DifferenceClass top() const {
        for (DifferenceClass c : cause_order) {
            if (has(c)) return c;
        }
        return DifferenceClass::none;
    }
    // Every cause, most telling first.
    std::vector<DifferenceClass> listed() const;
    friend constexpr bool operator==(Causes, Causes) = default;
};

// What one target gave for a key against another (the reference): every
// cause of every line, and the most telling as the pair's class.
struct PairAnalysis {
    Causes causes;
    DifferenceClass top() const { return causes.top(); }
};

// A key's analysis: each target against the reference (the reference's
// own entry empty), and all of their causes together. The key's class, in
// every format, is `causes.top()`.
struct KeyAnalysis {
    std::vector<PairAnalysis> against;
    Causes causes;
    // Target t's causes against the reference (none for the reference, and
    // for a key not analysed).
    Causes of(std::size_t t) const { return t < against.size() ? against[t].causes : Causes{}; }
};

// "scan_code_0", as JSON has it; "scan code 0", as people read it.
const char* class_id(DifferenceClass which);
const char* class_description(DifferenceClass which);
