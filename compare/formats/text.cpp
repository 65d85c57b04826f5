// The report as text, for a terminal.
#include <algorithm>

#include "analysis.h"
#include "changes.h"
#include "formats.h"
#include "survey.h"
#include "text.h"

namespace {

std::string key_heading(const KeyComparison& key) { return key.spec.text + key_notes(key); }

// Counts UTF-8 code points. Bytes of the form 10xxxxxx continue a character and are skipped, so
// "→" (three bytes) counts as one column.
std::size_t width(const std::string& text) {
    std::size_t columns = 0;
    for (unsigned char c : text) columns += (c & 0xc0) != 0x80;
    return columns;
}

// Text already at or past the width is returned unchanged, never cut.
std::string pad(const std::string& text, std::size_t columns) {
    return text + std::string(columns > width(text) ? columns - width(text) : 0, ' ');
}

// The lines a target's cell has: its report lines, and one that says
// keymon ended on the key.
std::size_t rows_of(const TargetLines& target) { return target.lines.size() + (target.ended_keymon ? 1 : 0); }

// After a target's report lines comes the "(keymon ended)" row, if any. Row 0 of a target with
// neither shows "-" or "- (no answer)", and later rows are blank. With two lines and keymon ended,
// rows 0–1 are lines, row 2 the note and row 3 "".
std::string cell(const TargetLines& target, std::size_t row) {
    if (row < target.lines.size()) return quoted_line(target.lines[row].line);
    if (target.ended_keymon && row == target.lines.size()) return "(keymon ended)";
    return row == 0 ? (target.answered ? "-" : "- (no answer)") : "";
}

// Whether every target has the same in `row`.
bool row_agrees(const KeyComparison& key, std::size_t row) {
    // Needs at least one target. A target with fewer rows than `row` disagrees even though its
    // cell would be blank like the others.
    const std::string first = cell(key.by_target.front(), row);
    for (const TargetLines& target : key.by_target) {
        if (row >= rows_of(target) || cell(target, row) != first) return false;
    }
    return true;
}

// Each target's class counts against the reference over every entry, and
// what changed between the runtimes.
std::string versions_text(const std::vector<Target>& targets, const std::vector<SurveyEntry>& entries) {
    const std::vector<ClassCounts> counts = counts_by_target(targets, report_list(entries));
    const std::size_t reference = reference_target(targets);
    std::string out = "\nkeys in each class against " + targets[reference].name + ", by target:\n";
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        std::string line = std::string(class_id(DifferenceClass(c))) + ":";
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (t != reference) line += " " + targets[t].short_name + " " + std::to_string(counts[t][static_cast<std::size_t>(c)]) + ",";
        }
        // Drops the comma after the last target's count.
        line.pop_back();
        out += line + "\n";
    }
    return out + "\nchanged between runtimes:\n" + changed_between_runtimes(targets, counts, "  ") + "\n" +
           changes_text(targets, runtime_changes(targets, report_list(entries)), "", "  ", false);
}

}  // namespace

// A first pass sizes the columns. The key column is at least 3 wide for "key", and each target
// column is at least its name's width. Each column is widened by every quoted line and by the
// cells at row 0 and row lines.size(), which hold "-", "- (no answer)" or "(keymon ended)".
std::string format_text(const std::vector<Target>& targets, const std::vector<KeyComparison>& keys, bool all) {
    std::size_t key_width = 3;
    std::vector<std::size_t> widths;
    for (const Target& target : targets) widths.push_back(width(target.name));
    for (const KeyComparison& key : keys) {
        key_width = std::max(key_width, width(key_heading(key)));
        // Stops at widths.size(), so a key with more targets than the header never indexes past
        // `widths`.
        for (std::size_t t = 0; t < key.by_target.size() && t < widths.size(); ++t) {
            for (const ReportLine& line : key.by_target[t].lines) widths[t] = std::max(widths[t], width(quoted_line(line.line)));
            widths[t] = std::max(widths[t], width(cell(key.by_target[t], 0)));
            widths[t] = std::max(widths[t], width(cell(key.by_target[t], key.by_target[t].lines.size())));
        }
    }
    // The two-character mark leads each line. The last cell is not padded and trailing spaces are
    // trimmed; with no cells the line is just the mark and the heading.
    const auto row_text = [&](const char* mark, const std::string& heading, const std::vector<std::string>& cells) {
        std::string line = mark + pad(heading, key_width);
        for (std::size_t t = 0; t < cells.size(); ++t) line += "  " + (t + 1 < cells.size() ? pad(cells[t], widths[t]) : cells[t]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line + "\n";
    };
    std::vector<std::string> headings;
    for (const Target& target : targets) headings.push_back(target.name);
    std::string out = row_text("  ", "key", headings);
    for (const KeyComparison& key : keys) {
        if (!all && !key.differs()) continue;
        // At least one row, so a key where every target reports nothing still prints its heading.
        std::size_t rows = 1;
        for (const TargetLines& target : key.by_target) rows = std::max(rows, rows_of(target));
        for (std::size_t row = 0; row < rows; ++row) {
            std::vector<std::string> cells;
            for (const TargetLines& target : key.by_target) cells.push_back(cell(target, row));
            // A row is marked "!" unless all its cells match; a one-row key that differs() calls
            // agreeing is never marked.
            const bool same = row_agrees(key, row) || (rows == 1 && !key.differs());
            out += row_text(same ? "  " : "! ", row == 0 ? key_heading(key) : "", cells);
        }
        // The verdict line appears only for differing keys. The explanation line appears whenever
        // key_explanation returns text, agreeing keys included.
        if (key.differs()) out += row_text("  ", "(" + key_verdict(key, targets) + ")", {});
        if (const std::string explained = key_explanation(key, targets); !explained.empty()) out += row_text("  ", "→ " + explained, {});
    }
    return out;
}

std::string format_run_text(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all) {
    std::string out;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i) out += "\n";
        // Unlike the Markdown report, the summary follows the table with no blank line between.
        out += format_text(targets, reports[i].keys, all) + layout_summary(reports[i]);
    }
    if (targets.size() > 2) {
        out += "changed between runtimes, against " + targets[reference_target(targets)].name + ":\n" +
               changed_between_runtimes(targets, counts_by_target(targets, report_list(reports)), "  ") +
               changes_text(targets, runtime_changes(targets, report_list(reports)), "", "  ", true);
    }
    return out + environment_lines(targets, environment, report_list(reports), "", "  ", true) +
           undoes_text(targets, report_list(reports), "", "  ", true) +
           library_lines(targets, target_libraries(targets.size(), report_list(reports)));
}

std::string format_survey_text(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries) {
    std::string out;
    // This local hides the width() function here, so labels are measured by size(), in bytes.
    std::size_t width = 6;
    for (const SurveyEntry& entry : entries) width = std::max(width, entry_label(entry).size());
    for (const SurveyEntry& entry : entries) {
        const std::string label = entry_label(entry);
        std::string line = label + std::string(width - label.size() + 2, ' ');
        if (!entry.report.failure.empty()) {
            out += line + "failed: " + entry.report.failure + "\n";
            continue;
        }
        line += std::to_string(entry.report.keys.size()) + " keys typed, " + std::to_string(keys_differing(entry.report.keys)) +
                " differ";
        const auto counts = class_counts(entry.report);
        std::string classes;
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
            // Only nonzero classes are listed; an entry with none gets no colon after "differ".
            if (counts[c]) append_item(classes, std::string(class_id(DifferenceClass(c))) + " " + std::to_string(counts[c]));
        }
        out += line + (classes.empty() ? "" : ": " + classes) + "\n";
    }
    out += "\nclass: keymaps it touches, keys, an example\n";
    const std::vector<ClassSummary> summary = class_summaries(entries);
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        const ClassSummary& s = summary[c];
        out += std::string(class_id(DifferenceClass(c))) + ": " + std::to_string(s.keymaps) + " keymaps, " + std::to_string(s.keys) +
               " keys" + (s.example.empty() ? "" : ", " + s.example) + " (" + class_description(DifferenceClass(c)) + ")\n";
    }
    // Always written for a survey, whereas the run report adds its between-runtimes section only
    // with more than two targets.
    out += versions_text(targets, entries);
    for (const SurveyEntry& entry : entries) {
        const std::vector<KeyComparison> other = keys_of_class(entry.report, DifferenceClass::other);
        if (other.empty()) continue;
        // With `all` set, every key of class `other` is printed.
        out += "\nother, " + entry_label(entry) + ":\n" + format_text(targets, other, true);
    }
    return out + environment_lines(targets, environment, report_list(entries), "", "  ", false) +
           undoes_text(targets, report_list(entries), "", "  ", false) +
           library_lines(targets, target_libraries(targets.size(), report_list(entries)));
}
