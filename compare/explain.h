// --explain: each key that differs typed again on its target with one thing
// changed, and each change that makes it agree with the reference named.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "results.h"
#include "runner.h"
#include "targets.h"

// A setting the runtime layers document and read, tried one at a time.
enum class SettingReader { sdl3, sdl12_compat, every_runtime };
struct TrialSetting {
    const char* name;
    const char* value;
    SettingReader reader;
    const char* since;  // the versions that read it
};
inline constexpr TrialSetting trial_settings[] = {
    {"SDL_KEYCODE_OPTIONS", "none", SettingReader::sdl3, "SDL3 3.2.0 and later"},
    {"SDL12COMPAT_USE_KEYBOARD_LAYOUT", "0", SettingReader::sdl12_compat, "sdl12-compat 1.2.60 and later"},
    {"XMODIFIERS", "@im=none", SettingReader::every_runtime, "libX11's input method"},
    {"LC_ALL", "C", SettingReader::every_runtime, "the locale: the C library and libX11's Compose"},
};

// One change to try on a runtime: a setting, or one of its layers taken
// from another stack.
struct TrialChange {
    std::string label;  // how the report names it when it undoes a key
    std::string setting, value;  // a setting's name and value; "" for a layer
    Runtime runtime;    // the runtime keymon runs on for the trial
    std::string layer;  // a layer's trial: the target's layer it replaced ("sdl12 1.2.78 (sdl12-compat)")
};
// The changes worth trying on `runtime`: each setting one of its layers
// reads, and each runtime of `others` that differs from it in one layer
// only (SDL 1.2, or what is under it). The locale is tried when keymon's
// is not C already.
std::vector<TrialChange> trial_changes(const Runtime& runtime, const std::vector<Runtime>& others, const std::string& locale);

// The layer a cause is known to come from, by rule, on `identity`: the
// decoding fault is the SDL2-based SDL 1.2's ("sdl12 1.2.78"); "" for the
// others.
std::string cause_layer(DifferenceClass cause, const RuntimeIdentity& identity);

// For each target, each change that undid keys there and the keys it
// undid, most keys first; then "nothing single undoes it" with each layer a
// fault lies in. Keys are named as in runtime changes ("e", "de e").
struct Undoing {
    std::size_t target = 0;
    std::string change;  // a trial's label, or "nothing single undoes it[; report it to LAYER]"
    std::vector<std::string> keys;
};
std::vector<Undoing> what_undoes(const std::vector<Target>& targets, const ReportList& reports);

// Types every key that differs again, once for each change that might undo
// it on its target, and fills each key's `explained`. One keymon per change
// and runtime types every key that change should test; the changes run at
// once, `jobs` at a time. "" or what stopped it.
[[nodiscard]] std::string explain_differences(const RunPlan& plan, const std::vector<Target>& targets, std::vector<LayoutReport>& reports,
                                              int jobs);
