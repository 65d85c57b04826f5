// --explain: each key typed again with one thing changed.
#include "explain.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "analysis.h"
#include "cache.h"

namespace {

// Whether the runtime has a layer that reads a trial setting. SDL3 settings count only where the
// identity names an SDL3 version. sdl12-compat settings count on every runtime that is not
// classic.
bool reads(SettingReader reader, const RuntimeIdentity& identity) {
    switch (reader) {
    case SettingReader::sdl3: return !identity.sdl3.empty();
    case SettingReader::sdl12_compat: return identity.kind != RuntimeKind::classic;
    case SettingReader::every_runtime: return true;
    }
    // Reached only for a reader value outside the cases listed.
    return false;
}

// What lies under the SDL 1.2 layer: "SDL2 2.32.4", "sdl2-compat 2.32.74 over SDL3 3.4.18".
std::string below(const RuntimeIdentity& identity) {
    // "" when the identity names no SDL2, so two such runtimes compare equal below their SDL 1.2
    // layer.
    if (identity.sdl2.empty()) return "";
    if (!identity.sdl2_compat) return "SDL2 " + identity.sdl2;
    return "sdl2-compat " + identity.sdl2 + " over SDL3 " + identity.sdl3;
}

// A key's index, and those typed before it that give it its context (a dead
// key before the key it composes with, the lock that is on).
std::vector<std::size_t> with_context(const std::vector<KeyComparison>& keys, std::size_t k) {
    // Walks back while keys have a context; the first key without one, such as the dead key
    // itself, is included. Example: if key 3 has no context and keys 4 and 5 have one, k = 5 gives
    // {3, 4, 5}. A key at index 0 gives just {0}.
    std::size_t first = k;
    while (first > 0 && !keys[first].context.empty()) --first;
    std::vector<std::size_t> indices;
    for (std::size_t i = first; i <= k; ++i) indices.push_back(i);
    return indices;
}

// One change on one runtime, and the keys it types in each report.
struct Trial {
    std::size_t runtime = 0;  // in the plan's runtimes
    TrialChange change;
    // Indexed like the run's reports; a report with nothing to type has an empty list.
    std::vector<std::vector<std::size_t>> keys;  // for each report, the keys typed, in order
    std::vector<Target> targets;                 // as the trial's run had them
    std::vector<LayoutReport> reports;
    std::string error;
};

}  // namespace

// Setting trials come first: one for each setting the runtime's layers read, all run on the
// runtime itself. LC_ALL is skipped when the run's locale already has that value, since nothing
// would change. Layer trials follow, for non-classic runtimes only. Each one runs another fetched
// or given runtime whose stack differs from this one in exactly one layer.
std::vector<TrialChange> trial_changes(const Runtime& runtime, const std::vector<Runtime>& others, const std::string& locale) {
    std::vector<TrialChange> changes;
    for (const TrialSetting& setting : trial_settings) {
        if (!reads(setting.reader, runtime.identity)) continue;
        if (std::string(setting.name) == "LC_ALL" && locale == setting.value) continue;
        changes.push_back({std::string(setting.name) + "=" + setting.value + " (" + setting.since + ")", setting.name, setting.value, runtime, ""});
    }
    const RuntimeIdentity& mine = runtime.identity;
    if (mine.kind == RuntimeKind::classic) return changes;
    for (const Runtime& other : others) {
        const RuntimeIdentity& theirs = other.identity;
        if (theirs.kind == RuntimeKind::classic || other.name == runtime.name) continue;
        // If both layers match, the stacks are the same and the trial would teach nothing. If both
        // differ, agreement could not be put down to either layer. Either way, the runtime is
        // passed over.
        const bool same_sdl12 = theirs.sdl12 == mine.sdl12, same_below = below(theirs) == below(mine);
        // One layer differs: what the key does then is that layer's doing.
        if (same_sdl12 == same_below) continue;
        // The layer blamed is this runtime's own. Example: this runtime has sdl12 A over SDL2 X
        // and the other has sdl12 B over X, so only sdl12 differs, and the trial names "sdl12 A
        // (sdl12-compat)".
        const std::string layer = !same_sdl12 ? "sdl12 " + mine.sdl12 + " (sdl12-compat)" : below(mine);
        const std::string label = !same_sdl12 ? "came with sdl12 " + mine.sdl12 + " (with sdl12 " + theirs.sdl12 + " it agrees)"
                                              : "came with " + below(mine) + " (over " + below(theirs) + " it agrees)";
        changes.push_back({label, "", "", other, layer});
    }
    return changes;
}

// Only the decoding fault on a runtime that is not classic names a layer, the runtime's
// sdl12-compat. Every other cause or runtime gives "".
std::string cause_layer(DifferenceClass cause, const RuntimeIdentity& identity) {
    if (cause == DifferenceClass::utf8_decoding && identity.kind != RuntimeKind::classic) return "sdl12 " + identity.sdl12 + " (sdl12-compat)";
    return "";
}

std::vector<Undoing> what_undoes(const std::vector<Target>& targets, const ReportList& reports) {
    std::vector<Undoing> found;
    // Groups keys by target and change, so each pair appears once with all its key labels.
    const auto add = [&](std::size_t t, const std::string& change, const std::string& key) {
        auto it = std::find_if(found.begin(), found.end(), [&](const Undoing& u) { return u.target == t && u.change == change; });
        if (it == found.end()) it = found.insert(found.end(), Undoing{t, change, {}});
        it->keys.push_back(key);
    };
    for_each_key(reports, [&](const KeyComparison& key, const std::string& label, bool) {
        // Both sizes bound the loop; explained is empty for keys the explain step did not reach.
        for (std::size_t t = 0; t < key.explained.size() && t < targets.size(); ++t) {
            const Explanation& explained = key.explained[t];
            if (!explained.tried) continue;
            for (const std::string& change : explained.undone_by) add(t, change, label);
            if (explained.undone_by.empty()) {
                // Keys no trial undid are grouped by the text, which includes the layer. Different
                // blamed layers therefore make separate groups.
                add(t, "nothing single undoes it" + (explained.layer.empty() ? std::string() : "; report it to " + explained.layer), label);
            }
        }
    });
    // By target; within one, the changes that undo the most first, what
    // nothing undoes last.
    std::stable_sort(found.begin(), found.end(), [](const Undoing& a, const Undoing& b) {
        // rfind with position 0 only matches at the start, so this tests whether the change begins
        // with "nothing".
        const bool a_nothing = a.change.rfind("nothing", 0) == 0, b_nothing = b.change.rfind("nothing", 0) == 0;
        if (a.target != b.target) return a.target < b.target;
        if (a_nothing != b_nothing) return b_nothing;
        return a.keys.size() > b.keys.size();
    });
    return found;
}

std::string explain_differences(const RunPlan& plan, const std::vector<Target>& targets, std::vector<LayoutReport>& reports, int jobs) {
    // Every trial is judged against this target's lines from the original run.
    const std::size_t reference = reference_target(targets);
    // Whether the key differs on target t, one of runtime `name`'s.
    const auto differs_on = [&](const KeyComparison& key, std::size_t t, const std::string& name) {
        // Never the reference. The target must belong to the named runtime and have a non-empty
        // difference analysis.
        return t != reference && targets[t].runtime.name == name && !key.analysis.of(t).empty();
    };
    // Every runtime a layer may be taken from: the run's and the fetched ones.
    std::vector<Runtime> others = plan.runtimes;
    for (const CachedRuntime& cached : cached_runtimes()) {
        Runtime fetched;
        // resolve_runtime returns "" on success; a cached runtime that fails to resolve is left
        // out, not reported.
        if (resolve_runtime({cached.name, ""}, fetched).empty()) others.push_back(std::move(fetched));
    }
    std::vector<Trial> trials;
    for (std::size_t r = 0; r < plan.runtimes.size(); ++r) {
        // The keys that differ on any target of this runtime.
        std::vector<std::vector<std::size_t>> keys(reports.size());
        bool any = false;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // Marks rather than appends, so a key that is the context of several differing keys is
            // typed once, and all keys keep their original order.
            std::vector<bool> typed(reports[i].keys.size(), false);
            for (std::size_t k = 0; k < reports[i].keys.size(); ++k) {
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    if (!differs_on(reports[i].keys[k], t, plan.runtimes[r].name)) continue;
                    for (std::size_t before : with_context(reports[i].keys, k)) typed[before] = true;
                    // One differing target is enough to type the key on this runtime.
                    break;
                }
            }
            for (std::size_t k = 0; k < typed.size(); ++k) {
                if (typed[k]) keys[i].push_back(k), any = true;
            }
        }
        // A runtime with no differing key gets no trials.
        if (!any) continue;
        for (TrialChange& change : trial_changes(plan.runtimes[r], others, plan.environment.locale)) {
            trials.push_back({r, std::move(change), keys, {}, {}, ""});
        }
    }
    for (LayoutReport& report : reports) {
        // Resets every key's explanations, one per target, before any thread starts. The merge
        // below can then write results by target index.
        for (KeyComparison& key : report.keys) key.explained.assign(targets.size(), Explanation{});
    }
    std::atomic<std::size_t> next{0};
    const auto job = [&] {
        // A shared work queue: each thread takes the next unclaimed trial until none is left, so
        // each Trial is written by one thread only.
        for (std::size_t n; (n = next.fetch_add(1)) < trials.size();) {
            Trial& trial = trials[n];
            RunPlan trial_plan = plan;
            // The jobs shared among the trials running at once.
            trial_plan.jobs = std::max(1, jobs / static_cast<int>(std::max<std::size_t>(1, trials.size())));
            trial_plan.progress = false;
            trial_plan.stop_at_failure = true;
            // A layer trial names another runtime here, so only that runtime is typed on.
            trial_plan.runtimes = {trial.change.runtime};
            // A locale trial changes the run's locale. A setting trial replaces any setting of the
            // same name. A layer trial has no setting, so it leaves the environment as the run had
            // it.
            if (trial.change.setting == "LC_ALL") {
                trial_plan.environment.locale = trial.change.value;
            } else if (!trial.change.setting.empty()) {
                auto& settings = trial_plan.environment.settings;
                settings.erase(std::remove_if(settings.begin(), settings.end(), [&](const Setting& s) { return s.name == trial.change.setting; }),
                               settings.end());
                settings.push_back({trial.change.setting, trial.change.value, "--explain"});
            }
            trial_plan.base.builtin = false;
            trial_plan.base.drawing = false;
            for (std::size_t i = 0; i < reports.size(); ++i) {
                LayoutReport copy;
                copy.layout = reports[i].layout;
                copy.options = reports[i].options;
                // Reports that failed in the run, or that have no keys for this runtime, are kept
                // as "not tried" so the report indices stay aligned. Each copy carries only the
                // key's spec, so the trial fills in its results fresh.
                if (!reports[i].failure.empty() || trial.keys[i].empty()) copy.failure = "not tried";
                for (std::size_t k : trial.keys[i]) {
                    KeyComparison key;
                    key.spec = reports[i].keys[k].spec;
                    copy.keys.push_back(std::move(key));
                }
                trial.reports.push_back(std::move(copy));
            }
            // Only the reports with keys to type are run.
            std::vector<LayoutReport> running;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < trial.reports.size(); ++i) {
                // run_comparison sees only the runnable reports. which records their places so the
                // results can be moved back to the right index.
                if (trial.reports[i].failure.empty()) running.push_back(std::move(trial.reports[i])), which.push_back(i);
            }
            trial.error = run_comparison(trial_plan, trial.targets, running);
            for (std::size_t j = 0; j < which.size(); ++j) trial.reports[which[j]] = std::move(running[j]);
        }
    };
    std::vector<std::thread> threads;
    // Starts at most jobs − 1 extra threads, and no more than the trials need, because the calling
    // thread also runs job. Example: 8 jobs and 3 trials give two threads plus the caller.
    for (int j = 1; j < jobs && j < static_cast<int>(trials.size()); ++j) threads.emplace_back(job);
    job();
    for (std::thread& thread : threads) thread.join();

    // Runs on one thread after every join. The first failed trial, in trial order, ends the whole
    // step, and nothing after it is merged or marked.
    for (const Trial& trial : trials) {
        if (!trial.error.empty()) return "--explain: " + trial.change.label + ": " + trial.error;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const LayoutReport& tried = trial.reports[i];
            if (!tried.failure.empty()) continue;
            // j indexes the keys the trial typed, and trial.keys[i][j] maps each back to its key
            // in the run. Both sizes bound the loop.
            for (std::size_t j = 0; j < trial.keys[i].size() && j < tried.keys.size(); ++j) {
                KeyComparison& key = reports[i].keys[trial.keys[i][j]];
                const KeyComparison& again = tried.keys[j];
                // Typed in another context (a dead key's state), it tells nothing.
                if (again.context != key.context) continue;
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    if (!differs_on(key, t, plan.runtimes[trial.runtime].name)) continue;
                    // The trial's target of the same session, input method and window.
                    for (std::size_t u = 0; u < trial.targets.size() && u < again.by_target.size(); ++u) {
                        const Target& same = trial.targets[u];
                        // Only the trial target with the same session, input method and window can
                        // stand for target t.
                        if (same.session != targets[t].session || same.im != targets[t].im || same.window != targets[t].window) continue;
                        Explanation& explained = key.explained[t];
                        // The change undoes the difference only if the retyped lines equal the
                        // reference's lines from the original run.
                        if (!same_lines(again.by_target[u], key.by_target[reference])) continue;
                        explained.undone_by.push_back(trial.change.label);
                        // Another layer undid it: the difference came with this one.
                        if (!trial.change.layer.empty()) explained.layer = trial.change.layer;
                    }
                }
            }
        }
    }
    // Every key that differs was looked at; where no layer's trial undid
    // it, the layer a rule names, if one does.
    for (LayoutReport& report : reports) {
        for (KeyComparison& key : report.keys) {
            for (std::size_t t = 0; t < targets.size() && t < key.explained.size(); ++t) {
                // Only targets where the key differs are marked as tried.
                if (key.analysis.of(t).empty()) continue;
                key.explained[t].tried = true;
                if (!key.explained[t].layer.empty()) continue;
                // Takes the first cause, in the analysis's listed order, that cause_layer maps to
                // a layer.
                for (DifferenceClass cause : key.analysis.of(t).listed()) {
                    if (const std::string layer = cause_layer(cause, targets[t].runtime.identity); !layer.empty()) {
                        key.explained[t].layer = layer;
                        break;
                    }
                }
            }
        }
    }
    return "";
}
