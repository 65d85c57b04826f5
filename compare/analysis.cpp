// Every cause of every line: a key's lines on two targets aligned by the
// events they report, and each difference named by rules over the pair.
#include <algorithm>
#include <array>
#include <string_view>

#include <xkbcommon/xkbcommon.h>

#include "analysis.h"

namespace {

// Pairs each difference class with the short id and the description written in reports; the table
// below is looked up by the enumerator's numeric value.
struct ClassName {
    DifferenceClass which;
    const char* id;
    const char* description;
};

// Entries must follow the enumeration's order, since name_of indexes this array by enumerator
// value; the two static_asserts below stop compilation if an entry is missing or out of place.
constexpr ClassName class_names[] = {
    {DifferenceClass::none, "none", "no difference"},
    {DifferenceClass::ends_keymon, "ends_keymon", "the key ends keymon: a runtime reports it as Escape"},
    {DifferenceClass::utf8_decoding, "utf8_decoding",
     "the SDL2-based runtime's text decoder: a three-byte character's low six bits replaced by its middle byte's"},
    {DifferenceClass::ctrl_character, "ctrl_character", "a control character under Ctrl: the code on one, the letter or 0 on the other"},
    {DifferenceClass::windows_control_code, "windows_control_code",
     "Windows' control code for Shift+Return, Shift+Tab or Shift+keypad Enter"},
    {DifferenceClass::alt_no_text, "alt_no_text", "no character while Alt is held"},
    {DifferenceClass::dead_key_silent, "dead_key_silent", "a dead key or a compose sequence that gives no line at all"},
    {DifferenceClass::dropped_text, "dropped_text", "text that reached the runtime with no key press, dropped"},
    {DifferenceClass::modifier_scan_code, "modifier_scan_code", "a modifier with the left key's scan code"},
    {DifferenceClass::spare_keycode, "spare_keycode", "a keysym on a spare keycode reported by one runtime only"},
    {DifferenceClass::dead_key, "dead_key", "a dead key or a compose sequence, and what it composes"},
    {DifferenceClass::lock_lines, "lock_lines", "a lock key gives one line, or two"},
    {DifferenceClass::delete_character, "delete_character", "Delete carries no character"},
    {DifferenceClass::altgr_character, "altgr_character", "an AltGr character differs"},
    {DifferenceClass::key_names, "key_names", "other names for the Windows keys and AltGr"},
    {DifferenceClass::scan_code_0, "scan_code_0", "scan code 0"},
    {DifferenceClass::character_on_modifier, "character_on_modifier",
     "a spare key's character reported on the modifier pressed before it"},
    {DifferenceClass::position_names, "position_names", "a key named after the US key in its place"},
    {DifferenceClass::us_keycodes, "us_keycodes", "US key names on a layout whose letters are not Latin"},
    {DifferenceClass::unknown_keycode, "unknown_keycode", "a keycode one runtime has no key for: SDLK_UNKNOWN, scan code 0"},
    {DifferenceClass::character, "character", "a character differs, without AltGr"},
    {DifferenceClass::other_scan_code, "other_scan_code", "another key's scan code, not 0"},
    {DifferenceClass::other, "other", "other"},
};
static_assert(std::size(class_names) == difference_class_count, "one name for each class");
// Runs at compile time: entry c must hold enumerator c, so inserting a new class in the
// enumeration without the matching row here fails the build.
static_assert([] {
    for (int c = 0; c < difference_class_count; ++c) {
        if (class_names[c].which != DifferenceClass(c)) return false;
    }
    return true;
}(), "the names in the enumeration's order");

// Direct index into class_names, relying on the order checked above.
const ClassName& name_of(DifferenceClass which) { return class_names[static_cast<int>(which)]; }

// Exact comparison against a short literal list, in a linear search.
bool listed_in(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Modifier keys the runtimes name differently: the Windows keys, AltGr,
// Compose and Menu.
bool renamed_modifier(std::string_view name) {
    // Overlaps with modifier(): SDLK_RALT, SDLK_MODE, the Meta and Super keys and Compose are in
    // both lists, while SDLK_MENU and SDLK_UNKNOWN are only here.
    return listed_in(name, {"SDLK_LSUPER", "SDLK_RSUPER", "SDLK_LMETA", "SDLK_RMETA", "SDLK_MODE", "SDLK_RALT", "SDLK_COMPOSE",
                            "SDLK_MENU", "SDLK_UNKNOWN"});
}

// Names SDL 1.2 gives to modifier keys; Menu and SDLK_UNKNOWN are not counted as modifiers.
bool modifier(std::string_view name) {
    return listed_in(name, {"SDLK_LSHIFT", "SDLK_RSHIFT", "SDLK_LCTRL", "SDLK_RCTRL", "SDLK_LALT", "SDLK_RALT", "SDLK_MODE",
                            "SDLK_LMETA", "SDLK_RMETA", "SDLK_LSUPER", "SDLK_RSUPER", "SDLK_COMPOSE"});
}

// The left keys' scan codes (X keycodes, as SDL 1.2 reports them): Shift,
// Ctrl, Alt, Super. A right modifier or AltGr reported with one of them
// is reported as its left counterpart.
bool left_modifier_scan_code(unsigned scancode) { return scancode == 0x32 || scancode == 0x25 || scancode == 0x40 || scancode == 0x85; }

// What the SDL2-based runtime's text decoder makes of a three-byte UTF-8
// character: the low six bits replaced by those of its middle byte. The
// character itself where that changes nothing, and for every other length.
constexpr unsigned misdecoded(unsigned cp) {
    // Below 0x800 the character takes one or two bytes, above 0xffff four, so only three-byte
    // characters change. Example: 0x20ac keeps 0x2080, and (0x20ac >> 6) & 0x3f = 0x82 & 0x3f =
    // 0x02 fills the low six bits, giving 0x2082.
    if (cp < 0x800 || cp > 0xffff) return cp;
    return (cp & ~0x3fu) | ((cp >> 6) & 0x3f);
}
static_assert(misdecoded(0x20ac) == 0x2082, "the euro sign comes out as a subscript two");
static_assert(misdecoded(0x2116) == 0x2104, "the numero sign comes out as the centre line symbol");
static_assert(misdecoded(0x2032) == 0x2000, "the prime comes out as an en quad");
static_assert(misdecoded(0xe9) == 0xe9 && misdecoded(0x1f600) == 0x1f600, "one-, two- and four-byte characters are right");

// Zero is excluded because lines use 0 for no character; DEL (0x7f) counts as control.
constexpr bool control(unsigned cp) { return cp != 0 && (cp < 0x20 || cp == 0x7f); }

// A modifier counts as held if it is in the key's own spec or in the modifiers added for this
// comparison.
bool held(const KeyComparison& key, std::initializer_list<xkb_keysym_t> syms) {
    const auto in = [&](xkb_keysym_t m) { return std::find(syms.begin(), syms.end(), m) != syms.end(); };
    return std::any_of(key.spec.modifiers.begin(), key.spec.modifiers.end(), in) || std::any_of(key.added.begin(), key.added.end(), in);
}
bool held_control(const KeyComparison& key) { return held(key, {XKB_KEY_Control_L, XKB_KEY_Control_R}); }
bool held_alt(const KeyComparison& key) { return held(key, {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R}); }
bool held_shift(const KeyComparison& key) { return held(key, {XKB_KEY_Shift_L, XKB_KEY_Shift_R}); }

// True for the dead key or Multi_key itself and for a key whose context says it followed one.
bool after_dead_key(const KeyComparison& key) {
    return is_dead_keysym(key.spec.sym) || key.spec.sym == XKB_KEY_Multi_key || key.context.find("after dead_") != std::string::npos ||
           key.context.find("after Multi_key") != std::string::npos;
}

// AltGr is taken as involved when a level-three or Mode_switch key is held, or when either runtime
// reported a line named SDLK_MODE or SDLK_RALT.
bool involves_altgr(const KeyComparison& key, const std::vector<ReportLine>& lines) {
    if (held(key, {XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch})) return true;
    return std::any_of(lines.begin(), lines.end(), [](const ReportLine& line) { return line.name == "SDLK_MODE" || line.name == "SDLK_RALT"; });
}

// How likely two lines report the same event: 0 when they cannot.
int affinity(const ReportLine& a, const ReportLine& b) {
    // Identical lines score 8. Otherwise points add up: same name 4, same nonzero scan code 3,
    // same modifier status 1, both or neither with a character 1, same nonzero character 2.
    // Example: same name and scan code, characters 0x61 and 0x41, no modifiers: 4 + 3 + 1 + 1 = 9.
    if (a == b) return 8;
    int score = 0;
    if (a.name == b.name) score += 4;
    if (a.scancode == b.scancode && a.scancode != 0) score += 3;
    if (modifier(a.name) == modifier(b.name) && (modifier(a.name) || renamed_modifier(a.name) == renamed_modifier(b.name))) score += 1;
    if ((a.unicode == 0) == (b.unicode == 0)) score += 1;
    if (a.unicode == b.unicode && a.unicode != 0) score += 2;
    // Nothing links the two lines (different names, modifier status, scan codes and characters,
    // and neither is a renamed modifier), so align never pairs them.
    if (a.name != b.name && modifier(a.name) != modifier(b.name) && !renamed_modifier(a.name) && !renamed_modifier(b.name) &&
        a.scancode != b.scancode && a.unicode != b.unicode) {
        return 0;
    }
    return score;
}

// A line of the reference and the target's line for the same event; -1
// where one side has none.
struct Row {
    // Indexes into the reference's and the target's line vectors.
    int a = -1, b = -1;
};

// The alignment with the most affinity, the lines kept in their order.
std::vector<Row> align(const std::vector<ReportLine>& a, const std::vector<ReportLine>& b) {
    // Dynamic programming over suffixes: best(i, j) is the highest total affinity that pairs lines
    // from a[i..] and b[j..] without crossing, with each line used at most once.
    const std::size_t n = a.size(), m = b.size();
    std::vector<int> best((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return best[i * (m + 1) + j]; };
    // Filled from the end, so the cells to the right and below are already final; row n and column
    // m stay 0 as the empty-suffix base.
    for (std::size_t i = n + 1; i-- > 0;) {
        for (std::size_t j = m + 1; j-- > 0;) {
            if (i == n || j == m) continue;
            int score = std::max(at(i + 1, j), at(i, j + 1));
            // Only a positive affinity may pair two lines; a zero keeps them on separate rows.
            if (const int fit = affinity(a[i], b[j]); fit > 0) score = std::max(score, fit + at(i + 1, j + 1));
            at(i, j) = score;
        }
    }
    // Walks the table from the start again, taking the first step that reaches the stored optimum:
    // a pair first, then a lone reference line, then a lone target line.
    std::vector<Row> rows;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m) {
            const int fit = affinity(a[i], b[j]);
            if (fit > 0 && at(i, j) == fit + at(i + 1, j + 1)) {
                rows.push_back({int(i++), int(j++)});
                continue;
            }
        }
        // When i has reached n, only target lines remain, and the else branch emits them one by
        // one.
        if (i < n && (j == m || at(i, j) == at(i + 1, j))) rows.push_back({int(i++), -1});
        else rows.push_back({-1, int(j++)});
    }
    return rows;
}

// Holds a reference to the key, so a Facts must not outlive the KeyComparison it was built from.
struct Facts {
    const KeyComparison& key;
    // Decided once per layout by latin_letters, not per key.
    bool latin;
    bool altgr;        // AltGr is held for the key on either side
    bool silent;       // one side gave no line at all
};

// The causes of a character that differs on a row.
DifferenceClass character_cause(const Facts& f, const ReportLine& x, const ReportLine& y) {
    // Checks run in a fixed order and the first match wins, so for instance a misdecoded character
    // under Ctrl is classed as decoding, not as a Ctrl character.
    const unsigned u = x.unicode, v = y.unicode;
    const xkb_keysym_t sym = f.key.spec.sym;
    // Tested both ways because either runtime may be the reference.
    if (u != 0 && v != 0 && (misdecoded(u) == v || misdecoded(v) == u)) return DifferenceClass::utf8_decoding;
    const bool enter_or_tab = sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter || sym == XKB_KEY_Tab || sym == XKB_KEY_ISO_Left_Tab;
    // Ctrl must not be held, so Ctrl+Shift+Return falls through to the Ctrl rule below.
    if (enter_or_tab && held_shift(f.key) && !held_control(f.key) && (control(u) || control(v))) {
        return DifferenceClass::windows_control_code;
    }
    // Control character on exactly one side.
    if (held_control(f.key) && control(u) != control(v)) return DifferenceClass::ctrl_character;
    // A character on exactly one side.
    if (held_alt(f.key) && (u == 0) != (v == 0)) return DifferenceClass::alt_no_text;
    if ((sym == XKB_KEY_Delete || sym == XKB_KEY_KP_Delete) && ((u == 0x7f && v == 0) || (u == 0 && v == 0x7f))) {
        return DifferenceClass::delete_character;
    }
    // Tried before the dead-key and AltGr rules, so a spare key's character on a modifier line
    // wins over them.
    if (f.key.spare && (modifier(x.name) || modifier(y.name))) return DifferenceClass::character_on_modifier;
    if (after_dead_key(f.key)) return DifferenceClass::dead_key;
    return f.altgr ? DifferenceClass::altgr_character : DifferenceClass::character;
}

// The causes of one aligned pair of lines that differ.
Causes row_causes(const Facts& f, const ReportLine& x, const ReportLine& y) {
    // Several classes can accumulate for one pair; the dead-key text case and the unknown-keycode
    // case return at once.
    Causes causes;
    // After a dead key, one runtime may give the composed character as
    // text alone (no key, scan code 0) where the other gives it on the key.
    const auto text_alone = [](const ReportLine& line) { return line.scancode == 0 && line.unicode != 0 && line.name == "SDLK_UNKNOWN"; };
    // Exactly one side gave the composed character as text alone; nothing else about the pair is
    // classified.
    if (after_dead_key(f.key) && text_alone(x) != text_alone(y)) {
        causes.add(DifferenceClass::dead_key);
        return causes;
    }
    const bool character_differs = x.unicode != y.unicode;
    if (character_differs) causes.add(character_cause(f, x, y));
    // A spare keycode's keysym, or any key's, that one runtime cannot name.
    const bool unknown_x = x.name == "SDLK_UNKNOWN" && x.scancode == 0, unknown_y = y.name == "SDLK_UNKNOWN" && y.scancode == 0;
    // Only one side lost the key name; modifier lines are left to the scan code rules below.
    if (unknown_x != unknown_y && !modifier(x.name) && !modifier(y.name)) {
        causes.add(f.key.spare ? DifferenceClass::spare_keycode : DifferenceClass::unknown_keycode);
        return causes;
    }
    // A name differing along with the scan code, where the names are not both renamed modifiers,
    // has no specific rule and becomes other.
    if (x.name != y.name) {
        if (renamed_modifier(x.name) && renamed_modifier(y.name)) {
            causes.add(DifferenceClass::key_names);
        } else if (x.scancode == y.scancode) {
            // With the character differing, the name is the character's
            // (the runtime names a key by the text it gives).
            if (!character_differs) causes.add(f.latin ? DifferenceClass::position_names : DifferenceClass::us_keycodes);
        } else {
            causes.add(DifferenceClass::other);
        }
    }
    // Example: a modifier reported with scan code 0x32 on one side and another nonzero code on the
    // other gives modifier_scan_code, because only one of them is a left modifier's code.
    if (x.scancode != y.scancode) {
        const bool either_modifier = modifier(x.name) || modifier(y.name);
        if (either_modifier && x.scancode != 0 && y.scancode != 0 &&
            (left_modifier_scan_code(x.scancode) != left_modifier_scan_code(y.scancode))) {
            causes.add(DifferenceClass::modifier_scan_code);
        } else if (x.scancode == 0 || y.scancode == 0) {
            // One side reports no scan code at all.
            causes.add(DifferenceClass::scan_code_0);
        } else if (x.name == y.name || either_modifier) {
            // Different non-modifier names with different scan codes get no scan code class; the
            // name rule above already added other.
            causes.add(DifferenceClass::other_scan_code);
        }
    }
    return causes;
}

// The causes of a line one side gave and the other did not.
Causes lone_line_causes(const Facts& f, const ReportLine& line) {
    // Branches are exclusive except for text alone after a dead key, which gets both dropped_text
    // and dead_key_silent.
    Causes causes;
    const xkb_keysym_t sym = f.key.spec.sym;
    const bool lock = sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Caps_Lock || sym == XKB_KEY_Scroll_Lock || sym == XKB_KEY_Shift_Lock;
    if (lock) {
        causes.add(DifferenceClass::lock_lines);
    } else if (f.key.spare) {
        // A spare key's lone line is character_on_modifier only if it is a modifier line that
        // carries a character.
        causes.add(modifier(line.name) && line.unicode != 0 ? DifferenceClass::character_on_modifier : DifferenceClass::spare_keycode);
    } else if (line.scancode == 0 && line.unicode != 0) {
        // A character with no key: text the runtime received as text alone.
        causes.add(DifferenceClass::dropped_text);
        // Silent means the other side gave no line at all for this key.
        if (f.silent && after_dead_key(f.key)) causes.add(DifferenceClass::dead_key_silent);
    } else if (after_dead_key(f.key)) {
        causes.add(f.silent ? DifferenceClass::dead_key_silent : DifferenceClass::dead_key);
    } else {
        causes.add(DifferenceClass::other);
    }
    return causes;
}

// Expects a lowercase code point: a to z, plus U+00DF to U+024F without the division sign U+00F7.
bool latin_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 0xdf && cp <= 0x24f && cp != 0xf7); }

}  // namespace

const char* class_id(DifferenceClass which) { return name_of(which).id; }
const char* class_description(DifferenceClass which) { return name_of(which).description; }

// Output follows cause_order, not the order in which causes were added.
std::vector<DifferenceClass> Causes::listed() const {
    std::vector<DifferenceClass> out;
    for (DifferenceClass c : cause_order) {
        if (has(c)) out.push_back(c);
    }
    return out;
}

// The first target is always the reference; the list itself is not read.
std::size_t reference_target(const std::vector<Target>&) { return 0; }

// Only plain keys count: no modifiers, none added, not spare. A letter is a keysym with a
// character whose upper and lower forms differ. Ties, and a layout with no letters, count as
// Latin.
bool latin_letters(const std::vector<KeyComparison>& keys) {
    int latin = 0, other = 0;
    for (const KeyComparison& key : keys) {
        if (!key.spec.modifiers.empty() || !key.added.empty() || key.spare) continue;
        const char32_t cp = xkb_keysym_to_utf32(xkb_keysym_to_lower(key.spec.sym));
        if (cp == 0 || xkb_keysym_to_upper(key.spec.sym) == xkb_keysym_to_lower(key.spec.sym)) continue;  // not a letter
        (latin_letter(cp) ? latin : other) += 1;
    }
    return latin >= other;
}

// Identical line sets yield no causes. ends_keymon is recorded apart from the line comparison, so
// it can be joined by line causes.
PairAnalysis analyse_pair(const KeyComparison& key, std::size_t reference, std::size_t target, bool latin) {
    PairAnalysis result;
    const TargetLines& ref = key.by_target[reference];
    const TargetLines& tgt = key.by_target[target];
    if (same_lines(ref, tgt)) return result;
    if (ref.ended_keymon != tgt.ended_keymon) result.causes.add(DifferenceClass::ends_keymon);
    const std::vector<ReportLine>& a = ref.lines;
    const std::vector<ReportLine>& b = tgt.lines;
    const Facts facts{key, latin, involves_altgr(key, a) || involves_altgr(key, b), a.empty() != b.empty()};
    // Paired lines that are equal add nothing; only differing pairs and lone lines are classified.
    for (const Row& row : align(a, b)) {
        if (row.a >= 0 && row.b >= 0) {
            if (a[row.a] != b[row.b]) result.causes.add(row_causes(facts, a[row.a], b[row.b]));
        } else {
            result.causes.add(lone_line_causes(facts, row.a >= 0 ? a[row.a] : b[row.b]));
        }
    }
    // Lines that differ for no cause a rule names.
    if (result.causes.empty()) result.causes.add(DifferenceClass::other);
    return result;
}

// Any earlier analysis is overwritten, so it can run again on the same report.
void analyse_report(LayoutReport& report) {
    const bool latin = latin_letters(report.keys);
    for (KeyComparison& key : report.keys) {
        key.analysis = KeyAnalysis{};
        key.analysis.against.resize(key.by_target.size());
        // Target 0 is the reference, so its against entry stays empty; the key's causes are the
        // union over all other targets.
        for (std::size_t t = 1; t < key.by_target.size(); ++t) {
            key.analysis.against[t] = analyse_pair(key, 0, t, latin);
            key.analysis.causes.add(key.analysis.against[t].causes);
        }
    }
}
