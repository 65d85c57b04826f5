// The analysis of a comparison: for every key, every target's lines against
// the reference's, aligned by the events they report and each difference
// named by its cause. Computed once, after a layout is typed; the formats
// only render it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "causes.h"
#include "results.h"
#include "targets.h"

// The reference of a run, every other target stated against it: the first
// runtime's first target (classic, by default).
std::size_t reference_target(const std::vector<Target>& targets);

// Whether a layout's letters are Latin, judged by the letters typed on it
// at their first level (true when none was).
bool latin_letters(const std::vector<KeyComparison>& keys);

// Every cause of the difference between two targets' lines for a key
// (none when they agree). `latin`: the layout's letters are Latin.
PairAnalysis analyse_pair(const KeyComparison& key, std::size_t reference, std::size_t target, bool latin);

// Fills `analysis` of each key of the report, against target 0.
void analyse_report(LayoutReport& report);

// Calls `each(key, label, latin)` for every key of every compared report. With
// several keymaps, a key is named with its keymap ("de e", "us
// +caps:swapescape Caps_Lock"); a key typed twice (under locks, after a
// dead key) is told apart by what it was typed after.
// `latin`: the key's layout's letters are Latin.
template <typename Each>
void for_each_key(const ReportList& reports, Each each) {
    std::size_t compared = 0;
    for (const LayoutReport* report : reports) compared += report->failure.empty();
    for (const LayoutReport* report : reports) {
        if (!report->failure.empty()) continue;
        std::string keymap;
        if (compared > 1) {
            keymap = report->layout;
            for (const std::string& option : report->options) keymap += " +" + option;
            keymap += " ";
        }
        const bool latin = latin_letters(report->keys);
        for (const KeyComparison& key : report->keys) {
            each(key, keymap + key.spec.text + (key.context.empty() ? "" : " (" + key.context + ")"), latin);
        }
    }
}

