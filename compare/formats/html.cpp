// keymon-compare's result as one self-contained page: each layout's
// keyboard drawn as inline SVG, each key coloured by the most telling class
// of its differences, and the table below it. A script in the page switches
// the views; nothing comes from elsewhere (no script, style sheet, font or
// image), and without the script the page shows every difference.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string_view>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "changes.h"
#include "analysis.h"
#include "explain.h"
#include "formats.h"

namespace {

// Escapes the four characters that matter in element text and in attribute values, which this file
// always puts between double quotes; every other byte, UTF-8 included, passes through.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// SVG coordinates with one decimal, so 40 becomes "40.0"; snprintf cuts anything longer than the
// buffer.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// How a class looks: a colour, and a letter on the key for readers who do
// not tell the colours apart. Indexed by DifferenceClass.
struct ClassLook {
    // A CSS colour, used as the key's fill and as the legend swatch's background.
    const char* colour;
    // Drawn in the key's top left corner and in the legend; the script reads it back from the
    // legend to relabel keys in other views.
    const char* letter;
};
// Filled by index inside a constexpr lambda, so the table follows DifferenceClass's numbers rather
// than the order written here; a class given no entry keeps null pointers.
constexpr std::array<ClassLook, difference_class_count> class_looks = [] {
    std::array<ClassLook, difference_class_count> looks{};
    looks[int(DifferenceClass::none)] = {"#c8e6c9", ""};
    looks[int(DifferenceClass::ends_keymon)] = {"#000000", "E"};
    looks[int(DifferenceClass::utf8_decoding)] = {"#d55e00", "U"};
    looks[int(DifferenceClass::lock_lines)] = {"#cc79a7", "L"};
    looks[int(DifferenceClass::dead_key)] = {"#0072b2", "D"};
    looks[int(DifferenceClass::character)] = {"#e69f00", "C"};
    looks[int(DifferenceClass::altgr_character)] = {"#f0e442", "A"};
    looks[int(DifferenceClass::ctrl_character)] = {"#ef9a9a", "^"};
    looks[int(DifferenceClass::character_on_modifier)] = {"#8d6e63", "M"};
    looks[int(DifferenceClass::delete_character)] = {"#b39ddb", "X"};
    looks[int(DifferenceClass::spare_keycode)] = {"#009e73", "S"};
    looks[int(DifferenceClass::other)] = {"#ff1744", "?"};
    looks[int(DifferenceClass::other_scan_code)] = {"#56b4e9", "#"};
    looks[int(DifferenceClass::scan_code_0)] = {"#90a4ae", "0"};
    looks[int(DifferenceClass::position_names)] = {"#80cbc4", "P"};
    looks[int(DifferenceClass::key_names)] = {"#bdbdbd", "N"};
    looks[int(DifferenceClass::windows_control_code)] = {"#a1887f", "W"};
    looks[int(DifferenceClass::alt_no_text)] = {"#ffab91", "T"};
    looks[int(DifferenceClass::dead_key_silent)] = {"#1a237e", "d"};
    looks[int(DifferenceClass::dropped_text)] = {"#6a1b9a", "t"};
    looks[int(DifferenceClass::modifier_scan_code)] = {"#b2ebf2", "m"};
    looks[int(DifferenceClass::us_keycodes)] = {"#4db6ac", "K"};
    looks[int(DifferenceClass::unknown_keycode)] = {"#7cb342", "k"};
    return looks;
}();
// Checked at compile time: from first_class on, each class has a letter, and no two share a letter
// or a colour, so the letter alone or the colour alone tells a key's class. An entry left unset
// holds null pointers that the check cannot read, so the build fails. none, with its empty letter,
// would fail the check, so it lies before first_class. Letters compare by case, so "D" and "d"
// count as two.
static_assert([] {
    for (int a = int(first_class); a < difference_class_count; ++a) {
        for (int b = a + 1; b < difference_class_count; ++b) {
            if (std::string_view(class_looks[a].letter) == class_looks[b].letter ||
                std::string_view(class_looks[a].colour) == class_looks[b].colour) {
                return false;
            }
        }
        if (std::string_view(class_looks[a].letter).empty()) return false;
    }
    return true;
}(), "each class its own colour and letter");

// The level a key was typed on: its modifiers, and those its symbol needed.
enum class Level { base, shift, altgr, altgr_shift, ctrl };
struct LevelName {
    // Written into data-diffs and into the level select's values, where the script compares them.
    const char* id;
    // Shown to readers in the panel and in the level select.
    const char* name;
};
// Kept in Level's order, because key_level's result indexes it.
constexpr LevelName level_names[] = {{"base", "base"}, {"shift", "Shift"}, {"altgr", "AltGr"}, {"altgr_shift", "AltGr+Shift"}, {"ctrl", "Ctrl"}};

// Looks for each modifier both among those the key was typed with and among those added for its
// symbol. Ctrl outranks the rest, so Ctrl with Shift and AltGr gives ctrl. Otherwise AltGr
// (ISO_Level3_Shift) and Shift combine: Shift_L typed with ISO_Level3_Shift added gives
// altgr_shift, Shift alone gives shift, and neither gives base.
Level key_level(const KeyComparison& key) {
    const auto holds = [&](std::initializer_list<xkb_keysym_t> syms) {
        for (xkb_keysym_t sym : syms) {
            if (std::count(key.spec.modifiers.begin(), key.spec.modifiers.end(), sym) ||
                std::count(key.added.begin(), key.added.end(), sym)) {
                return true;
            }
        }
        return false;
    };
    if (holds({XKB_KEY_Control_L, XKB_KEY_Control_R})) return Level::ctrl;
    const bool shift = holds({XKB_KEY_Shift_L, XKB_KEY_Shift_R});
    if (holds({XKB_KEY_ISO_Level3_Shift})) return shift ? Level::altgr_shift : Level::altgr;
    return shift ? Level::shift : Level::base;
}

// Each difference of a key typed on a physical key, as the page's script
// reads it: "COMBINATION/LEVEL/TARGET/CLASS[/UNDONE]" for every target whose
// lines differ from the reference's, COMBINATION counting the keys typed on
// it; UNDONE, after --explain, the ids of the changes that undid it, joined
// by commas, or "nothing".
struct KeyDifference {
    // The key's index in the list typed on this keycode. In the change view the script uses it to
    // pair one key's classes on two runtimes.
    std::size_t combination;
    Level level;
    // An index into targets, which the script compares with the runtime select's values.
    std::size_t target;
    // The target's most telling class for this key; it is never none.
    DifferenceClass which;
    // undone_ids' result, empty when --explain did not try the key on this target.
    std::string undone;
};

// A change's id in the page's view: its label up to the versions in
// brackets, blanks as underscores ("SDL_KEYCODE_OPTIONS=none",
// "came_with_sdl12_1.2.68").
std::string change_id(const std::string& label) {
    // Keeps the label up to its first " (", or all of it when there is none, then turns blanks,
    // commas and slashes into underscores. This is needed because the script splits data-diffs on
    // blanks, each entry on slashes and its last field on commas. "SDL_KEYCODE_OPTIONS=none (SDL3
    // 3.2.0 and later)" becomes "SDL_KEYCODE_OPTIONS=none".
    std::string id = label.substr(0, label.find(" ("));
    std::replace(id.begin(), id.end(), ' ', '_');
    std::replace(id.begin(), id.end(), ',', '_');
    std::replace(id.begin(), id.end(), '/', '_');
    return id;
}

// Empty for a key --explain did not try, which drops the last field from its entry. "nothing" when
// the key was tried and no change undid it, which matches the undone select's "nothing" option.
std::string undone_ids(const Explanation& explained) {
    if (!explained.tried) return "";
    if (explained.undone_by.empty()) return "nothing";
    std::string ids;
    for (const std::string& label : explained.undone_by) ids += (ids.empty() ? "" : ",") + change_id(label);
    return ids;
}

// Each key typed on one keycode gives an entry for each target whose top class is not none. The
// reference gives no entry, and a key whose by_target has no slot at the reference index gives
// none at all. k is the key's position in typed, so two targets' entries for one key share it.
std::vector<KeyDifference> differences_on(const std::vector<Target>& targets, const std::vector<const KeyComparison*>& typed) {
    const std::size_t reference = reference_target(targets);
    std::vector<KeyDifference> found;
    for (std::size_t k = 0; k < typed.size(); ++k) {
        const KeyComparison* key = typed[k];
        for (std::size_t t = 0; t < key->by_target.size(); ++t) {
            if (t == reference || reference >= key->by_target.size()) continue;
            const DifferenceClass which = key->analysis.of(t).top();
            if (which != DifferenceClass::none) {
                found.push_back({k, key_level(*key), t, which, t < key->explained.size() ? undone_ids(key->explained[t]) : ""});
            }
        }
    }
    return found;
}

// "0/base/1/ctrl_character 1/altgr/1/utf8_decoding", as the script reads it.
std::string diffs_attribute(const std::vector<KeyDifference>& found) {
    // Joins entries by blanks and adds the undone field only when it is not empty. An untried
    // key's entry therefore has four fields, and the script reads its fifth as undefined.
    std::string diffs;
    for (const KeyDifference& d : found) {
        diffs += (diffs.empty() ? "" : " ") + std::to_string(d.combination) + "/" + level_names[int(d.level)].id + "/" +
                 std::to_string(d.target) + "/" + class_id(d.which) + (d.undone.empty() ? "" : "/" + escaped(d.undone));
    }
    return diffs;
}

// The most telling class among `found`; none when it is empty.
DifferenceClass top_cause(const std::vector<KeyDifference>& found) {
    // Starts at none and takes a class only when its cause_rank is lower than the one held, so the
    // lowest rank wins and an empty list gives none.
    DifferenceClass top = DifferenceClass::none;
    for (const KeyDifference& d : found) {
        if (cause_rank(d.which) < cause_rank(top)) top = d.which;
    }
    return top;
}

// The keys typed on each keycode of a report, spare keycodes left out.
using TypedOn = std::map<xkb_keycode_t, std::vector<const KeyComparison*>>;
// The pointers point into report.keys, so the map must not outlive the report. Within each keycode
// the keys keep their report order, which fixes the combination numbers that differences_on hands
// out.
TypedOn keys_by_keycode(const LayoutReport& report) {
    TypedOn typed_on;
    for (const KeyComparison& key : report.keys) {
        if (!key.spare) typed_on[key.code].push_back(&key);
    }
    return typed_on;
}

// A drawn key's colour: its most telling class, and the attributes the
// page's script recolours it from ("" for a key nothing was typed on).
struct KeyCause {
    // none both when nothing typed on the key differs and when nothing was typed on it.
    DifferenceClass cause = DifferenceClass::none;
    // Empty for an untyped keycode. The script looks only at elements with data-diffs, so it
    // leaves that key's state colour alone.
    std::string attributes;
};
// An untyped keycode returns the defaults. A typed one always gets data-cause, none included, and
// a data-diffs that may be empty. These attributes go on the key's group in the large drawing and
// on its polygon in the small one.
KeyCause key_cause(const std::vector<Target>& targets, const TypedOn& typed_on, xkb_keycode_t code) {
    const auto typed = typed_on.find(code);
    if (typed == typed_on.end()) return {};
    const std::vector<KeyDifference> found = differences_on(targets, typed->second);
    const DifferenceClass cause = top_cause(found);
    return {cause, " data-cause=\"" + std::string(class_id(cause)) + "\" data-diffs=\"" + diffs_attribute(found) + "\""};
}

// Writes one rule per class, none included, colouring an SVG key by fill and a legend swatch by
// background, both from data-cause as written here or rewritten by the script. These rules win
// over the state colours: by specificity in the large drawing, and by coming later in the survey's
// small one. A missing key therefore shows its class colour and keeps only its dashed outline.
// fixed and broke are the values the script writes in the change view, and their legend items show
// only while the script has put changing on the body.
std::string class_styles() {
    std::string css;
    for (int c = 0; c < difference_class_count; ++c) {
        const std::string id = class_id(DifferenceClass(c));
        css += ".key[data-cause=\"" + id + "\"] polygon, polygon[data-cause=\"" + id + "\"], .legend .c-" + id +
               " { fill: " + class_looks[c].colour + "; background: " + class_looks[c].colour + "; }\n";
    }
    // Dark fills take light letters.
    css += ".key[data-cause=\"ends_keymon\"] text, .key[data-cause=\"dead_key\"] text { fill: #fff; }\n";
    // The change view's two states.
    css += ".key[data-cause=\"fixed\"] polygon, polygon[data-cause=\"fixed\"], .legend .c-fixed { fill: #2e7d32; "
           "background: #2e7d32; color: #fff; }\n"
           ".key[data-cause=\"broke\"] polygon, polygon[data-cause=\"broke\"], .legend .c-broke { fill: #6a1b9a; "
           "background: #6a1b9a; color: #fff; }\n"
           ".key[data-cause=\"fixed\"] text, .key[data-cause=\"broke\"] text { fill: #fff; }\n"
           ".legend .change { display: none; } .changing .legend .change { display: list-item; }\n"
           ".changing .legend li[data-class] { display: none; }\n";
    return css;
}

// Shared by both pages. A key's panel is shown by ".key:hover + .info", which needs each panel's
// group to come right after its key's group. The hint is hidden with :has while any key is pointed
// at or focused.
const char* const style = R"(:root { --agree: #c8e6c9; --differ: #ef9a9a; --missing: #ffd54f; --untyped: #eeeeee; }
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
svg.keyboard { width: 100%; max-width: 1200px; height: auto; display: block; }
.key polygon { stroke: #555; stroke-width: 4; }
.key text { font-size: 48px; text-anchor: middle; dominant-baseline: central; pointer-events: none; }
.key:focus { outline: none; }
.key:focus polygon, .key:hover polygon { stroke: #000; stroke-width: 12; }
.agree polygon { fill: var(--agree); }
.differ polygon { fill: var(--differ); }
.missing polygon { fill: var(--missing); }
.untyped polygon { fill: var(--untyped); }
.legend .agree { background: var(--agree); }
.legend .differ { background: var(--differ); }
.legend .missing { background: var(--missing); }
.legend .untyped { background: var(--untyped); }
.key.missing polygon { stroke-dasharray: 16 8; }
.key .letter { font-size: 34px; font-weight: bold; text-anchor: start; dominant-baseline: hanging; }
.legend .swatch { display: inline-block; min-width: 1.4em; text-align: center; font-weight: bold; border: 1px solid #555; }
.legend .c-ends_keymon, .legend .c-dead_key { color: #fff; }
ul.legend { columns: 2 30em; padding-left: 0; }
.legend li { list-style: none; margin: 0.1em 0; break-inside: avoid; }
.legend li.hidden { opacity: 0.35; }
.views label { margin-right: 1em; }
.info { display: none; }
.info text { font-size: 44px; font-family: monospace; }
.info .heading { font-family: sans-serif; font-weight: bold; }
.key:hover + .info, .key:focus + .info { display: inline; }
svg:has(.key:hover) .hint, svg:has(.key:focus) .hint { display: none; }
table { border-collapse: collapse; margin-top: 1em; }
td, th { border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; text-align: left; }
code { white-space: pre; }
)";

// A line of the panel below the keyboard: a heading (the key typed), or
// one of its report lines.
struct PanelLine {
    std::string text;
    // Headings are drawn bold in sans-serif. Other lines use the monospace .info font, so padded
    // labels line up.
    bool heading = false;
};

// The panel of one physical key: each key typed on it, with every target's lines.
std::vector<PanelLine> panel_lines(const std::vector<Target>& targets, const std::vector<const KeyComparison*>& typed) {
    // Labels are padded to the longest short name plus two, so every target's lines start in one
    // column: with "classic" and "unstable" the width is 10, and "classic:" gets two blanks. A
    // target's first line carries its label and the following ones only blanks. A class line, with
    // the class's letter and the causes against the reference, follows when the target's top class
    // is not none; an arrow line follows when --explain tried the key there.
    std::size_t label_width = 0;
    for (const Target& target : targets) label_width = std::max(label_width, target.short_name.size() + 2);
    const std::size_t reference = reference_target(targets);
    std::vector<PanelLine> lines;
    for (const KeyComparison* key : typed) {
        lines.push_back({key->spec.text + " (" + level_names[int(key_level(*key))].name + ")" + key_notes(*key), true});
        for (std::size_t t = 0; t < key->by_target.size() && t < targets.size(); ++t) {
            const TargetLines& report = key->by_target[t];
            std::string label = targets[t].short_name + ":";
            label.resize(label_width, ' ');
            if (report.lines.empty()) lines.push_back({label + (report.answered ? "nothing" : "no answer")});
            for (const ReportLine& line : report.lines) {
                lines.push_back({label + quoted_line(line.line)});
                label = std::string(label_width, ' ');
            }
            const Causes causes = key->analysis.of(t);
            const DifferenceClass which = causes.top();
            if (which != DifferenceClass::none) {
                lines.push_back({std::string(label_width, ' ') + "[" + class_looks[int(which)].letter + "] against " +
                                 targets[reference].short_name + ": " + causes_words(causes)});
            }
            if (t < key->explained.size() && key->explained[t].tried) {
                lines.push_back({std::string(label_width, ' ') + "→ " + explanation_words(key->explained[t])});
            }
        }
    }
    return lines;
}

// Draws each key of the drawing as a focusable group with its outline, class letter, label and
// title, followed by its hidden panel. A keycode that was typed but is not in the drawing gets no
// key. A drawn key with nothing typed on it gets no letter and the panel "not typed".
std::string draw_keyboard(const std::vector<Target>& targets, const LayoutReport& report) {
    const KeyboardDrawing& keyboard = report.keyboard;
    const TypedOn typed_on = keys_by_keycode(report);
    constexpr double line_height = 56, margin = 40;
    // Every panel is drawn in the same place below the keyboard, so the height must leave room for
    // the longest. panel_size is the most lines of any typed keycode's panel plus its heading, and
    // at least 2 for an untyped key.
    std::size_t panel_size = 2;  // the key's own heading, and "not typed"
    for (const auto& [code, keys] : typed_on) panel_size = std::max(panel_size, panel_lines(targets, keys).size() + 1);
    const double panel_top = keyboard.height + margin;
    // With a keyboard 600 high and panel_size 5, panels start at 640, their first line sits at
    // 696, and the drawing is 640 + 40 + 5 × 56 = 960 high.
    const double height = panel_top + margin + line_height * double(panel_size);
    std::string svg = "<svg class=\"keyboard\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      number(keyboard.width) + " " + number(height) + "\" role=\"img\" aria-label=\"keyboard, layout " +
                      escaped(report.layout) + "\">\n";
    svg += "<text x=\"" + number(margin) + "\" y=\"" + number(panel_top + line_height) +
           "\" class=\"hint\" font-size=\"44\" fill=\"#666\">Point at a key, or focus it with Tab, to see its lines.</text>\n";
    for (const DrawnKey& key : keyboard.keys) {
        const auto typed = typed_on.find(key.code);
        const KeyState state = physical_key_state(report.keys, key.code);
        const auto [cause, cause_attributes] = key_cause(targets, typed_on, key.code);
        // The outline's bounding box places the letter 12 right of and 10 below its top left
        // corner, and the label at its centre; an empty outline puts both near the origin.
        double left = key.outline.empty() ? 0 : key.outline[0].x, right = left;
        double top = key.outline.empty() ? 0 : key.outline[0].y, bottom = top;
        std::string points;
        for (const Point& p : key.outline) {
            points += (points.empty() ? "" : " ") + number(p.x) + "," + number(p.y);
            left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
        svg += "<g class=\"key " + std::string(key_state_name(state)) + "\" tabindex=\"0\" data-keysym=\"" +
               escaped(key.keysym) + "\" data-state=\"" + key_state_name(state) + "\" data-keycode=\"" +
               std::to_string(key.code) + "\"" + cause_attributes + "><title>" +
               escaped(key.keysym.empty() ? "(no symbol)" : key.keysym) + ": " + key_state_name(state) +
               (cause == DifferenceClass::none ? "" : std::string(", ") + class_description(cause)) +
               "</title><polygon points=\"" + points + "\"/>";
        // The letter is written only for typed keys, and the script replaces its text on every
        // change of view.
        if (typed != typed_on.end()) {
            svg += "<text class=\"letter\" x=\"" + number(left + 12) + "\" y=\"" + number(top + 10) + "\">" +
                   escaped(class_looks[int(cause)].letter) + "</text>";
        }
        if (!key.label.empty()) {
            svg += "<text x=\"" + number((left + right) / 2) + "\" y=\"" + number((top + bottom) / 2) + "\">" +
                   escaped(key.label) + "</text>";
        }
        svg += "</g>";
        // The panel sits right after its key, so that CSS alone shows it
        // while the key is pointed at or focused.
        svg += "<g class=\"info\">";
        // The panel's own heading names the drawn key. The typed keys' lines follow it, or the
        // line "not typed", which is also marked as a heading.
        std::vector<PanelLine> lines = {{"key " + (key.keysym.empty() ? std::string("(no symbol)") : key.keysym) +
                                             ", keycode " + std::to_string(key.code) + ": " + key_state_name(state) +
                                             (cause == DifferenceClass::none ? "" : std::string(", ") + class_description(cause)),
                                         true}};
        if (typed == typed_on.end()) {
            lines.push_back({"not typed", true});
        } else {
            for (PanelLine& line : panel_lines(targets, typed->second)) lines.push_back(std::move(line));
        }
        // Lines start one line height below panel_top, the same line as the hint, so every panel
        // covers the same rows.
        double y = panel_top + line_height;
        for (const PanelLine& line : lines) {
            svg += "<text x=\"" + number(margin) + "\" y=\"" + number(y) + "\"" + (line.heading ? " class=\"heading\"" : "") +
                   " xml:space=\"preserve\">" + escaped(line.text) + "</text>";
            y += line_height;
        }
        svg += "</g>\n";
    }
    return svg + "</svg>\n";
}

// How many drawn keys each class colours, over the given reports.
std::array<std::size_t, difference_class_count> cause_counts(const std::vector<Target>& targets, const ReportList& reports) {
    // Counts only drawn keys with something typed on them, each once by its top class (none
    // included), over every layout. These are the legend's numbers until the script recounts for
    // the chosen view.
    std::array<std::size_t, difference_class_count> counts{};
    for (const LayoutReport* each : reports) {
        const TypedOn typed_on = keys_by_keycode(*each);
        for (const DrawnKey& key : each->keyboard.keys) {
            if (typed_on.count(key.code)) ++counts[int(key_cause(targets, typed_on, key.code).cause)];
        }
    }
    return counts;
}

// The legend: every class in the order of causes, with its colour, letter
// and the keys it colours (the script keeps the counts to the view).
std::string legend(const std::vector<Target>& targets, const ReportList& reports) {
    // The script takes its class order and letters from the data-class items in the order written
    // here, so cause_order also sets the ranks the page uses. The change items start at 0 and are
    // shown and counted only in the change view. The last item has no data-class, so the script
    // leaves it as it is.
    const auto counts = cause_counts(targets, reports);
    std::string out = "<ul class=\"legend\" aria-label=\"classes, most telling first\">\n";
    for (DifferenceClass which : cause_order) {
        const std::string id = class_id(which);
        out += "<li data-class=\"" + id + "\"><span class=\"swatch c-" + id + "\">" + escaped(class_looks[int(which)].letter) +
               "</span> " + escaped(class_description(which)) + ": <span class=\"count\">" + std::to_string(counts[int(which)]) +
               "</span> keys</li>\n";
    }
    out += "<li class=\"change\" data-change=\"fixed\"><span class=\"swatch c-fixed\">+</span> the later runtime fixed a "
           "difference on the key, and broke none: <span class=\"count\">0</span> keys</li>\n"
           "<li class=\"change\" data-change=\"broke\"><span class=\"swatch c-broke\">!</span> the later runtime broke "
           "something on the key: <span class=\"count\">0</span> keys</li>\n";
    return out + "<li><span class=\"swatch c-none\">&#160;</span> all agree; <span class=\"swatch\" style=\"background: "
                 "var(--untyped)\">&#160;</span> not typed; a dashed outline: one reported nothing for a key on it</li>\n</ul>\n";
}

// The views: one class alone or every class but one, one runtime against
// the reference, one level. The URL's fragment holds the view, so that a
// view can be linked to ("#class=but:ctrl_character&runtime=2&level=altgr").
std::string view_controls(const std::vector<Target>& targets, const ReportList& reports) {
    // The select names are the keys the script reads from the form and writes to the fragment. A
    // select left out (change with fewer than three targets, undone without --explain) is dropped
    // from the view. Class values are "only:ID" or "but:ID", which the script splits at the colon;
    // runtime values are target indices, compared with the target field of data-diffs.
    const std::size_t reference = reference_target(targets);
    std::string out = "<form id=\"views\" class=\"views\">\n<label>Classes <select name=\"class\">"
                      "<option value=\"all\">every class</option>";
    for (DifferenceClass which : cause_order) {
        out += "<option value=\"only:" + std::string(class_id(which)) + "\">only " + escaped(class_description(which)) + "</option>";
    }
    for (DifferenceClass which : cause_order) {
        out += "<option value=\"but:" + std::string(class_id(which)) + "\">all but " + escaped(class_description(which)) +
               "</option>";
    }
    out += "</select></label>\n<label>Runtime <select name=\"runtime\"><option value=\"all\">every runtime against " +
           escaped(targets[reference].name) + "</option>";
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (t == reference) continue;
        out += "<option value=\"" + std::to_string(t) + "\">" + escaped(targets[t].name) + " against " +
               escaped(targets[reference].name) + "</option>";
    }
    out += "</select></label>\n<label>Level <select name=\"level\"><option value=\"all\">every level</option>";
    for (const LevelName& level : level_names) {
        out += "<option value=\"" + std::string(level.id) + "\">" + level.name + "</option>";
    }
    out += "</select></label>\n";
    // With several runtimes: what each one changed from the one before it,
    // against the reference, and in which layers the two differ.
    if (targets.size() >= 3) {
        out += "<label>Change <select name=\"change\"><option value=\"none\">none: the classes</option>";
        for (const RuntimeChange& change : runtime_changes(targets, reports)) {
            // The value "FROM-TO" holds two target indices. The script splits it at the dash and
            // compares the two targets' classes key by key.
            out += "<option value=\"" + std::to_string(change.from) + "-" + std::to_string(change.to) + "\">" +
                   escaped(change_heading(targets, change)) + "</option>";
        }
        out += "</select></label>\n";
    }
    // After --explain: only the differences a change undid, or those nothing undid.
    std::vector<std::string> labels;
    const std::vector<Undoing> undoings = what_undoes(targets, reports);
    for (const Undoing& undoing : undoings) {
        // Collects each change label once, in the order met. Entries beginning with "nothing" are
        // left out, because the fixed "nothing" option covers them.
        if (undoing.change.rfind("nothing", 0) != 0 && std::find(labels.begin(), labels.end(), undoing.change) == labels.end()) {
            labels.push_back(undoing.change);
        }
    }
    if (!undoings.empty()) {
        out += "<label>What undoes it <select name=\"undone\"><option value=\"all\">any change or none</option>"
               "<option value=\"nothing\">nothing single undoes it</option>";
        for (const std::string& label : labels) {
            // Each value is change_id of the label, the same id undone_ids writes into data-diffs,
            // so the script can match the two.
            out += "<option value=\"" + escaped(change_id(label)) + "\">undone by " + escaped(label) + "</option>";
        }
        out += "</select></label>\n";
    }
    return out + "</form>\n";
}

// Recolours each key for the view: the most telling class among its
// differences that the view keeps. The class order comes from the legend.
const char* const view_script = R"(<script>
(() => {
  const form = document.getElementById('views');
  if (!form) return;
  const order = [...document.querySelectorAll('.legend li[data-class]')].map(li => li.dataset.class);
  const rank = Object.fromEntries(order.map((id, i) => [id, i]));
  const letters = Object.fromEntries([...document.querySelectorAll('.legend li[data-class]')]
    .map(li => [li.dataset.class, li.querySelector('.swatch').textContent]));
  const names = ['class', 'runtime', 'level', 'change', 'undone'].filter(name => form.elements[name]);
  const fromHash = () => {
    const wanted = new URLSearchParams(location.hash.slice(1));
    for (const name of names) {
      const select = form.elements[name];
      if (wanted.has(name) && [...select.options].some(o => o.value === wanted.get(name))) select.value = wanted.get(name);
    }
  };
  const apply = () => {
    const view = Object.fromEntries(names.map(name => [name, form.elements[name].value]));
    const [mode, chosen] = view.class === 'all' ? ['all', ''] : view.class.split(':');
    const [from, to] = view.change && view.change !== 'none' ? view.change.split('-') : [];
    document.body.classList.toggle('changing', to !== undefined);
    const counts = {};
    for (const key of document.querySelectorAll('[data-diffs]')) {
      let best = 'none';
      const on = {};  // the change view: each combination's class on `from` and on `to`
      for (const entry of key.dataset.diffs.split(' ').filter(Boolean)) {
        const [k, l, t, c, u] = entry.split('/');
        if (view.level !== 'all' && l !== view.level) continue;
        if (view.undone && view.undone !== 'all' && !(u || '').split(',').includes(view.undone)) continue;
        if ((mode === 'only' && c !== chosen) || (mode === 'but' && c === chosen)) continue;
        if (to !== undefined) {
          if (t === from || t === to) (on[k] = on[k] || {})[t] = c;
          continue;
        }
        if (view.runtime !== 'all' && t !== view.runtime) continue;
        if (best === 'none' || rank[c] < rank[best]) best = c;
      }
      if (to !== undefined) {
        let fixed = false, broke = false;
        for (const classes of Object.values(on)) {
          if (classes[from] === classes[to]) continue;
          if (classes[from]) fixed = true;
          if (classes[to]) broke = true;
        }
        best = broke ? 'broke' : fixed ? 'fixed' : 'none';
      }
      key.dataset.cause = best;
      const letter = key.querySelector && key.querySelector('.letter');
      if (letter) letter.textContent = best === 'fixed' ? '+' : best === 'broke' ? '!' : letters[best] || '';
      counts[best] = (counts[best] || 0) + 1;
    }
    for (const li of document.querySelectorAll('.legend li[data-class]')) {
      li.querySelector('.count').textContent = counts[li.dataset.class] || 0;
      li.classList.toggle('hidden', (mode === 'only' && li.dataset.class !== chosen) || (mode === 'but' && li.dataset.class === chosen));
    }
    for (const li of document.querySelectorAll('.legend li[data-change]')) {
      li.querySelector('.count').textContent = counts[li.dataset.change] || 0;
    }
    const hash = new URLSearchParams(view).toString();
    if (location.hash.slice(1) !== hash) history.replaceState(null, '', '#' + hash);
  };
  fromHash();
  form.addEventListener('change', apply);
  window.addEventListener('hashchange', () => { fromHash(); apply(); });
  apply();
})();
</script>
)";

// "classic SDL 1.2 (<code>LIBRARY</code>) and SDL2-based SDL 1.2 (...)".
std::string targets_and_libraries(const std::vector<Target>& targets, const std::vector<std::string>& libraries) {
    // Joins with ", " and puts " and " before the last: three targets give "A (...), B (...) and C
    // (...)". libraries needs an entry for each target; both pages get it from target_libraries
    // with targets.size().
    std::string ran;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        ran += std::string(t == 0 ? "" : t + 1 == targets.size() ? " and " : ", ") + escaped(targets[t].name) + " (<code>" +
               escaped(libraries[t]) + "</code>, " + escaped(describe_whole(targets[t].runtime.identity)) +
               (targets[t].runtime.note.empty() ? "" : "; " + escaped(targets[t].runtime.note)) + ")";
    }
    return ran;
}

// What changed from each runtime to the next, in words, when there are several.
std::string changes_section(const std::vector<Target>& targets, const ReportList& reports, bool list_keys) {
    // Empty with fewer than three targets, like the change view's select.
    if (targets.size() < 3) return "";
    std::string out = "<section>\n<h2>From each runtime to the next</h2>\n";
    for (const RuntimeChange& change : runtime_changes(targets, reports)) {
        out += "<p>" + escaped(change_heading(targets, change)) + "</p>\n<ul>\n";
        for (const std::string& line : change_lines(change, list_keys)) out += "<li>" + escaped(line) + "</li>\n";
        out += "</ul>\n";
    }
    return out + "</section>\n";
}

// keymon's environment, and what each input method changed on each runtime.
std::string environment_section(const std::vector<Target>& targets, const InputEnvironment& environment, const ReportList& reports,
                                bool list_keys) {
    // The input method block is added only when some input method changed something.
    std::string out = "<section>\n<h2>Environment</h2>\n<p>" + escaped(environment_summary(environment)) + "</p>\n";
    const std::vector<InputMethodChange> changes = input_method_changes(targets, reports);
    if (!changes.empty()) out += "<pre>" + escaped(input_method_changes_text(targets, changes, "", "  ", list_keys)) + "</pre>\n";
    return out + "</section>\n";
}

// --explain's view: what undoes each runtime's differences, and what
// nothing does.
std::string undoes_section(const std::vector<Target>& targets, const ReportList& reports, bool list_keys) {
    // undoes_text is empty for a run without --explain, and so is the section; pre keeps the
    // text's indentation.
    const std::string text = undoes_text(targets, reports, "", "  ", list_keys);
    if (text.empty()) return "";
    return "<section id=\"undoes\">\n<h2>What undoes it</h2>\n<pre>" + escaped(text) + "</pre>\n</section>\n";
}

// Code lines go through quoted_line, so control characters and blanks show as escapes; lines such
// as "keymon ended" stay plain text. Lines are joined by br, and lines that differ are bold.
std::string html_cell(const KeyComparison& key, std::size_t target) {
    std::string out;
    for (const CellLine& line : table_cell(key, target)) {
        if (!out.empty()) out += "<br>";
        const std::string text = line.code ? "<code>" + escaped(quoted_line(line.text)) + "</code>" : escaped(line.text);
        out += line.differs ? "<strong>" + text + "</strong>" : text;
    }
    return out;
}

// Without all, keys that agree are left out. The class column uses the key's combined causes
// rather than each target's, and stays empty for a key that agrees.
std::string table(const std::vector<Target>& targets, const LayoutReport& report, bool all) {
    std::string out = "<table>\n<tr><th>key typed</th>";
    for (const Target& target : targets) out += "<th>" + escaped(target.name) + "</th>";
    out += "<th>class</th></tr>\n";
    for (const KeyComparison& key : report.keys) {
        if (!all && !key.differs()) continue;
        out += "<tr><td><code>" + escaped(key.spec.text) + "</code>" + escaped(key_notes(key)) + "</td>";
        for (std::size_t t = 0; t < key.by_target.size(); ++t) out += "<td>" + html_cell(key, t) + "</td>";
        out += std::string("<td>") + (key.differs() ? escaped(causes_words(key.analysis.causes)) : "") + "</td></tr>\n";
    }
    return out + "</table>\n";
}

}  // namespace

// Builds the title from every layout's name and writes one form and one legend for all layouts, so
// the counts and views cover every layout's keys at once. A section per layout follows, then the
// summary sections. The script goes last so that the form, legend and keys it looks up already
// exist when it runs.
std::string format_html(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all) {
    std::string title = "keymon-compare:";
    for (const LayoutReport& report : reports) title += " " + report.layout;
    const std::string ran = targets_and_libraries(targets, target_libraries(targets.size(), report_list(reports)));
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escaped(title) +
                       "</title>\n<style>\n" + style + class_styles() + "</style>\n</head>\n<body>\n<h1>" + escaped(title) +
                       "</h1>\n" + "<p>Each key typed into keymon on " + ran + ", keymon-compare " + KEYMON_VERSION +
                       ". Each key is coloured by the most telling class of its differences from " +
                       escaped(targets[reference_target(targets)].name) + ", and marked with its letter.</p>\n" +
                       view_controls(targets, report_list(reports)) + legend(targets, report_list(reports));
    for (const LayoutReport& report : reports) {
        // A keyboard with no geometry name is said to be drawn as a grid; the drawing itself is
        // taken from report.keyboard as it is.
        page += "<section>\n<h2>Layout " + escaped(report.layout) + "</h2>\n<p>" + escaped(layout_summary(report)) +
                (report.keyboard.geometry.empty() ? " The X server described no keyboard: the typed keys are drawn as a grid."
                                                  : " Keyboard: " + escaped(report.keyboard.geometry) + ".") +
                "</p>\n" + draw_keyboard(targets, report) +
                (all ? "<p>Every key typed:</p>\n" : "<p>The keys on which they differ:</p>\n") + table(targets, report, all) +
                "</section>\n";
    }
    return page + changes_section(targets, report_list(reports), true) + undoes_section(targets, report_list(reports), true) +
           environment_section(targets, environment, report_list(reports), true) +
           view_script + "</body>\n</html>\n";
}

namespace {

// A keymap's keyboard drawn small: each key's outline coloured by state, its
// keysym and state as its title; no labels or panels.
std::string small_keyboard(const std::vector<Target>& targets, const LayoutReport& report) {
    // The polygons carry the same data-cause and data-diffs as the large drawing's keys, so
    // class_styles and the script recolour them too. With no key groups here, the survey page's
    // own polygon state rules colour the untyped ones.
    const KeyboardDrawing& keyboard = report.keyboard;
    const TypedOn typed_on = keys_by_keycode(report);
    std::string svg = "<svg class=\"small\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(keyboard.width) + " " +
                      number(keyboard.height) + "\" role=\"img\" aria-label=\"keyboard, " + escaped(report.layout) + "\">";
    for (const DrawnKey& key : keyboard.keys) {
        const char* state = key_state_name(physical_key_state(report.keys, key.code));
        std::string points;
        for (const Point& p : key.outline) points += (points.empty() ? "" : " ") + number(p.x) + "," + number(p.y);
        const auto [cause, cause_attributes] = key_cause(targets, typed_on, key.code);
        svg += "<polygon class=\"" + std::string(state) + "\"" + cause_attributes + " points=\"" + points + "\"><title>" +
               escaped(key.keysym) + ": " + (cause == DifferenceClass::none ? state : class_description(cause)) + "</title></polygon>";
    }
    return svg + "</svg>";
}

}  // namespace

// Adds to style the rules that colour small polygons by state, then uses the same form, legend and
// script over every keymap's report. A table of keymaps per class comes next, then a row per
// keymap with its small keyboard.
std::string format_survey_html(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries) {
    std::string page = std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                   "<title>keymon-compare: every keymap</title>\n<style>\n") + style +
                       "svg.small { width: 360px; height: auto; display: block; }\n"
                       ".small polygon { stroke: #555; stroke-width: 6; }\n"
                       "polygon.agree { fill: var(--agree); } polygon.differ { fill: var(--differ); }\n"
                       "polygon.missing { fill: var(--missing); } polygon.untyped { fill: var(--untyped); }\n" +
                       class_styles() + "</style>\n</head>\n<body>\n<h1>keymon-compare: every keymap</h1>\n";
    const std::string ran = targets_and_libraries(targets, target_libraries(targets.size(), report_list(entries)));
    const ReportList compared = report_list(entries);
    page += "<p>" + std::to_string(entries.size()) + " keymaps typed into keymon on " + ran + ", keymon-compare " +
            KEYMON_VERSION + ". Each key is coloured by the most telling class of its differences from " +
            escaped(targets[reference_target(targets)].name) + ".</p>\n" + view_controls(targets, compared) +
            legend(targets, compared);
    // The classes over every keymap, then each keymap's row and keyboard.
    const std::vector<ClassSummary> summary = class_summaries(entries);
    page += "<table>\n<tr><th>class</th><th>keymaps</th></tr>\n";
    // summary is indexed by class number; the rows start at first_class, which leaves none out.
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        page += std::string("<tr><td>") + class_description(DifferenceClass(c)) + "</td><td>" + std::to_string(summary[c].keymaps) + "</td></tr>\n";
    }
    page += "</table>\n<table>\n<tr><th>keymap</th><th>description</th><th>keys typed</th><th>differ</th><th>classes</th><th>keyboard</th></tr>\n";
    for (const SurveyEntry& entry : entries) {
        page += "<tr><td><code>" + escaped(entry_label(entry)) + "</code></td><td>" + escaped(entry.keymap.description) + "</td>";
        // A keymap that failed shows its failure across the last four columns and has no counts or
        // drawing.
        if (!entry.report.failure.empty()) {
            page += "<td colspan=\"4\">failed: " + escaped(entry.report.failure) + "</td></tr>\n";
            continue;
        }
        const auto counts = class_counts(entry.report);
        std::string classes;
        // Lists only the classes with at least one key in this keymap, one per line.
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            if (counts[c]) classes += (classes.empty() ? "" : "<br>") + std::string(class_description(DifferenceClass(c))) + ": " + std::to_string(counts[c]);
        }
        page += "<td>" + std::to_string(entry.report.keys.size()) + "</td><td>" + std::to_string(keys_differing(entry.report.keys)) +
                "</td><td>" + classes + "</td><td>" + small_keyboard(targets, entry.report) + "</td></tr>\n";
    }
    // The survey's sections give counts only and list no keys, unlike the single comparison's
    // page.
    return page + "</table>\n" + changes_section(targets, report_list(entries), false) +
           undoes_section(targets, report_list(entries), false) + environment_section(targets, environment, report_list(entries), false) +
           view_script + "</body>\n</html>\n";
}
