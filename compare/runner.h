// Runs a comparison: every layout typed into every target of every session.
// One runner serves a single comparison and the survey of every keymap.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "children.h"
#include "environment.h"
#include "results.h"
#include "session.h"

// A survey runs at most this many jobs at once, each with servers of its own.
inline constexpr int max_jobs = 64;
// What one job holds at most at once: for each session (each kind under
// each input method) a server, a bus and an input method's daemon; keymon
// and a command; a folder for each server, input method and the command.
inline constexpr int job_sessions = 2 * static_cast<int>(std::size(input_methods));
inline constexpr int job_children = job_sessions * 3 + 2, job_folders = job_sessions * 2 + 1;
static_assert(max_jobs * job_children <= max_listed_children / 2 && max_jobs * job_folders <= max_listed_paths / 2,
              "every job's children and folders listed, with room for the run's own");

struct RunPlan {
    std::vector<SessionKind> sessions;
    std::vector<Runtime> runtimes;  // each session runs keymon on each, in this order
    InputEnvironment environment;   // keymon's; each session kind runs under each of its input methods
    LayoutTyping base;      // what to type; its layout is each report's
    int jobs = 1;           // layouts at a time, each job with servers of its own
    bool progress = false;  // a line on standard error says how far it is
    // Stop at the first layout that fails (a single comparison), or list it
    // as failed and go on (the survey).
    bool stop_at_failure = true;
};

// Types each report's layout (report.layout; report.source is kept) into
// every target of every session, sessions opened once per job and layouts
// loaded in them one after another as a desktop's keyboard settings switch
// them. Fills `targets` and each report's keys, runs and failure; the
// reports come out in their order whatever `jobs` is. Returns "" or what
// stopped the whole run: no session could be opened.
[[nodiscard]] std::string run_comparison(const RunPlan& plan, std::vector<Target>& targets, std::vector<LayoutReport>& reports);
