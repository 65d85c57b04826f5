/*
 * Lists XKB layouts, variants and options from the evdev registry through libxkbregistry, then
 * tallies compared reports by difference class. Both registry readers append to the caller's
 * vector in the registry's order and keep only the names asked for. They then fail on the first
 * requested name that matched nothing. The tallies index arrays of difference_class_count by a
 * key's top class. Reports that carry a failure are skipped throughout.
 */
#include "survey.h"
#include "text.h"

#include <xkbcommon/xkbregistry.h>

#include <algorithm>
#include <memory>

std::string keymap_spec(const Keymap& keymap) {
    return keymap.variant.empty() ? keymap.layout : keymap.layout + "(" + keymap.variant + ")";
}

namespace {

// The evdev rules' registry, released by its owner.
using Registry = std::unique_ptr<rxkb_context, decltype(&rxkb_context_unref)>;

// A context whose default ruleset fails to parse is released here, so callers test only for null
// to cover both failures.
Registry read_registry() {
    Registry registry(rxkb_context_new(RXKB_CONTEXT_NO_FLAGS), &rxkb_context_unref);
    if (registry && !rxkb_context_parse_default_ruleset(registry.get())) registry.reset();
    return registry;
}

constexpr const char* unreadable_registry = "the XKB registry cannot be read (Debian package xkb-data)";

}  // namespace

std::string registry_keymaps(const std::vector<std::string>& layouts, std::vector<Keymap>& keymaps) {
    const Registry registry = read_registry();
    if (!registry) return unreadable_registry;
    // A layout with several variants contributes one entry for each, and null fields become "".
    for (rxkb_layout* layout = rxkb_layout_first(registry.get()); layout; layout = rxkb_layout_next(layout)) {
        const char* name = rxkb_layout_get_name(layout);
        const char* variant = rxkb_layout_get_variant(layout);
        const char* description = rxkb_layout_get_description(layout);
        if (!layouts.empty() && std::find(layouts.begin(), layouts.end(), name) == layouts.end()) continue;
        keymaps.push_back({name ? name : "", variant ? variant : "", description ? description : ""});
    }
    // Entries already in `keymaps` before the call also satisfy this check, and entries appended
    // before a failure stay in the vector.
    for (const std::string& wanted : layouts) {
        if (std::none_of(keymaps.begin(), keymaps.end(), [&](const Keymap& k) { return k.layout == wanted; })) {
            return "the XKB registry lists no layout '" + wanted + "'";
        }
    }
    return "";
}

std::string registry_options(const std::vector<std::string>& groups, std::vector<Keymap>& options) {
    const Registry registry = read_registry();
    if (!registry) return unreadable_registry;
    // Each option is stored with its group name in `layout`, which is what the check below matches
    // against.
    for (rxkb_option_group* group = rxkb_option_group_first(registry.get()); group; group = rxkb_option_group_next(group)) {
        const std::string group_name = rxkb_option_group_get_name(group);
        if (!groups.empty() && std::find(groups.begin(), groups.end(), group_name) == groups.end()) continue;
        for (rxkb_option* option = rxkb_option_first(group); option; option = rxkb_option_next(option)) {
            const char* description = rxkb_option_get_description(option);
            options.push_back({group_name, rxkb_option_get_name(option), description ? description : ""});
        }
    }
    // A requested group that exists but holds no options also fails here, since nothing was
    // appended for it.
    for (const std::string& wanted : groups) {
        if (std::none_of(options.begin(), options.end(), [&](const Keymap& k) { return k.layout == wanted; })) {
            return "the XKB registry lists no option group '" + wanted + "'";
        }
    }
    return "";
}

// There is one row per target, all zero at first. `t` is bounded by the key's by_target as well,
// so a key typed for fewer targets counts only those. Each target is classed by its own top class,
// analysis.of(t).
std::vector<ClassCounts> counts_by_target(const std::vector<Target>& targets, const ReportList& reports) {
    std::vector<ClassCounts> counts(targets.size(), ClassCounts{});
    for (const LayoutReport* report : reports) {
        if (!report->failure.empty()) continue;
        for (const KeyComparison& key : report->keys) {
            for (std::size_t t = 0; t < targets.size() && t < key.by_target.size(); ++t) {
                ++counts[t][static_cast<std::size_t>(key.analysis.of(t).top())];
            }
        }
    }
    return counts;
}

// The reference target is left out of both lists. For example, a class with 3 keys for compat and
// none for another target X gives the line "<bullet><class id>: compat (3 keys); not X".
std::string changed_between_runtimes(const std::vector<Target>& targets, const std::vector<ClassCounts>& counts, const char* bullet) {
    const std::size_t reference = reference_target(targets);
    std::string out;
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        std::string have, have_not;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (t == reference) continue;
            const std::size_t n = counts[t][static_cast<std::size_t>(c)];
            if (n) append_item(have, targets[t].name + " (" + std::to_string(n) + (n == 1 ? " key)" : " keys)"));
            else append_item(have_not, targets[t].name);
        }
        // A class that no target has gets no line.
        if (have.empty()) continue;
        out += std::string(bullet) + class_id(DifferenceClass(c)) + ": " + have + (have_not.empty() ? "" : "; not " + have_not) + "\n";
    }
    return out;
}

std::string entry_label(const SurveyEntry& entry) {
    std::string label = entry.report.layout;
    for (const std::string& option : entry.report.options) label += " +" + option;
    return label;
}

// This uses causes.top() over all targets, unlike counts_by_target, which uses each target's own
// class.
std::array<std::size_t, difference_class_count> class_counts(const LayoutReport& report) {
    std::array<std::size_t, difference_class_count> counts{};
    for (const KeyComparison& key : report.keys) ++counts[static_cast<std::size_t>(key.analysis.causes.top())];
    return counts;
}

// `keymaps` counts the entries with at least one key in the class. The example is the first key of
// that class in the first such entry, in entry order.
std::vector<ClassSummary> class_summaries(const std::vector<SurveyEntry>& entries) {
    std::vector<ClassSummary> summary(difference_class_count);
    for (const SurveyEntry& entry : entries) {
        if (!entry.report.failure.empty()) continue;
        const auto counts = class_counts(entry.report);
        for (std::size_t c = 0; c < counts.size(); ++c) {
            if (counts[c] == 0) continue;
            ++summary[c].keymaps;
            summary[c].keys += counts[c];
            if (!summary[c].example.empty()) continue;
            for (const KeyComparison& key : entry.report.keys) {
                if (static_cast<std::size_t>(key.analysis.causes.top()) == c) {
                    summary[c].example = "`" + entry_label(entry) + "` `" + key.spec.text + "`";
                    break;
                }
            }
        }
    }
    return summary;
}

std::vector<KeyComparison> keys_of_class(const LayoutReport& report, DifferenceClass which) {
    std::vector<KeyComparison> keys;
    for (const KeyComparison& key : report.keys) {
        if (key.analysis.causes.top() == which) keys.push_back(key);
    }
    return keys;
}

// The pointers refer into `entries`, so the list is valid only while that vector is neither
// destroyed nor reallocated.
ReportList report_list(const std::vector<SurveyEntry>& entries) {
    ReportList list;
    for (const SurveyEntry& entry : entries) list.push_back(&entry.report);
    return list;
}
