// keymon-compare's result as JSON, for programs.
#include <nlohmann/json.hpp>

#include "changes.h"
#include "analysis.h"
#include "explain.h"
#include "formats.h"
#include "report_records.h"

namespace {

// Builds one object per report line of a target (name, scancode, unicode, text), keeping the order
// of target.lines; a target with no lines gives an empty array.
nlohmann::ordered_json report_lines(const TargetLines& target) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const ReportLine& line : target.lines) {
        lines.push_back({{"name", line.name}, {"scancode", line.scancode}, {"unicode", line.unicode}, {"text", line.text}});
    }
    return lines;
}

// --explain's findings: for each change and target, the keys it undid
// (none without --explain).
nlohmann::ordered_json undoes_json(const std::vector<Target>& targets, const ReportList& reports) {
    // Starts as an explicit array so that, without --explain findings, the output holds [] rather
    // than null.
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const Undoing& undoing : what_undoes(targets, reports)) {
        // undoing.target is a position in targets, so the output names the target by its id rather
        // than by that position.
        listed.push_back({{"target", targets[undoing.target].id}, {"change", undoing.change}, {"keys", undoing.keys}});
    }
    return listed;
}

// Every cause, most telling first, by id.
nlohmann::ordered_json causes_json(Causes causes) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // Takes Causes by value and emits only the class ids, in the order listed() returns them.
    for (DifferenceClass c : causes.listed()) listed.push_back(class_id(c));
    return listed;
}

// The version each SDL library of the runtime reports ("" for a layer it
// has not), the C library's, and the release its stack comes from.
nlohmann::ordered_json versions_json(const RuntimeIdentity& identity) {
    // Six string fields in a fixed order; ordered_json keeps this order in the dump.
    return {{"sdl12", identity.sdl12}, {"sdl2", identity.sdl2}, {"sdl2_compat", identity.sdl2_compat}, {"sdl3", identity.sdl3},
            {"glibc", identity.glibc}, {"release", identity.release}};
}

// Each neighbour pair's change, by the targets' ids; none with fewer than
// three targets.
nlohmann::ordered_json changes_json(const std::vector<Target>& targets, const ReportList& reports) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // With fewer than three targets this returns the empty array before runtime_changes is ever
    // called.
    if (targets.size() < 3) return listed;
    for (const RuntimeChange& change : runtime_changes(targets, reports)) {
        // Starting each as an explicit object makes a change with nothing fixed or broken dump {}
        // rather than null.
        nlohmann::ordered_json layers = nlohmann::ordered_json::object(), fixed = nlohmann::ordered_json::object(),
                               broke = nlohmann::ordered_json::object();
        // Each layer maps to a two-element array [from, to]; if two entries share a layer name,
        // the later one overwrites the earlier.
        for (const LayerChange& layer : change.layers) layers[layer.layer] = {layer.from, layer.to};
        // Walks every difference class by index from first_class up to difference_class_count, and
        // keeps only classes whose list is non-empty, so fixed and broke hold no empty entries.
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            if (!change.fixed[c].empty()) fixed[class_id(DifferenceClass(c))] = change.fixed[c];
            if (!change.broke[c].empty()) broke[class_id(DifferenceClass(c))] = change.broke[c];
        }
        // from and to are positions in targets and are written as the targets' ids.
        listed.push_back({{"from", targets[change.from].id}, {"to", targets[change.to].id}, {"layers", layers}, {"fixed", fixed}, {"broke", broke}});
    }
    return listed;
}

// Each value of keymon's environment and where it came from ("" for the
// fixed default).
nlohmann::ordered_json environment_json(const InputEnvironment& environment) {
    nlohmann::ordered_json ims = nlohmann::ordered_json::array();
    // Input methods are written by name, in the order environment.input_methods holds them.
    for (InputMethod im : environment.input_methods) ims.push_back(input_method_name(im));
    nlohmann::ordered_json settings = nlohmann::ordered_json::array();
    for (const Setting& setting : environment.settings) {
        settings.push_back({{"name", setting.name}, {"value", setting.value}, {"from", setting.from}});
    }
    // The locale and the input methods each pair their value with its source ("from"), next to a
    // summary line and the full settings list.
    return {{"summary", environment_summary(environment)},
            {"locale", {{"value", environment.locale}, {"from", environment.locale_from}, {"installed", environment.locale_installed}}},
            {"input_methods", {{"value", ims}, {"from", environment.input_method_from}, {"note", environment.input_method_note}}},
            {"settings", settings}};
}

// What each input method changed on each runtime, by the targets' ids.
nlohmann::ordered_json input_method_changes_json(const std::vector<Target>& targets, const ReportList& reports) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const InputMethodChange& change : input_method_changes(targets, reports)) {
        nlohmann::ordered_json changed = nlohmann::ordered_json::object();
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            // As in changes_json, only classes with a non-empty list of changed keys appear.
            if (!change.changed[c].empty()) changed[class_id(DifferenceClass(c))] = change.changed[c];
        }
        listed.push_back({{"from", targets[change.from].id},
                          {"to", targets[change.to].id},
                          {"input_method", input_method_name(targets[change.to].im)},
                          {"changed", changed}});
    }
    return listed;
}

nlohmann::ordered_json targets_json(const std::vector<Target>& targets, const std::vector<std::string>& libraries) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // The range-for binds references into the vector, so &target - targets.data() below is the
    // target's index; libraries must have an entry for every target.
    for (const Target& target : targets) {
        listed.push_back({{"id", target.id},
                          {"name", target.name},
                          {"runtime", target.runtime.name},
                          {"kind", target.runtime.identity.kind == RuntimeKind::classic ? "classic" : "sdl2_based"},
                          {"versions", versions_json(target.runtime.identity)},
                          {"note", target.runtime.note},
                          {"session", session_name(target.session)},
                          {"server", target.server},
                          {"video_driver", target.video_driver.empty() ? "x11" : target.video_driver},
                          {"input_method", input_method_name(target.im)},
                          {"library", libraries[static_cast<std::size_t>(&target - targets.data())]}});
    }
    return listed;
}

// The library of each runtime's first target.
std::string runtime_library(const std::vector<Target>& targets, const std::vector<std::string>& libraries, RuntimeKind kind) {
    // Scans in target order and returns the library of the first target whose runtime has the
    // given kind, or "" when none has it.
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (targets[t].runtime.identity.kind == kind) return libraries[t];
    }
    return "";
}

nlohmann::ordered_json keys_json(const std::vector<Target>& targets, const std::vector<KeyComparison>& keys) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const KeyComparison& key : keys) {
        // The fixed fields come first, so the per-target entries added at the end follow them in
        // the dump.
        nlohmann::ordered_json entry = {{"key", key.spec.text},
                                        {"context", key.context},
                                        {"keycode", key.code},
                                        {"spare_keycode", key.spare},
                                        {"differs", key.differs()}};
        // The overall class and causes appear only for keys that differ; the top cause becomes
        // "class".
        if (key.differs()) {
            entry["class"] = class_id(key.analysis.causes.top());
            entry["causes"] = causes_json(key.analysis.causes);
        }
        // Every other target against the reference.
        nlohmann::ordered_json against = nlohmann::ordered_json::object();
        // The reference target is left out of against_reference, since it is the baseline every
        // other target is judged by.
        const std::size_t reference = reference_target(targets);
        // Bounded by both targets and by_target, so a key with fewer per-target results than there
        // are targets only covers the ones it has.
        for (std::size_t t = 0; t < targets.size() && t < key.by_target.size(); ++t) {
            if (t == reference) continue;
            const Causes causes = key.analysis.of(t);
            // A target counts as differing exactly when its causes against the reference are
            // non-empty.
            against[targets[t].id] = {{"differs", !causes.empty()}, {"class", class_id(causes.top())}, {"causes", causes_json(causes)}};
        }
        entry["against_reference"] = against;
        // --explain's trials: the layer a fault lies in, and what undoes it.
        nlohmann::ordered_json explained = nlohmann::ordered_json::object();
        for (std::size_t t = 0; t < targets.size() && t < key.explained.size(); ++t) {
            // Targets that --explain did not try are skipped, and when none was tried the whole
            // "explained" field is left out.
            if (!key.explained[t].tried) continue;
            explained[targets[t].id] = {{"layer", key.explained[t].layer}, {"undone_by", key.explained[t].undone_by}};
        }
        if (!explained.empty()) entry["explained"] = explained;
        nlohmann::ordered_json ended = nlohmann::ordered_json::array();
        for (std::size_t t = 0; t < targets.size() && t < key.by_target.size(); ++t) {
            // Lists, by id, the targets whose run of this key has ended_keymon set; the field is
            // omitted when the list is empty.
            if (key.by_target[t].ended_keymon) ended.push_back(targets[t].id);
        }
        if (!ended.empty()) entry["ended_keymon"] = ended;
        for (std::size_t t = 0; t < targets.size() && t < key.by_target.size(); ++t) {
            // Each target's id becomes a field of its own holding that target's report lines,
            // after all the named fields.
            entry[targets[t].id] = report_lines(key.by_target[t]);
        }
        listed.push_back(entry);
    }
    return listed;
}

// Indents by two spaces and keeps non-ASCII characters as UTF-8 instead of escaping them; a
// trailing newline ends the text.
std::string dumped(const nlohmann::ordered_json& document) {
    // A text that is not UTF-8 is shown with U+FFFD rather than thrown over.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string format_json(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports) {
    nlohmann::ordered_json layouts = nlohmann::ordered_json::array();
    // One entry per layout report, with the number of keys typed, how many of them differ, and
    // each key's full comparison.
    for (const LayoutReport& report : reports) {
        layouts.push_back({{"layout", report.layout},
                           {"source", report.source},
                           {"options", report.options},
                           {"keys_typed", report.keys.size()},
                           {"keys_differ", keys_differing(report.keys)},
                           {"keys", keys_json(targets, report.keys)}});
    }
    // Libraries are resolved once, by target index, and shared by targets_json and both
    // runtime_library calls below.
    const std::vector<std::string> libraries = target_libraries(targets.size(), report_list(reports));
    return dumped({{"version", KEYMON_VERSION},
                   {"targets", targets_json(targets, libraries)},
                   {"reference", targets.empty() ? "" : targets[reference_target(targets)].id},
                   {"classic_library", runtime_library(targets, libraries, RuntimeKind::classic)},
                   {"compat_library", runtime_library(targets, libraries, RuntimeKind::sdl2_based)},
                   {"runtime_changes", changes_json(targets, report_list(reports))},
                   {"environment", environment_json(environment)},
                   {"input_method_changes", input_method_changes_json(targets, report_list(reports))},
                   {"what_undoes", undoes_json(targets, report_list(reports))},
                   {"layouts", layouts}});
}

std::string format_survey_json(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries) {
    nlohmann::ordered_json keymaps = nlohmann::ordered_json::array();
    // One item per surveyed keymap; the label and keymap fields are written whether or not the run
    // failed.
    for (const SurveyEntry& entry : entries) {
        nlohmann::ordered_json item = {{"keymap", entry_label(entry)},
                                       {"layout", entry.keymap.layout},
                                       {"variant", entry.keymap.variant},
                                       {"description", entry.keymap.description},
                                       {"options", entry.report.options}};
        // A failed keymap keeps only its identifying fields plus "failed", and skips the counts
        // and keys, which its report does not provide.
        if (!entry.report.failure.empty()) {
            item["failed"] = entry.report.failure;
            keymaps.push_back(item);
            continue;
        }
        item["keys_typed"] = entry.report.keys.size();
        item["keys_differ"] = keys_differing(entry.report.keys);
        const auto counts = class_counts(entry.report);
        nlohmann::ordered_json classes = nlohmann::ordered_json::object();
        // Unlike changes_json, every class is written here, with zero counts included, so every
        // keymap item has the same set of class fields.
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) classes[class_id(DifferenceClass(c))] = counts[c];
        item["classes"] = classes;
        item["keys"] = keys_json(targets, entry.report.keys);
        keymaps.push_back(item);
    }
    nlohmann::ordered_json classes = nlohmann::ordered_json::array();
    // The summary is indexed by class number, just like the loop below, and tallies per class how
    // many keymaps and keys fall in it.
    const std::vector<ClassSummary> summary = class_summaries(entries);
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        classes.push_back({{"class", class_id(DifferenceClass(c))},
                           {"description", class_description(DifferenceClass(c))},
                           {"keymaps", summary[c].keymaps},
                           {"keys", summary[c].keys}});
    }
    const std::vector<std::string> libraries = target_libraries(targets.size(), report_list(entries));
    // counts holds per-target class tallies over all entries, indexed by target position and then
    // by class.
    const std::vector<ClassCounts> counts = counts_by_target(targets, report_list(entries));
    nlohmann::ordered_json by_target = nlohmann::ordered_json::object();
    for (std::size_t t = 0; t < targets.size(); ++t) {
        // The reference target gets no entry in classes_by_target, because it is the baseline the
        // others are counted against.
        if (t == reference_target(targets)) continue;
        nlohmann::ordered_json per_class = nlohmann::ordered_json::object();
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) per_class[class_id(DifferenceClass(c))] = counts[t][c];
        by_target[targets[t].id] = per_class;
    }
    // Shares the header fields with format_json, then adds the class tables and lists keymaps
    // where format_json lists layouts.
    return dumped({{"version", KEYMON_VERSION},
                   {"targets", targets_json(targets, libraries)},
                   {"reference", targets.empty() ? "" : targets[reference_target(targets)].id},
                   {"classic_library", runtime_library(targets, libraries, RuntimeKind::classic)},
                   {"compat_library", runtime_library(targets, libraries, RuntimeKind::sdl2_based)},
                   {"classes", classes},
                   {"classes_by_target", by_target},
                   {"runtime_changes", changes_json(targets, report_list(entries))},
                   {"environment", environment_json(environment)},
                   {"input_method_changes", input_method_changes_json(targets, report_list(entries))},
                   {"what_undoes", undoes_json(targets, report_list(entries))},
                   {"keymaps", keymaps}});
}
