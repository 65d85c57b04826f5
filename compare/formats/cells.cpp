// What the text, Markdown and the page have in common.
#include <algorithm>
#include <cstdio>

#include "changes.h"
#include "analysis.h"
#include "explain.h"
#include "formats.h"
#include "text.h"

// Finds the text field by stepping past the first three blanks, and returns a line with fewer than
// three blanks unchanged. An empty field returns the line without its last blank. A field whose
// every byte is above 0x20 and not 0x7f is left alone; bytes from 0x80 up count as plain. Any
// other field is quoted: "1 2 3 a b" becomes 1 2 3 "a b", a lone carriage return becomes "\r", and
// other control bytes become \xNN.
std::string quoted_line(const std::string& line) {
    std::size_t field = 0, at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) field = ++at;
    }
    if (at == std::string::npos) return line;
    const std::string text = line.substr(field);
    if (text.empty()) return line.substr(0, field - 1);
    bool plain = true;
    for (unsigned char c : text) plain = plain && c > 0x20 && c != 0x7f;
    if (plain) return line;
    std::string quoted = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\r': quoted += "\\r"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '\b': quoted += "\\b"; break;
        case 0x1b: quoted += "\\e"; break;
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                quoted += hex;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return line.substr(0, field) + quoted + "\"";
}

// Empty when the key is on no spare keycode and has no context, so callers can append the result
// straight after the key's name.
std::string key_notes(const KeyComparison& key) {
    std::string notes = key.spare ? "spare keycode" : "";
    if (!key.context.empty()) append_item(notes, key.context);
    return notes.empty() ? "" : " (" + notes + ")";
}

// Spare keys are counted here, not read from the report. Options follow the source after ",
// options " and are joined by commas: layout de, source S, options a and b, 100 keys with 3
// differing and 1 spare give "layout de (S, options a,b): 100 keys typed, 3 differ (1 on a spare
// keycode)".
std::string layout_summary(const LayoutReport& report) {
    const std::size_t spare = static_cast<std::size_t>(
        std::count_if(report.keys.begin(), report.keys.end(), [](const KeyComparison& key) { return key.spare; }));
    std::string options;
    for (const std::string& option : report.options) options += (options.empty() ? ", options " : ",") + option;
    return "layout " + report.layout + " (" + report.source + options + "): " + std::to_string(report.keys.size()) +
           " keys typed, " + std::to_string(keys_differing(report.keys)) + " differ (" + std::to_string(spare) +
           " on a spare keycode)\n";
}

// A target past the end of libraries gets an empty library name rather than failing. The runtime's
// note follows in brackets when it is set.
std::string library_lines(const std::vector<Target>& targets, const std::vector<std::string>& libraries, const char* line_end) {
    std::string out;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const Runtime& runtime = targets[t].runtime;
        out += targets[t].short_name + ": " + (t < libraries.size() ? libraries[t] : "") + ", " + describe_whole(runtime.identity) +
               (runtime.note.empty() ? "" : " (" + runtime.note + ")") + line_end;
    }
    return out;
}

std::string environment_lines(const std::vector<Target>& targets, const InputEnvironment& environment, const ReportList& reports,
                              const char* heading_prefix, const char* line_prefix, bool list_keys) {
    return std::string(heading_prefix) + "environment: " + environment_summary(environment) + "\n" +
           input_method_changes_text(targets, input_method_changes(targets, reports), heading_prefix, line_prefix, list_keys);
}

// The first listed class is given by its description and the rest only by id, with "; also "
// before the second and ", " before each one after it. With nothing listed, the description of
// none stands alone.
std::string causes_words(Causes causes) {
    const std::vector<DifferenceClass> listed = causes.listed();
    std::string out = listed.empty() ? class_description(DifferenceClass::none) : class_description(listed[0]);
    for (std::size_t c = 1; c < listed.size(); ++c) out += std::string(c == 1 ? "; also " : ", ") + class_id(listed[c]);
    return out;
}

std::string key_verdict(const KeyComparison& key, const std::vector<Target>& targets, const std::string& separator) {
    // With one or two targets the key's combined causes are the verdict. With more, each target
    // but the reference gets its own part, and a target with no causes reads "as" followed by the
    // reference's name.
    if (targets.size() <= 2) return causes_words(key.analysis.causes);
    const std::size_t reference = reference_target(targets);
    std::string out;
    for (std::size_t t = 0; t < targets.size() && t < key.by_target.size(); ++t) {
        if (t == reference) continue;
        const Causes causes = key.analysis.of(t);
        out += (out.empty() ? "" : separator) + targets[t].name + ": " +
               (causes.empty() ? "as " + targets[reference].name : causes_words(causes));
    }
    return out;
}

// Returns "" for a key that was not tried, so callers can drop it; when several changes undid the
// key, their words are joined by "; ".
std::string explanation_words(const Explanation& explained) {
    if (!explained.tried) return "";
    if (explained.undone_by.empty()) {
        return "nothing single undoes it" + (explained.layer.empty() ? std::string() : "; report it to " + explained.layer);
    }
    std::string out;
    for (const std::string& change : explained.undone_by) {
        // A layer's trial names itself ("came with ..."); a setting is what undoes it.
        const std::string words = change.rfind("came with ", 0) == 0 ? change : "undone by " + change;
        out += (out.empty() ? "" : "; ") + words;
    }
    return out;
}

std::string key_explanation(const KeyComparison& key, const std::vector<Target>& targets, const std::string& separator) {
    std::string out;
    // Goes only as far as both lists reach, and skips targets whose words are empty, which are
    // those --explain did not try.
    for (std::size_t t = 0; t < key.explained.size() && t < targets.size(); ++t) {
        const std::string words = explanation_words(key.explained[t]);
        if (!words.empty()) out += (out.empty() ? "" : separator) + targets[t].name + ": " + words;
    }
    return out;
}

std::string undoes_text(const std::vector<Target>& targets, const ReportList& reports, const char* heading_prefix,
                        const char* line_prefix, bool list_keys) {
    std::string out;
    // shown starts at targets.size(), an index no target has, so the first entry always opens a
    // heading. After that a heading opens each time the target changes, which relies on
    // what_undoes giving each target's entries together. The first heading gets no heading_prefix.
    std::size_t shown = targets.size();
    for (const Undoing& undoing : what_undoes(targets, reports)) {
        if (undoing.target != shown) {
            shown = undoing.target;
            out += std::string(out.empty() ? "" : heading_prefix) + "what undoes " + targets[shown].name + "'s differences (--explain):\n";
        }
        std::string line = std::string(line_prefix) + undoing.change + ": " + std::to_string(undoing.keys.size()) +
                           (undoing.keys.size() == 1 ? " key" : " keys");
        if (list_keys) {
            for (std::size_t k = 0; k < undoing.keys.size(); ++k) line += (k ? ", " : ": ") + undoing.keys[k];
        }
        out += line + "\n";
    }
    return out;
}

std::vector<CellLine> table_cell(const KeyComparison& key, std::size_t target) {
    const TargetLines& lines = key.by_target[target];
    bool others_ended = false;
    // This target's "keymon ended" line is bold only when some target's ended_keymon differs from
    // this one's; when every target ended, the line tells them apart in nothing.
    for (const TargetLines& other : key.by_target) others_ended = others_ended || other.ended_keymon != lines.ended_keymon;
    // With no lines the cell is a single plain line, never bold, apart from keymon ending when the
    // targets disagree on it.
    if (lines.lines.empty()) {
        if (lines.ended_keymon) return {{"keymon ended", false, others_ended}};
        return {{lines.answered ? "nothing" : "no answer", false, false}};
    }
    std::vector<CellLine> cell;
    for (std::size_t row = 0; row < lines.lines.size(); ++row) {
        bool same = true;
        // A row is bold when any target has no line at that row or a different report line there.
        // The target itself always matches, so a row is never bold for it alone.
        for (const TargetLines& other : key.by_target) same = same && row < other.lines.size() && other.lines[row] == lines.lines[row];
        cell.push_back({lines.lines[row].line, true, !same});
    }
    if (lines.ended_keymon) cell.push_back({"keymon ended", false, others_ended});
    return cell;
}
