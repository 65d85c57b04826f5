// --explain's choice of trials and what it reports, with no server.
#include <gtest/gtest.h>

#include "explain.h"
#include "formats.h"

namespace {

// Builds an sdl2_based runtime from its layer versions; the cases pass "" as sdl3 for debian12,
// debian13 and the mix, which have no SDL3 layer.
Runtime stack(const std::string& name, const char* sdl12, const char* sdl2, bool compat, const char* sdl3) {
    Runtime runtime;
    runtime.name = name;
    runtime.identity.kind = RuntimeKind::sdl2_based;
    runtime.identity.sdl12 = sdl12;
    runtime.identity.sdl2 = sdl2;
    runtime.identity.sdl2_compat = compat;
    runtime.identity.sdl3 = sdl3;
    return runtime;
}

// Reduces trials to their labels, so a whole list compares in one EXPECT_EQ and a mismatch prints
// readable strings.
std::vector<std::string> labels(const std::vector<TrialChange>& changes) {
    std::vector<std::string> out;
    for (const TrialChange& change : changes) out.push_back(change.label);
    return out;
}

// Each runtime is tried with the settings its own layers read, and with
// each other stack that differs from it in one layer alone: a trial that
// changed two layers would name neither.
TEST(ExplainTrials, EachRuntimeGetsTheSettingsItsLayersReadAndTheStacksOneLayerAway) {
    // classic keeps the default identity, and its expected trials are only the two settings its
    // layers read, with no stack trial.
    Runtime classic;
    classic.name = "classic";
    const Runtime debian12 = stack("debian12", "1.2.60", "2.26.5", false, "");
    const Runtime debian13 = stack("debian13", "1.2.68", "2.32.4", false, "");
    const Runtime unstable = stack("unstable", "1.2.78", "2.32.74", true, "3.4.18");
    // The mix differs from debian13 only in sdl12 (1.2.78 against 1.2.68) and from unstable only
    // in the sdl2 layer, so both get a trial on it. debian12 differs from it in sdl12 and sdl2,
    // two layers, so debian12 gets none.
    const Runtime mix = stack("debian13-sdl12-unstable", "1.2.78", "2.32.4", false, "");
    const std::vector<Runtime> all = {classic, debian12, debian13, unstable, mix};
    const struct {
        Runtime runtime;
        std::string locale;
        // Settings come before stack trials in each list. Only classic runs under C.UTF-8, and
        // only its list expects the LC_ALL=C trial.
        std::vector<std::string> expected;
    } cases[] = {
        {classic, "C.UTF-8", {"XMODIFIERS=@im=none (libX11's input method)", "LC_ALL=C (the locale: the C library and libX11's Compose)"}},
        {debian12, "C", {"SDL12COMPAT_USE_KEYBOARD_LAYOUT=0 (sdl12-compat 1.2.60 and later)", "XMODIFIERS=@im=none (libX11's input method)"}},
        {debian13, "C", {"SDL12COMPAT_USE_KEYBOARD_LAYOUT=0 (sdl12-compat 1.2.60 and later)", "XMODIFIERS=@im=none (libX11's input method)",
                         "came with sdl12 1.2.68 (with sdl12 1.2.78 it agrees)"}},
        {unstable, "C",
         {"SDL_KEYCODE_OPTIONS=none (SDL3 3.2.0 and later)", "SDL12COMPAT_USE_KEYBOARD_LAYOUT=0 (sdl12-compat 1.2.60 and later)",
          "XMODIFIERS=@im=none (libX11's input method)", "came with sdl2-compat 2.32.74 over SDL3 3.4.18 (over SDL2 2.32.4 it agrees)"}},
    };
    // The runtime's name is streamed into any failure to tell which case broke.
    for (const auto& c : cases) EXPECT_EQ(labels(trial_changes(c.runtime, all, c.locale)), c.expected) << c.runtime.name;
    // A layer's trial runs on the other stack, and names the target's layer it replaced.
    const std::vector<TrialChange> on_unstable = trial_changes(unstable, all, "C");
    // The stack trial comes last and carries the other runtime, the mix, to run on.
    EXPECT_EQ(on_unstable.back().runtime.name, "debian13-sdl12-unstable");
    EXPECT_EQ(on_unstable.back().layer, "sdl2-compat 2.32.74 over SDL3 3.4.18");
    // The utf8_decoding class is laid on unstable's sdl12-compat layer. classic has no such layer,
    // and alt_no_text maps to no layer even on unstable, so both give "".
    EXPECT_EQ(cause_layer(DifferenceClass::utf8_decoding, unstable.identity), "sdl12 1.2.78 (sdl12-compat)");
    EXPECT_EQ(cause_layer(DifferenceClass::utf8_decoding, classic.identity), "");
    EXPECT_EQ(cause_layer(DifferenceClass::alt_no_text, unstable.identity), "");
}

// What the trials found, per target: the changes that undid the most keys
// first, what nothing undid last, and the words under each key.
TEST(ExplainTrials, WhatUndoesListsEachChangeByTargetMostKeysFirstAndNothingLast) {
    // Each key's explained vector is indexed in the same order as these targets.
    std::vector<Target> targets(3);
    targets[0].name = "classic", targets[1].name = "debian13", targets[2].name = "unstable";
    LayoutReport report;
    const auto key = [&](const char* name, std::vector<Explanation> explained) {
        KeyComparison typed;
        typed.spec.text = name;
        typed.explained = std::move(explained);
        report.keys.push_back(typed);
    };
    // The fields are read in this order: whether the target was tried, the changes that undid the
    // difference, and the layer to report it to.
    const Explanation none, undone{true, {"SDL_KEYCODE_OPTIONS=none (SDL3 3.2.0 and later)"}, ""};
    const Explanation nothing{true, {}, "sdl12 1.2.78 (sdl12-compat)"}, nothing_known{true, {}, ""};
    // Cyrillic_ef and period share one change on unstable and group into one entry listing both
    // keys.
    key("Cyrillic_ef", {none, none, undone});
    key("EuroSign", {none, nothing_known, nothing});
    key("period", {none, none, undone});
    // "a" differs nowhere and yields no entry.
    key("a", {none, none, none});
    std::vector<std::string> found;
    for (const Undoing& u : what_undoes(targets, {&report})) {
        std::string keys;
        for (const std::string& k : u.keys) keys += " " + k;
        found.push_back(targets[u.target].name + ": " + u.change + ":" + keys);
    }
    // Entries come grouped by target. Within unstable, the two-key change comes before the nothing
    // entry, which alone names a layer.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "debian13: nothing single undoes it: EuroSign",
                         "unstable: SDL_KEYCODE_OPTIONS=none (SDL3 3.2.0 and later): Cyrillic_ef period",
                         "unstable: nothing single undoes it; report it to sdl12 1.2.78 (sdl12-compat): EuroSign",
                     }));
    // Targets whose explanation is default, here classic, are left out, and the per-target words
    // are joined with "; ".
    EXPECT_EQ(key_explanation(report.keys[1], targets),
              "debian13: nothing single undoes it; unstable: nothing single undoes it; report it to sdl12 1.2.78 (sdl12-compat)");
    // A "came with" change is kept as written and later changes read "undone by". The layer field
    // is not printed when changes exist.
    EXPECT_EQ(explanation_words({true, {"came with sdl12 1.2.68 (with sdl12 1.2.78 it agrees)", "LC_ALL=C (the locale)"}, "sdl12 1.2.68"}),
              "came with sdl12 1.2.68 (with sdl12 1.2.78 it agrees); undone by LC_ALL=C (the locale)");
    EXPECT_EQ(key_explanation(report.keys[3], targets), "");
}

}  // namespace
