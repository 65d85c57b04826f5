// The report as Markdown tables, for an issue or a page of documentation.
#include <algorithm>

#include "analysis.h"
#include "changes.h"
#include "formats.h"

namespace {

// One report line as Markdown code, escaped for a table cell.
std::string code_span(const std::string& line) {
    // Each '|' becomes "\|" so a pipe inside a report line cannot end the table cell early; other
    // characters are copied as they are.
    std::string text;
    for (char c : quoted_line(line)) text += c == '|' ? std::string("\\|") : std::string(1, c);
    // A backtick inside the text would close a single-backtick span, so such text goes inside
    // double backticks with a space on each side; "a`b" becomes "`` a`b ``".
    if (text.find('`') != std::string::npos) return "`` " + text + " ``";
    return "`" + text + "`";
}

// A Markdown table cell holds one line, so the cell's lines from table_cell are joined with
// "<br>". Lines flagged as code go through code_span, and lines flagged as differing are wrapped
// in "**" to show in bold.
std::string markdown_cell(const KeyComparison& key, std::size_t target) {
    std::string out;
    for (const CellLine& line : table_cell(key, target)) {
        // The separator goes only between lines; a target with no cell lines yields "".
        if (!out.empty()) out += "<br>";
        const std::string text = line.code ? code_span(line.text) : line.text;
        out += line.differs ? "**" + text + "**" : text;
    }
    return out;
}

// A section, and the blank line that ends it; nothing for none.
std::string blank_after(const std::string& section) { return section.empty() ? section : section + "\n"; }

}  // namespace

// The header row and its alignment rule are built side by side: one column per target, then
// "class", and "what undoes it" only when some key carries an explanation. Every body row must add
// the same number of cells as the header.
std::string format_markdown(const std::vector<Target>& targets, const std::vector<KeyComparison>& keys, bool all) {
    std::string out = "| key typed |", rule = "|---|";
    for (const Target& target : targets) out += " " + target.name + " |", rule += "---|";
    // Decided over every key, the ones the filter below skips included, so the column can appear
    // with no filled cell.
    const bool explained = std::any_of(keys.begin(), keys.end(), [](const KeyComparison& key) { return !key.explained.empty(); });
    // The rule gets one "---|" for class and one more for the explanation column, matching the
    // header's count.
    out += std::string(" class |") + (explained ? " what undoes it |" : "") + "\n" + rule + "---|" + (explained ? "---|" : "") + "\n";
    for (const KeyComparison& key : keys) {
        // Without `all` only differing keys get rows; the header is written even when no row
        // follows.
        if (!all && !key.differs()) continue;
        out += "| `" + key.spec.text + "`" + key_notes(key) + " |";
        // One cell per entry of key.by_target, which has to line up with `targets` for the row to
        // fit the header.
        for (std::size_t t = 0; t < key.by_target.size(); ++t) out += " " + markdown_cell(key, t) + " |";
        // Agreeing keys keep an empty class cell so the row keeps its width.
        out += " " + (key.differs() ? key_verdict(key, targets, "<br>") : std::string()) + " |";
        if (explained) out += " " + key_explanation(key, targets, "<br>") + " |";
        out += "\n";
    }
    return out;
}

// Each report gets its own table and layout summary, with a blank line between reports. The
// between-runtimes section comes only with more than two targets, and the environment, undoing and
// library sections close the page.
std::string format_run_markdown(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all) {
    std::string out;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i) out += "\n";
        out += format_markdown(targets, reports[i].keys, all) + "\n" + layout_summary(reports[i]);
    }
    if (targets.size() > 2) {
        out += "\nChanged between runtimes, against " + targets[reference_target(targets)].name + ":\n\n" +
               changed_between_runtimes(targets, counts_by_target(targets, report_list(reports)), "- ") + "\n" +
               changes_text(targets, runtime_changes(targets, report_list(reports)), "\n", "- ", true) + "\n";
    }
    // blank_after adds the separating blank line only when undoes_text has something to say.
    return out + environment_lines(targets, environment, report_list(reports), "\n", "- ", true) + "\n" +
           blank_after(undoes_text(targets, report_list(reports), "\n", "- ", true)) +
           library_lines(targets, target_libraries(targets.size(), report_list(reports)));
}

// Fixed columns, then one per class from first_class up to difference_class_count; "---:"
// right-aligns the numeric columns.
std::string format_survey_markdown(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries) {
    std::string out = "| keymap | description | keys typed | differ |", rule = "|---|---|---:|---:|";
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        out += std::string(" ") + class_id(DifferenceClass(c)) + " |";
        rule += "---:|";
    }
    out += "\n" + rule + "\n";
    for (const SurveyEntry& entry : entries) {
        out += "| `" + entry_label(entry) + "` | " + entry.keymap.description + " |";
        // A failed entry puts its failure in the "keys typed" column and blank cells after it. The
        // loop starts one class early to cover "differ": with first_class 1 and
        // difference_class_count 5 it writes five cells, for differ and the four classes.
        if (!entry.report.failure.empty()) {
            out += " failed: " + entry.report.failure + " |";
            for (int c = static_cast<int>(first_class) - 1; c < difference_class_count; ++c) out += " |";
            out += "\n";
            continue;
        }
        out += " " + std::to_string(entry.report.keys.size()) + " | " + std::to_string(keys_differing(entry.report.keys)) + " |";
        const auto counts = class_counts(entry.report);
        // class_counts is indexed directly by the class value.
        for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) out += " " + std::to_string(counts[c]) + " |";
        out += "\n";
    }
    out += "\n| class | keymaps | keys | example |\n|---|---:|---:|---|\n";
    const std::vector<ClassSummary> summary = class_summaries(entries);
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        const ClassSummary& s = summary[c];
        out += std::string("| ") + class_description(DifferenceClass(c)) + " (`" + class_id(DifferenceClass(c)) + "`) | " +
               std::to_string(s.keymaps) + " | " + std::to_string(s.keys) + " | " + s.example + " |\n";
    }
    // The reference target's own column is left out, since each count is against it.
    const std::vector<ClassCounts> counts = counts_by_target(targets, report_list(entries));
    const std::size_t reference = reference_target(targets);
    out += "\nKeys in each class against " + targets[reference].name + ", by target:\n\n| class |";
    std::string by_target_rule = "|---|";
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (t != reference) out += " " + targets[t].name + " |", by_target_rule += "---:|";
    }
    out += "\n" + by_target_rule + "\n";
    for (int c = static_cast<int>(first_class); c < difference_class_count; ++c) {
        out += std::string("| `") + class_id(DifferenceClass(c)) + "` |";
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (t != reference) out += " " + std::to_string(counts[t][static_cast<std::size_t>(c)]) + " |";
        }
        out += "\n";
    }
    // Passes false where the run report passes true, so the survey's change list is built
    // differently from a single run's.
    out += "\nChanged between runtimes:\n\n" + changed_between_runtimes(targets, counts, "- ") + "\n" +
           changes_text(targets, runtime_changes(targets, report_list(entries)), "\n", "- ", false);
    // Each entry with keys of class `other` gets a full per-key table listing all of them; entries
    // without any add nothing.
    for (const SurveyEntry& entry : entries) {
        const std::vector<KeyComparison> other = keys_of_class(entry.report, DifferenceClass::other);
        if (other.empty()) continue;
        out += "\n`other` in `" + entry_label(entry) + "`:\n\n" + format_markdown(targets, other, true);
    }
    // Lines joined by "  \n": in Markdown two trailing spaces make a hard line break, keeping the
    // libraries on separate lines.
    return out + environment_lines(targets, environment, report_list(entries), "\n", "- ", false) + "\n" +
           blank_after(undoes_text(targets, report_list(entries), "\n", "- ", false)) +
           library_lines(targets, target_libraries(targets.size(), report_list(entries)), "  \n");
}
