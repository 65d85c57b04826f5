/*
 * Turns the stored per-key analysis into comparisons between targets, and renders them as text.
 * runtime_changes pairs each target with the nearest earlier one of the same session, window and
 * input method. It then files each key by how its class against the reference moved between them.
 * input_method_changes pairs each target under an input method with its plain twin and classifies
 * the two against each other directly. The text functions walk classes in enumeration order from
 * first_class, so their output follows DifferenceClass, not cause_order.
 */
#include "changes.h"

#include <algorithm>

namespace {

std::vector<LayerChange> layer_changes(const RuntimeIdentity& a, const RuntimeIdentity& b) {
    // The compat prefix is added only when a version is known. So moving from SDL2 to sdl2-compat
    // with the same version string still shows as a change, while an absent layer stays empty.
    const auto sdl2 = [](const RuntimeIdentity& identity) {
        return identity.sdl2.empty() || !identity.sdl2_compat ? identity.sdl2 : "sdl2-compat " + identity.sdl2;
    };
    std::vector<LayerChange> changes;
    for (LayerChange change : {LayerChange{"sdl12", a.sdl12, b.sdl12}, LayerChange{"sdl2", sdl2(a), sdl2(b)},
                               LayerChange{"sdl3", a.sdl3, b.sdl3}, LayerChange{"glibc", a.glibc, b.glibc}}) {
        // Only layers whose labels differ are kept; a layer absent from both runtimes (empty on
        // each) is dropped.
        if (change.from != change.to) changes.push_back(change);
    }
    return changes;
}

std::string keys_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " key" : " keys"); }

std::string class_line(DifferenceClass c, const std::vector<std::string>& keys, const char* verb, bool list_keys) {
    // The verb is joined straight onto the id, so callers pass it with its trailing space ("fixed
    // ") or as "".
    std::string line = std::string(verb) + class_id(c) + " (" + keys_word(keys.size()) + ")";
    if (list_keys) {
        line += ":";
        // The first key follows the colon after a space, later ones after a comma: keys {"a", "b"}
        // give ": a, b".
        for (std::size_t i = 0; i < keys.size(); ++i) line += (i ? ", " : " ") + keys[i];
    }
    return line;
}

}  // namespace

std::vector<RuntimeChange> runtime_changes(const std::vector<Target>& targets, const ReportList& reports) {
    std::vector<RuntimeChange> changes;
    // Target 0 has no earlier target to pair with, so the walk starts at 1.
    for (std::size_t to = 1; to < targets.size(); ++to) {
        std::size_t from = to;
        // Walks back to the nearest earlier target sharing session, window and input method. With
        // no match, the post-decrement at 0 wraps `from` to the largest size_t, caught below as
        // `from >= to`. For to = 1: the check 1 > 0 passes and from becomes 0; if 0 fails, 0 > 0
        // ends the loop with from wrapped.
        while (from-- > 0) {
            if (targets[from].session == targets[to].session && targets[from].window == targets[to].window &&
                targets[from].im == targets[to].im) {
                break;
            }
        }
        if (from >= to) continue;
        RuntimeChange change{from, to, layer_changes(targets[from].runtime.identity, targets[to].runtime.identity), {}, {}};
        for_each_key(reports, [&](const KeyComparison& key, const std::string& label, bool) {
            // A key with no entry for `to` is skipped, so reports typed on fewer targets add
            // nothing.
            if (key.by_target.size() <= to) return;
            // Both classes are against the reference, as analyse_report stored them. of() gives
            // none for the reference itself, so when `from` is target 0 every class of `to` counts
            // as broken.
            const DifferenceClass before = key.analysis.of(from).top(), after = key.analysis.of(to).top();
            if (before == after) return;
            // A key whose class moved from A to B lands in fixed[A] and broke[B]; with none on one
            // side, only the other list grows.
            if (before != DifferenceClass::none) change.fixed[static_cast<std::size_t>(before)].push_back(label);
            if (after != DifferenceClass::none) change.broke[static_cast<std::size_t>(after)].push_back(label);
        });
        changes.push_back(std::move(change));
    }
    return changes;
}

std::vector<InputMethodChange> input_method_changes(const std::vector<Target>& targets, const ReportList& reports) {
    std::vector<InputMethodChange> changes;
    for (std::size_t to = 0; to < targets.size(); ++to) {
        // Each target under an input method is compared with the first target that has none in the
        // same session and window with the same runtime name. Without such a twin it is left out.
        if (targets[to].im == InputMethod::none) continue;
        const auto from = std::find_if(targets.begin(), targets.end(), [&](const Target& t) {
            return t.im == InputMethod::none && t.session == targets[to].session && t.window == targets[to].window &&
                   t.runtime.name == targets[to].runtime.name;
        });
        if (from == targets.end()) continue;
        InputMethodChange change{static_cast<std::size_t>(from - targets.begin()), to, {}};
        for_each_key(reports, [&](const KeyComparison& key, const std::string& label, bool latin) {
            if (key.by_target.size() <= to) return;
            // Classified afresh with the plain twin as reference, not read from the stored
            // analysis, which is against target 0.
            const DifferenceClass changed = analyse_pair(key, change.from, to, latin).top();
            if (changed != DifferenceClass::none) change.changed[static_cast<std::size_t>(changed)].push_back(label);
        });
        changes.push_back(std::move(change));
    }
    return changes;
}

std::string input_method_changes_text(const std::vector<Target>& targets, const std::vector<InputMethodChange>& changes,
                                      const char* heading_prefix, const char* line_prefix, bool list_keys) {
    std::string out;
    for (const InputMethodChange& change : changes) {
        out += std::string(heading_prefix) + "what " + input_method_name(targets[change.to].im) + " changed on " +
               targets[change.from].name + ":\n";
        bool any = false;
        // Classes go in enumeration order from first_class, skipping none, so the listing follows
        // DifferenceClass rather than cause_order.
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            const std::vector<std::string>& keys = change.changed[static_cast<std::size_t>(c)];
            if (keys.empty()) continue;
            out += line_prefix + class_line(DifferenceClass(c), keys, "", list_keys) + "\n";
            any = true;
        }
        if (!any) out += std::string(line_prefix) + "nothing\n";
    }
    return out;
}

std::string change_heading(const std::vector<Target>& targets, const RuntimeChange& change) {
    std::string layers;
    for (const LayerChange& layer : change.layers) {
        // A layer missing on one side reads "none", so a layer only the later runtime has shows as
        // "sdl3 none → " and its version.
        layers += (layers.empty() ? "" : ", ") + layer.layer + " " + (layer.from.empty() ? "none" : layer.from) + " → " +
                  (layer.to.empty() ? "none" : layer.to);
    }
    return "from " + targets[change.from].name + " to " + targets[change.to].name + " (" +
           (layers.empty() ? "the same layers" : layers) + "):";
}

std::vector<std::string> change_lines(const RuntimeChange& change, bool list_keys) {
    std::vector<std::string> lines;
    // Every fixed line comes before every broke line, each group in enumeration order.
    for (const auto& [verb, keys] : {std::pair{"fixed ", &change.fixed}, std::pair{"broke ", &change.broke}}) {
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            const std::vector<std::string>& of_class = (*keys)[static_cast<std::size_t>(c)];
            if (!of_class.empty()) lines.push_back(class_line(DifferenceClass(c), of_class, verb, list_keys));
        }
    }
    // An empty change still gives a line, so each heading from changes_text is followed by at
    // least one.
    if (lines.empty()) lines.push_back("nothing fixed or broken");
    return lines;
}

std::string changes_text(const std::vector<Target>& targets, const std::vector<RuntimeChange>& changes, const char* heading_prefix,
                         const char* line_prefix, bool list_keys) {
    std::string out;
    for (const RuntimeChange& change : changes) {
        out += heading_prefix + change_heading(targets, change) + "\n";
        for (const std::string& line : change_lines(change, list_keys)) out += line_prefix + line + "\n";
    }
    return out;
}
