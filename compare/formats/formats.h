// keymon-compare's reports: text, Markdown, JSON and one page, each for a
// single comparison and for the survey of every keymap.
#pragma once

#include <string>
#include <vector>

#include "environment.h"
#include "results.h"
#include "survey.h"
#include "targets.h"

// ---- Pieces the formats share ----------------------------------------------

// A report line as keymon-compare shows it: a text field that holds
// control characters (Return gives a carriage return) or blanks is quoted,
// with C escapes.
std::string quoted_line(const std::string& line);
// What is noted after a key's name: "(spare keycode, after dead_circumflex)".
std::string key_notes(const KeyComparison& key);
// The layout's summary line, naming where the layout came from.
std::string layout_summary(const LayoutReport& report);
// The line naming each target's library: "classic: /usr/lib/...".
std::string library_lines(const std::vector<Target>& targets, const std::vector<std::string>& libraries,
                          const char* line_end = "\n");

// The line naming keymon's environment ("environment: locale C.UTF-8, input
// method none"), then what each input method changed on each runtime when a
// run has several.
std::string environment_lines(const std::vector<Target>& targets, const InputEnvironment& environment, const ReportList& reports,
                              const char* heading_prefix, const char* line_prefix, bool list_keys);

// Causes in words: the most telling one's description, then the others'
// names ("scan code 0; also key_names").
std::string causes_words(Causes causes);
// What a differing key's causes say: the key's, or with more than two
// targets, each target's against the reference ("SDL2-based SDL 1.2: scan
// code 0; unstable: as classic SDL 1.2"), joined by `separator`.
std::string key_verdict(const KeyComparison& key, const std::vector<Target>& targets, const std::string& separator = "; ");

// What --explain found for a key on each target it differs on, joined by
// `separator`: "unstable: undone by SDL_KEYCODE_OPTIONS=none (SDL3 3.2.0 and
// later)", "unstable: nothing single undoes it; report it to sdl12 1.2.78
// (sdl12-compat)". "" for a key --explain did not try.
std::string explanation_words(const Explanation& explained);
std::string key_explanation(const KeyComparison& key, const std::vector<Target>& targets, const std::string& separator = "; ");
// What --explain found over the reports, one line for each change and
// target: "what undoes unstable's differences:", then "SDL_KEYCODE_OPTIONS=none
// (SDL3 3.2.0 and later): 70 keys: Cyrillic_ef, ..." (the keys left out when
// `list_keys` is false), each heading but the first after `heading_prefix`;
// "" for a run without --explain.
std::string undoes_text(const std::vector<Target>& targets, const ReportList& reports, const char* heading_prefix,
                        const char* line_prefix, bool list_keys);

// The lines of one target's cell in the table: each report line (`code`),
// bold where another target's line in that row differs; a target with no
// lines has the one plain line "nothing", or "no answer" when the monitor
// did not confirm the key.
struct CellLine {
    std::string text;
    bool code = true;
    bool differs = false;
};
std::vector<CellLine> table_cell(const KeyComparison& key, std::size_t target);

// ---- Text ---------------------------------------------------------------------

// A column for each target, "!" on the rows where any two differ; `all`
// shows the keys that agree too.
std::string format_text(const std::vector<Target>& targets, const std::vector<KeyComparison>& keys, bool all);
// Every layout's table and summary, then each target's library.
std::string format_run_text(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all);
std::string format_survey_text(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries);

// ---- Markdown -----------------------------------------------------------------

std::string format_markdown(const std::vector<Target>& targets, const std::vector<KeyComparison>& keys, bool all);
std::string format_run_markdown(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all);
std::string format_survey_markdown(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries);

// ---- JSON ---------------------------------------------------------------------

std::string format_json(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports);
std::string format_survey_json(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries);

// ---- The page -------------------------------------------------------------------

// One page that needs nothing from elsewhere: for each layout the keyboard
// drawn as SVG, coloured by state, and the table's rows (`all`: of every
// key, else of those that differ).
std::string format_html(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<LayoutReport>& reports, bool all);
std::string format_survey_html(const std::vector<Target>& targets, const InputEnvironment& environment, const std::vector<SurveyEntry>& entries);
